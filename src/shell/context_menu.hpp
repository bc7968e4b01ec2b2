// The page's context menu without the entries that navigate: a Reload (or Back, Forward,
// Stop) mid-set would restart the interface and end the recording. Text-editing entries and
// the developer tools' entry stay.
#pragma once

#include <webkit2/webkit2.h>

namespace tkm::shell {

// Removes the navigation entries and the separators they leave at either end or doubled.
// True when nothing is left to show.
bool remove_navigation_entries(WebKitContextMenu* menu);

}  // namespace tkm::shell

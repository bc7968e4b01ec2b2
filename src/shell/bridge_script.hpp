#pragma once
#include <string_view>

namespace tkm::shell {
// Injected at document start into the page origin's top frame: window.__TRACKLUME__.
extern const std::string_view bridge_script;
}  // namespace tkm::shell

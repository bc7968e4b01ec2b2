/*
 * Sorts the menu's items into kept and removed in one walk, then takes the removed ones out. Back,
 * separator, Copy, separator, Reload comes down to Copy alone.
 */
#include "context_menu.hpp"

#include <vector>

namespace tkm::shell {
namespace {

bool navigates(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool remove_navigation_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> kept;
  std::vector<WebKitContextMenuItem*> removed;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (navigates(item)) {
      removed.push_back(item);
      continue;
    }
    // A separator only between two kept entries.
    if (webkit_context_menu_item_is_separator(item) &&
        (kept.empty() || webkit_context_menu_item_is_separator(kept.back()))) {
      removed.push_back(item);
      continue;
    }
    kept.push_back(item);
  }
  // The walk keeps a separator before it knows whether an entry follows, so one may be left at the
  // end.
  while (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
    removed.push_back(kept.back());
    kept.pop_back();
  }
  // Removal waits until the walk is over, because it changes the list being walked.
  for (WebKitContextMenuItem* item : removed) webkit_context_menu_remove(menu, item);
  return kept.empty();
}

}  // namespace tkm::shell

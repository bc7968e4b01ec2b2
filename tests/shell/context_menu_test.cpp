// The page's context menu, filtered as the window filters it, on real WebKit menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_menu.hpp"

namespace tkm::shell {
namespace {

// Builds a real menu from a plain list, with NO_ACTION standing for a separator. New items carry a
// floating reference that the menu takes over on append, so they are not released here.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : actions) {
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

// The reverse of menu_of: separators become NO_ACTION again, so a filtered menu can be compared
// with a plain list, order included.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  // The list belongs to the menu, so it is walked but not freed.
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    actions.push_back(webkit_context_menu_item_is_separator(item) ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                                  : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
constexpr auto back = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
constexpr auto forward = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
constexpr auto stop = WEBKIT_CONTEXT_MENU_ACTION_STOP;
constexpr auto reload = WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
constexpr auto inspect = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
constexpr auto cut = WEBKIT_CONTEXT_MENU_ACTION_CUT;
constexpr auto copy = WEBKIT_CONTEXT_MENU_ACTION_COPY;
constexpr auto paste = WEBKIT_CONTEXT_MENU_ACTION_PASTE;
constexpr auto select_all = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
constexpr auto open_link = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK;

TEST(ContextMenu, NavigationEntriesGoAndEditingEntriesStay) {
  struct Case {
    const char* what;
    std::vector<WebKitContextMenuAction> shown;
    std::vector<WebKitContextMenuAction> kept;
    // The expected return value: true when the filter leaves no entry to show.
    bool empty;
  };
  // Separators must follow what is removed around them. On the page the one before inspect would
  // come first and goes as well; in the link menu the two around the navigation block would meet,
  // and one stays. The text field has no navigation entries, so both of its separators remain.
  const Case cases[] = {
      // What WebKit offers on the page's background, with the developer tools on.
      {"page", {back, forward, reload, separator, inspect}, {inspect}, false},
      {"page while loading", {back, forward, stop, separator, inspect}, {inspect}, false},
      {"text field", {cut, copy, paste, separator, select_all, separator, inspect},
       {cut, copy, paste, separator, select_all, separator, inspect}, false},
      {"link", {open_link, separator, back, forward, reload, separator, copy},
       {open_link, separator, copy}, false},
      {"nothing but navigation", {back, forward, separator, reload}, {}, true},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = menu_of(c.shown);
    // The filter changes the menu in place, so it has to run before the entries are read back.
    EXPECT_EQ(remove_navigation_entries(menu), c.empty) << c.what;
    EXPECT_EQ(actions_of(menu), c.kept) << c.what;
    // menu_of hands over the reference from webkit_context_menu_new, which is released here.
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace tkm::shell

// Test helper: real pointer and keyboard input through the X server's XTest extension, as a
// mouse and a keyboard give it, for what WebDriver's simulated input does not carry the same
// way (the wheel) or cannot reach (a native dialog of the program).
// Reads one command a line from standard input and answers "ok" once the server has
// taken it, or "error ..." for a line it does not understand:
//   move <x> <y>       the pointer to that point of the screen
//   press <button>     a button down (1 the left button)
//   release <button>   that button up
//   click <button>     down and up at once (4 is a wheel notch up, 5 down)
//   keys <a>+<b>...    keys named by their keysyms (Control_L+a, Return) held down in order,
//                      then let go in the other order
//   type <text>        the printable ASCII text typed, with Shift where a character needs it
// At the end of its input every button it pressed is let go.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

void tap(Display* display, KeyCode key) {
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
}

// Holds each named key down in order, then lets them go in the other order.
bool press_keys(Display* display, const std::string& names) {
  std::vector<KeyCode> keys;
  std::istringstream parts(names);
  for (std::string name; std::getline(parts, name, '+');) {
    KeySym symbol = XStringToKeysym(name.c_str());
    KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (key == 0) return false;
    keys.push_back(key);
  }
  for (KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) XTestFakeKeyEvent(display, *key, False, CurrentTime);
  return !keys.empty();
}

// Types printable ASCII: its keysyms are its character codes.
bool type_text(Display* display, const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
    const KeySym symbol = c;
    const KeyCode key = XKeysymToKeycode(display, symbol);
    if (key == 0) return false;
    const bool shifted = XkbKeycodeToKeysym(display, key, 0, 0) != symbol;
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    tap(display, key);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  }
  return true;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tkm_x11_input: no X display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "tkm_x11_input: the X server has no XTest extension\n");
    XCloseDisplay(display);
    return 1;
  }
  std::set<unsigned int> held;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    bool understood = true;
    if (command == "move") {
      int x = 0;
      int y = 0;
      understood = static_cast<bool>(words >> x >> y);
      if (understood) XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    } else if (command == "press" || command == "release" || command == "click") {
      unsigned int button = 0;
      understood = static_cast<bool>(words >> button) && button >= 1;
      if (understood && command != "release") {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        held.insert(button);
      }
      if (understood && command != "press") {
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        held.erase(button);
      }
    } else if (command == "keys") {
      std::string names;
      understood = static_cast<bool>(words >> names) && press_keys(display, names);
    } else if (command == "type") {
      understood = line.size() > 5 && type_text(display, line.substr(5));
    } else {
      understood = false;
    }
    XSync(display, False);
    std::cout << (understood ? "ok" : "error " + line) << std::endl;
  }
  for (unsigned int button : held) XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

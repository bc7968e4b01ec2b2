// Test helper: real pointer input through the X server's XTest extension, as a mouse
// gives it, for what WebDriver's simulated input does not carry the same way (the wheel).
// Reads one command a line from standard input and answers "ok" once the server has
// taken it, or "error ..." for a line it does not understand:
//   move <x> <y>       the pointer to that point of the screen
//   press <button>     a button down (1 the left button)
//   release <button>   that button up
//   click <button>     down and up at once (4 is a wheel notch up, 5 down)
// At the end of its input every button it pressed is let go.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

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

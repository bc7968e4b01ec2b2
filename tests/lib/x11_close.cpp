// Test helper: waits for a viewable top-level X window with the given title and asks
// it to close the way a window manager does (WM_DELETE_WINDOW).
//   tkm_x11_close "<title>" [timeout ms]   exit 0 when a close request was sent, else 1
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

Window find_window(Display* display, const std::string& title) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tkm_x11_close <title> [timeout ms]\n");
    return 2;
  }
  const std::string title = argv[1];
  const auto limit = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 10000);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  // Windows come and go while we look (the web view's own); an error about one is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const auto end = std::chrono::steady_clock::now() + limit;
  Window window = 0;
  while ((window = find_window(display, title)) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (window == 0) {
    XCloseDisplay(display);
    return 1;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}

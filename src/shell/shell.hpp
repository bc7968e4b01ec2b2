// The desktop shell: one GTK window with its WebKit view (window.cpp), the page scheme that
// serves the embedded interface (page_serving.cpp), the command channel (command_channel.cpp),
// events to the page, the permission check and the plug-ins (plugin_routing.cpp). Everything
// here runs on the UI thread (the GLib main loop) unless a comment says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "calls.hpp"
#include "context.hpp"
#include "permissions.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tkm::shell {

inline constexpr std::string_view page_scheme = "tracklume";
inline constexpr std::string_view page_origin = "tracklume://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";

struct ShellOptions {
  bool allow_automation = false;  // only the test build sets this
};

class Shell;
using SetupHook = std::function<void(Shell&)>;
// Runs on the UI thread once the window has gone, before the process ends; it should be done
// by `deadline`. Whatever it throws is stopped and reported; the process still ends with 0.
using CloseHook = std::function<void(std::chrono::steady_clock::time_point deadline)>;

class Shell {
 public:
  Shell(AppContext context, Executor worker, PathVariables path_variables, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void register_plugin(Plugin plugin);
  void set_invoke_handler(InvokeHandler handler);
  void set_setup_hook(SetupHook hook);
  // When the user closes the window, the page's close handlers (the bridge's
  // onCloseRequested) run first and then `hook`, all within `limit` from the request.
  void set_close_hook(std::chrono::milliseconds limit, CloseHook hook);

  // Initialises GTK, creates the window "main" with its view, runs the setup hook
  // and then the main loop until the window is closed. Never returns: the process
  // ends with 0 when the window closes, 101 on a fatal start-up error.
  [[noreturn]] void run();

  // The window with that label, or null.
  GtkWindow* window(std::string_view label) const;

  // Raises an event for the page's listeners. Safe from any thread. `delivered` (if any) is
  // called once on the UI thread when the page has run the listeners' script, or at once when
  // nobody listens: until then the event waits in the UI thread's queue or in the view's.
  void emit(std::string event, std::string payload_json, std::function<void()> delivered = {});

  const AppContext& context() const;
  const Executor& worker() const;
  const PathVariables& path_variables() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The native file dialogs, parented to the window "main".
Plugin make_dialog_plugin(Shell& shell);

}  // namespace tkm::shell

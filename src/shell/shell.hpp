// The desktop shell: one GTK window with its WebKit view (window.cpp), the page scheme that
// serves the embedded interface (page_serving.cpp), the command channel (command_channel.cpp),
// events to the page, the permission check and the plug-ins (plugin_routing.cpp). Everything
// here runs on the UI thread (the GLib main loop) unless a comment says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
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

// What the program does when the user closes the window, beside the page's close handlers.
// Each runs on the UI thread; whatever one throws is stopped and reported, and the close goes
// on. A hook left empty does nothing.
struct CloseHooks {
  // At the close request, before the page's close handlers run: what must not wait for them.
  std::function<void()> requested;
  // A count that grows while the program's own work on the close goes on (bytes written);
  // the shell adds the command calls the page makes.
  std::function<std::uint64_t()> progress;
  // Once the page's handlers are over and the window has gone: waits at most `slice` for the
  // program's own work to end (the saves asked for); true when it has.
  std::function<bool(std::chrono::milliseconds slice)> finish;
  // What is left of that work, in a few words, for the console line of a close that gives up.
  std::function<std::string()> unfinished;
  // How long each wait goes on without progress before it is given up: the page's handlers
  // (whose own work, building the text of what they hand over, shows as progress only once it
  // is handed over), then the program's own work.
  std::chrono::milliseconds page_quiet_limit{0};
  std::chrono::milliseconds program_quiet_limit{0};
};

class Shell {
 public:
  Shell(AppContext context, Executor worker, PathVariables path_variables, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void register_plugin(Plugin plugin);
  void set_invoke_handler(InvokeHandler handler);
  void set_setup_hook(SetupHook hook);
  // When the user closes the window: `hooks.requested`, then the page's close handlers (the
  // bridge's onCloseRequested) while the window stays; then the window goes, and the process
  // ends with 0 once `hooks.finish` says the program's own work is over. Neither wait has a
  // fixed length: the page's handlers are given up once `hooks.page_quiet_limit` passes in
  // which no command call came and `hooks.progress` stood still, and then the program's own
  // work once `hooks.program_quiet_limit` passes without progress; each with a console line.
  // Without a page limit the page's handlers do not run.
  void set_close_hooks(CloseHooks hooks);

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

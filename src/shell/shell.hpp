// The desktop shell: one GTK window with its WebKit view, the page scheme that
// serves the embedded interface, the command channel, events to the page, the
// permission check and the plug-ins. Everything here runs on the UI thread
// (the GLib main loop) unless a comment says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"
#include "permissions.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tkm::shell {

inline constexpr std::string_view page_scheme = "tracklume";
inline constexpr std::string_view page_origin = "tracklume://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";

// Answer to one call: ok -> `body` is compact JSON; !ok -> `body` is the error text.
struct Reply {
  bool ok = false;
  std::string body;
};
using Respond = std::function<void(Reply)>;  // call exactly once, from any thread
using Task = std::function<void()>;
using Executor = std::function<void(Task)>;

// The only door into the UI thread from other threads.
void post_ui(Task task);

// A call from the page: the command name, its JSON argument text, and whether the
// page sent raw bytes instead of a JSON object.
struct Call {
  std::string name;
  std::string body;
  bool raw_bytes = false;
};

// Application commands. Returns false for a name it does not know (the shell
// then answers "Command {} not found" itself).
using InvokeHandler = std::function<bool(Call, Respond)>;

// A plug-in call that the grant admitted.
struct PluginCall {
  std::string command;  // the part after "|", e.g. "open"
  std::string full_name;  // "plugin:dialog|open"
  std::string body;  // JSON argument object
  std::vector<const Scope*> scopes;
  Respond respond;
};
struct Plugin {
  std::string name;  // "dialog", "fs", "opener"
  // Returns false when the plug-in has no such command.
  std::function<bool(PluginCall&)> handle;
};

struct ShellOptions {
  bool allow_automation = false;  // only the test build sets this
};

class Shell;
using SetupHook = std::function<void(Shell&)>;
// Runs on the UI thread once the window has closed, before the process ends; it must not throw.
using CloseHook = std::function<void()>;

// Fatal start-up error: "<message>: <cause>" on standard error, exit status 101.
[[noreturn]] void fatal(std::string_view message, std::string_view cause);

class Shell {
 public:
  Shell(AppContext context, Executor worker, PathVariables path_variables, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void register_plugin(Plugin plugin);
  void set_invoke_handler(InvokeHandler handler);
  void set_setup_hook(SetupHook hook);
  void set_close_hook(CloseHook hook);

  // Initialises GTK, creates the window "main" with its view, runs the setup hook
  // and then the main loop until the window is closed. Never returns: the process
  // ends with 0 when the window closes, 101 on a fatal start-up error.
  [[noreturn]] void run();

  // The window with that label, or null.
  GtkWindow* window(std::string_view label) const;

  // Raises an event for the page's listeners. Safe from any thread.
  void emit(std::string event, std::string payload_json);

  const AppContext& context() const;
  const Executor& worker() const;
  const PathVariables& path_variables() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The plug-ins the shell ships.
Plugin make_fs_plugin(Shell& shell);
Plugin make_dialog_plugin(Shell& shell);
Plugin make_opener_plugin(Shell& shell);

// Small helpers shared by the plug-ins.
// A JSON string of `text`, ASCII only (safe inside evaluated script text).
std::string json_quote(std::string_view text);

// The entries GTK and WebKit call run their bodies through these: an exception must not
// unwind through their C frames, so one stops here and is printed on standard error
// ("<where> stopped: <what>"); guarded_or then runs `fallback` for the answer GTK expects.
void report_escaped_exception(std::string_view where) noexcept;
template <class Body>
void guarded(std::string_view where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_escaped_exception(where);
  }
}
template <class Fallback, class Body>
auto guarded_or(std::string_view where, Fallback&& fallback, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    report_escaped_exception(where);
  }
  try {
    return fallback();
  } catch (...) {
    report_escaped_exception(where);
    return {};
  }
}

}  // namespace tkm::shell

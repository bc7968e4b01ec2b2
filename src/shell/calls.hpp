// The values that travel on the command channel (calls, replies, plug-in calls), the one door
// into the UI thread, and the guard every GTK or WebKit entry runs its body behind. Nothing here
// needs a display: it is built and tested with the sanitizers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions.hpp"

namespace tkm::shell {

// Answer to one call: ok -> `body` is compact JSON; !ok -> `body` is the error text.
struct Reply {
  bool ok = false;
  std::string body;
};
using Respond = std::function<void(Reply)>;  // call exactly once, from any thread
using Task = std::function<void()>;
using Executor = std::function<void(Task)>;

// The only door into the UI thread (the default GLib main context) from other threads.
void post_ui(Task task);

// A call from the page: the command name, its JSON argument text, and whether the
// page sent raw bytes instead of a JSON object.
struct Call {
  std::string name;
  std::string body;
  bool raw_bytes = false;
};

// Application commands. Returns false for a name it does not know (the shell
// then answers command_not_found_text(name) itself).
using InvokeHandler = std::function<bool(Call, Respond)>;

// "Command NAME not found": the shell's answer to a call that no handler takes.
inline std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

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

// Fatal start-up error: "<message>: <cause>" on standard error, exit status 101.
[[noreturn]] void fatal(std::string_view message, std::string_view cause);

// A JSON string of `text`, ASCII only (safe inside evaluated script text).
std::string json_quote(std::string_view text);

// The text of the exception being handled; call inside a catch block only.
const char* exception_text() noexcept;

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

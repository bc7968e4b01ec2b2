// The plug-ins the shell ships: file-system access within the grant's scopes and the opener
// for outside links (both need no display), and the native file dialogs (shell.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calls.hpp"
#include "json/read.hpp"
#include "permissions.hpp"

namespace tkm::shell {

// Reads and writes whole text files (regular files only) on `worker`.
Plugin make_fs_plugin(Executor worker, PathVariables path_variables);
// Opens an address with the system's handler for its scheme.
Plugin make_opener_plugin();

// "invalid args for command {full name}: {reason}"
std::string invalid_plugin_args(const PluginCall& call, std::string_view reason);

// The call's arguments as the record T, or nothing after answering the reader's error.
template <class T>
std::optional<T> read_plugin_args(PluginCall& call) {
  auto args = json::read<T>(std::string_view(call.body));
  if (!args) {
    call.respond(Reply{false, invalid_plugin_args(call, args.error())});
    return std::nullopt;
  }
  return std::move(*args);
}

}  // namespace tkm::shell

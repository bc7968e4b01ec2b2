// The file-system plug-in: whole text files within the grant's path scopes.
#include <cstdint>
#include <filesystem>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "plugin_args.hpp"
#include "plugins.hpp"

namespace tkm::shell {
namespace {

// Reads and writes regular files only: a FIFO or device inside the scope would hold a worker
// for as long as nobody writes or reads its other end. Writes replace the file crash-safely.
Reply read_text(const std::filesystem::path& path) {
  auto text = read_text_file(path, ReadFrom::regular_only, kMaxTextFileBytes);
  if (!text) {
    if (text.kind() == ErrorKind::invalid_utf8) return Reply{false, text.error()};
    return Reply{false, "failed to open file at path: " + path_text(path) + " with error: " + text.error()};
  }
  return Reply{true, json_quote(*text)};
}

Reply write_text(const std::filesystem::path& path, const std::string& contents) {
  // A directory, FIFO or device at the path is refused by the save itself, before it is opened.
  if (auto written = write_file_replacing(path, contents); !written) {
    return Reply{false, "failed to write file at path: " + path_text(path) + " with error: " + written.error()};
  }
  return Reply{true, "null"};
}

bool handle_fs(const Executor& worker, const PathVariables& path_variables, PluginCall& call) {
  const bool read = call.command == "read_text_file";
  if (!read && call.command != "write_text_file") return false;
  std::filesystem::path path;
  std::string contents;
  if (read) {
    auto args = read_plugin_args<ReadTextFileArgs>(call);
    if (!args) return true;
    path = args->path;
  } else {
    auto args = read_plugin_args<WriteTextFileArgs>(call);
    if (!args) return true;
    path = args->path;
    contents = std::move(args->contents);
  }
  if (!path_allowed(call.scopes, path_variables, path)) {
    call.respond(Reply{false, "forbidden path: " + path_text(path)});
    return true;
  }
  // File work stays off the UI thread.
  worker([read, path, contents = std::move(contents), respond = std::move(call.respond)] {
    respond(read ? read_text(path) : write_text(path, contents));
  });
  return true;
}

}  // namespace

Plugin make_fs_plugin(Executor worker, PathVariables path_variables) {
  return Plugin{"fs", [worker = std::move(worker), variables = std::move(path_variables)](PluginCall& call) {
                  return handle_fs(worker, variables, call);
                }};
}

}  // namespace tkm::shell

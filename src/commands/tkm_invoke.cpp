// tkm-invoke NAME [JSON-ARGUMENTS]: runs one command through the real dispatcher with the
// per-user directories of the XDG environment, and prints on one line
//   OK <compact JSON answer>     or     ERR <error text as a JSON string>
// or UNKNOWN when the dispatcher does not take the name (the window answers such a call
// "Command NAME not found"). Exit status 0 for OK, 1 for ERR, 2 when nothing ran (UNKNOWN,
// or a wrong command line), so that a script can tell a failed call from a made one.
// Session-log output goes to stderr.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "services/logging/log_session.hpp"
#include "services/websocket/broadcaster.hpp"

namespace {

constexpr int kFailed = 1;  // the command ran and answered an error
constexpr int kNotRun = 2;  // no command ran: an unknown name or a wrong command line

bool uses_log_session(std::string_view name) {
  return name == "log_info" || name == "log_warning" || name == "log_error" || name == "log_action" ||
         name == "get_log_path";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tkm-invoke NAME [JSON-ARGUMENTS]\n");
    return kNotRun;
  }
  std::string name = argv[1];
  std::string arguments = argc == 3 ? argv[2] : "{}";

  // Keep stdout for the one answer line; everything else printed goes to stderr.
  std::fflush(stdout);
  int answer_fd = ::dup(STDOUT_FILENO);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  FILE* answer_out = ::fdopen(answer_fd, "w");
  auto print = [&](const std::string& line) {
    std::fputs(line.c_str(), answer_out);
    std::fputc('\n', answer_out);
    std::fflush(answer_out);
  };

  tkm::SharedState state;
  state.paths = tkm::app_paths_from_environment();
  state.broadcaster = std::make_shared<tkm::WsBroadcaster>();
  state.ws_state = std::make_shared<tkm::WsState>();
  if (uses_log_session(name)) {
    auto session = tkm::LogSession::create(state.paths);
    if (!session) {
      print("ERR " + tkm::json::write(session.error()));
      return kFailed;
    }
    state.log = std::move(*session);
  }

  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<tkm::CommandReply> reply;
  {
    tkm::Dispatcher dispatcher([&workers](tkm::Task task) { workers.emplace_back(std::move(task)); }, state);
    bool taken = dispatcher.dispatch(name, tkm::CallArgs{arguments, false}, [&](tkm::CommandReply r) {
      std::lock_guard guard(mutex);
      reply = std::move(r);
      answered.notify_all();
    });
    if (!taken) {
      print("UNKNOWN");
      return kNotRun;
    }
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return reply.has_value(); });
  }
  for (auto& worker : workers) worker.join();
  print(reply->ok ? "OK " + reply->body : "ERR " + tkm::json::write(reply->body));
  return reply->ok ? 0 : kFailed;
}

// The command dispatcher: the interface's named calls, their arguments and their answers.
// It knows no GTK: the shell hands it (name, argument text or raw bytes, responder) on the UI
// thread; synchronous commands run inline, broadcasts on the dispatcher's overlay thread, file
// work on its file threads, and the computing calls (pictures) on the injected worker executor.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/paths.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tkm {

class GrowingPool;
class LogSession;
class WsBroadcaster;
struct WsState;
class TaskLane;

struct CommandReply {
  bool ok = false;
  std::string body;  // ok: the compact JSON answer; !ok: the error text itself (not JSON-quoted)
};
using Responder = std::function<void(CommandReply)>;  // called exactly once, possibly from a worker thread
using Task = std::function<void()>;
using Executor = std::function<void(Task)>;

struct CallArgs {
  std::string body;  // the JSON argument object as text ("" reads as {}), or the bytes of a file
  bool raw_bytes = false;  // the page sent the body as bytes (Content-Type application/octet-stream)
};

// The one parameter of a command that takes the bytes of a file as its whole body, not a JSON
// argument object. It views the call's body, which outlives the command's run.
struct FileBytes {
  std::string_view bytes;
};

struct SharedState {
  std::shared_ptr<LogSession> log;
  std::shared_ptr<WsBroadcaster> broadcaster;
  std::shared_ptr<WsState> ws_state;
  AppPaths paths;
};

class Dispatcher {
 public:
  // `worker` runs the computing calls; the dispatcher starts the threads of its own lanes.
  Dispatcher(Executor worker, SharedState state);
  // Waits for the broadcasts asked for and the file work under way (calls hung on a file
  // hold it until their file answers).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Call on the UI thread. Returns false for an unknown name (exact, case-sensitive match);
  // the responder is then not called and the shell answers "Command NAME not found".
  // A body or a responder that throws is answered with an error, as is a call that gets no
  // thread ("Command NAME could not be started: <cause>", and it never runs); nothing escapes.
  bool dispatch(std::string_view name, CallArgs args, Responder respond) const;

  // Waits until every call that writes a file dispatched so far has run (configuration,
  // autosave, playlist and font saves), for at most `limit` in all; true when they all have.
  // Called when the window closes, before the process ends, so that a save already asked for
  // is not cut off.
  bool finish_saves(std::chrono::steady_clock::duration limit) const;

  // The calls that finish_saves waits for, dispatched and not yet ended, by lane.
  struct SavesUnderWay {
    std::size_t settings = 0;   // configuration calls
    std::size_t autosave = 0;   // autosave calls
    std::size_t files = 0;      // playlist and font saves
  };
  SavesUnderWay saves_under_way() const;

 private:
  Executor worker_;
  SharedState state_;
  // File work: each call starts at once on a thread of its own (one left idle by an earlier
  // call, or a new one), so that a file that hangs holds only the calls waiting for it.
  std::unique_ptr<GrowingPool> file_threads_;
  // One thread that runs broadcasts and nothing else.
  std::unique_ptr<boost::asio::thread_pool> overlay_thread_;
  // Autosave calls (and configuration calls) run one at a time in the order they arrived,
  // so that an autosave started before a delete can never bring a stale file back.
  std::shared_ptr<TaskLane> autosave_lane_;
  std::shared_ptr<TaskLane> config_lane_;
  // Playlist and font saves, each at once; the lane keeps count so that the close can wait.
  std::shared_ptr<TaskLane> save_lane_;
  // A decoded picture may take hundreds of megabytes: two are processed at a time, and the
  // other calls wait in the lane's queue without holding a worker thread.
  std::shared_ptr<TaskLane> picture_lane_;
  // Every broadcast runs one at a time in the order the interface asked for it: clients must
  // end on the latest state. No file work shares its thread, so no save can hold it; a remote
  // save's result is asked for by the interface once the save has answered.
  std::shared_ptr<TaskLane> overlay_lane_;
};

}  // namespace tkm

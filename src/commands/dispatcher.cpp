#include "commands/dispatcher.hpp"

#include <exception>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/errors.hpp"
#include "commands/command_table.hpp"
#include "commands/growing_pool.hpp"
#include "commands/task_lane.hpp"

namespace tkm {
namespace {

// Hands the reply over once. A responder that throws while taking an answer is given the error
// instead (one that has already delivered ignores a second call); whatever it throws then is
// dropped, so that no exception reaches a worker thread, a lane or the UI loop.
void answer(const Responder& respond, std::string_view name, CommandReply reply) {
  std::string failure;
  try {
    respond(std::move(reply));
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  try {
    respond(CommandReply{false, "Command " + std::string(name) + " could not be answered: " + failure});
  } catch (...) {
  }
}

// Why the task being posted could not start: a thread that could not be made (the process's
// thread limit, no memory) in the system's English words.
std::string start_failure_text() {
  try {
    throw;
  } catch (const std::system_error& error) {
    const std::error_category& category = error.code().category();
    if (category == std::generic_category() || category == std::system_category()) {
      return os_error_text(error.code().value());
    }
    return error.what();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Dispatcher::Dispatcher(Executor worker, SharedState state)
    : worker_(std::move(worker)),
      state_(std::move(state)),
      file_threads_(std::make_unique<GrowingPool>("tkm-files")),
      overlay_thread_(std::make_unique<boost::asio::thread_pool>(1)),
      autosave_lane_(std::make_shared<TaskLane>(file_threads_->executor(), 1)),
      config_lane_(std::make_shared<TaskLane>(file_threads_->executor(), 1)),
      save_lane_(std::make_shared<TaskLane>(file_threads_->executor(), TaskLane::unbounded)),
      picture_lane_(std::make_shared<TaskLane>(worker_, 2)),
      overlay_lane_(std::make_shared<TaskLane>(
          [thread = overlay_thread_.get()](Task task) { boost::asio::post(*thread, std::move(task)); }, 1)) {}

Dispatcher::~Dispatcher() {
  overlay_thread_->join();
  file_threads_.reset();
}

bool Dispatcher::dispatch(std::string_view name, CallArgs args, Responder respond) const {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  if (command->runs_on == RunsOn::ui_thread) {
    answer(respond, command->name, run_command(*command, args, state_));
    return true;
  }
  // The task owns copies of everything it needs: the row is static, the state is shared. The
  // copy kept here answers when no thread can be had for the task, which then never runs.
  Responder unstarted = respond;
  Task task = [command, args = std::move(args), respond = std::move(respond), state = state_]() {
    answer(respond, command->name, run_command(*command, args, state));
  };
  try {
    switch (command->lane) {
      case Lane::autosave:
        autosave_lane_->post(std::move(task));
        break;
      case Lane::config:
        config_lane_->post(std::move(task));
        break;
      case Lane::pictures:
        picture_lane_->post(std::move(task));
        break;
      case Lane::overlay:
        overlay_lane_->post(std::move(task));
        break;
      case Lane::saves:
        save_lane_->post(std::move(task));
        break;
      case Lane::files:
        file_threads_->post(std::move(task));
        break;
      case Lane::pool:
        worker_(std::move(task));
        break;
    }
  } catch (...) {
    answer(unstarted, command->name, CommandReply{false, "Command " + std::string(command->name) +
                                                             " could not be started: " + start_failure_text()});
  }
  return true;
}

bool Dispatcher::finish_saves(std::chrono::steady_clock::duration limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all_done = true;
  for (const auto& lane : {config_lane_, autosave_lane_, save_lane_}) {
    all_done = lane->wait_idle(deadline - std::chrono::steady_clock::now()) && all_done;
  }
  return all_done;
}

Dispatcher::SavesUnderWay Dispatcher::saves_under_way() const {
  return {config_lane_->unfinished(), autosave_lane_->unfinished(), save_lane_->unfinished()};
}

}  // namespace tkm

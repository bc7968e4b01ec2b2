#include "commands/dispatcher.hpp"

#include "commands/command_table.hpp"
#include "commands/serial_lane.hpp"

namespace tkm {

Dispatcher::Dispatcher(Executor worker, SharedState state)
    : worker_(std::move(worker)),
      state_(std::move(state)),
      autosave_lane_(std::make_shared<SerialLane>(worker_)),
      config_lane_(std::make_shared<SerialLane>(worker_)) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(std::string_view name, CallArgs args, Responder respond) const {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  if (command->runs_on == RunsOn::ui_thread) {
    respond(run_command(*command, args, state_));
    return true;
  }
  // The task owns copies of everything it needs: the row is static, the state is shared.
  Task task = [command, args = std::move(args), respond = std::move(respond), state = state_]() mutable {
    respond(run_command(*command, args, state));
  };
  switch (command->lane) {
    case Lane::autosave:
      autosave_lane_->post(std::move(task));
      break;
    case Lane::config:
      config_lane_->post(std::move(task));
      break;
    case Lane::none:
      worker_(std::move(task));
      break;
  }
  return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace tkm

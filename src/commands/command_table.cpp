/*
 * Turns the typed rows of the command tuple into a flat array that can be searched at run time.
 * Each entry pairs a row's name, thread and lane with a function pointer that remembers the row's
 * index, so a command found by name can be run without knowing its types. Running one reads its
 * parameters through Arguments, which leaves an error text when a key can't be supplied.
 */
#include "commands/command_table.hpp"

#include <exception>

namespace tkm {
namespace {

template <std::size_t I>
CommandReply run_row_at(const CallArgs& args, const SharedState& state) {
  return run_row(std::get<I>(command_rows), args, state);
}

template <std::size_t... I>
constexpr std::array<Command, command_count> make_index(std::index_sequence<I...>) {
  return {Command{std::get<I>(command_rows).name, std::get<I>(command_rows).runs_on,
                  std::get<I>(command_rows).lane, &run_row_at<I>}...};
}

constexpr auto command_index = make_index(std::make_index_sequence<command_count>{});

}  // namespace

const Command* find_command(std::string_view name) {
  for (const auto& command : command_index) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace command_detail {

Arguments::Arguments(std::string_view command, const CallArgs& args) : command(command), raw_bytes(args.raw_bytes) {
  if (!args.raw_bytes && !args.body.empty()) {
    // A body that is not JSON or not an object has no keys: its parameters are missing.
    if (auto parsed = json::Value::parse(args.body)) object = std::move(*parsed);
  }
}

// A null result has two meanings: with may_be_absent set, a missing key leaves error untouched,
// while a required key or a bytes payload sets it. A later failure replaces the earlier text.
const json::Value* Arguments::find(std::string_view key, bool may_be_absent) {
  const std::string name(command);
  if (raw_bytes) {
    error = invalid_args(key, command, "command " + name + " expected a value for key " + std::string(key) +
                                          " but the IPC call used a bytes payload");
    return nullptr;
  }
  const json::Value* value = object.find(key);
  if (value == nullptr && !may_be_absent) {
    error = invalid_args(key, command, "command " + name + " missing required key " + std::string(key));
  }
  return value;
}

}  // namespace command_detail

CommandReply run_command(const Command& command, const CallArgs& args, const SharedState& state) {
  try {
    return command.run(args, state);
  } catch (const std::exception& error) {
    // Every call is answered, even when reading or running runs out of memory.
    return {false, error.what()};
  } catch (...) {
    return {false, "Command " + std::string(command.name) + " failed"};
  }
}

}  // namespace tkm

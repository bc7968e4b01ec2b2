// The command table: one row per command (name, where it runs, its data parameters, its body).
// Adding a command is adding one row in command_table.cpp.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace tkm {

enum class RunsOn { ui_thread, worker };

// Worker commands on a lane run one at a time in arrival order.
enum class Lane { none, autosave, config };

// One data parameter, read from the argument object under `key`.
struct Param {
  std::string_view key;
  bool may_be_absent;                             // the optional texts: absent reads as no text
  Result<std::any> (*read)(const json::Value&);  // the JSON reader for the parameter's type
};

// The values read, in parameter order.
class Params {
 public:
  explicit Params(std::vector<std::any> values) : values_(std::move(values)) {}
  template <class T>
  T& get(std::size_t index) {
    return std::any_cast<T&>(values_.at(index));
  }
  std::string& text(std::size_t index) { return get<std::string>(index); }
  std::optional<std::string>& optional_text(std::size_t index) { return get<std::optional<std::string>>(index); }

 private:
  std::vector<std::any> values_;
};

using CommandBody = CommandReply (*)(Params& params, const SharedState& state);

struct Command {
  std::string_view name;
  RunsOn runs_on;
  Lane lane;
  std::vector<Param> params;
  CommandBody body;
};

// The rows, in table order.
const std::vector<Command>& command_table();
// The row of exactly this name (byte for byte), or nullptr.
const Command* find_command(std::string_view name);

// Reads the parameters and runs the body; every failure becomes the reply's error text.
CommandReply run_command(const Command& command, const CallArgs& args, const SharedState& state);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace tkm

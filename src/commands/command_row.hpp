// One row of the command table, typed by its body.
//
// A body is a plain function `Out body(const SharedState&, P1, P2, ...)`. The row names the
// JSON key of each data parameter P1, P2, ... in the same order; the parameter types come from
// the body's signature, so a row whose keys do not match the body's parameters in number, or a
// body called with a wrong type, does not compile. The parameters are read straight from the
// argument text with the record readers (json/codec.hpp); a call they refuse is read again from
// the parsed argument object, whose reader gives the error text. A std::optional parameter may
// be absent from the argument object.
//
// The answer type is deduced from Out: Result<T> and T answer T written as JSON, and
// Result<void> and void answer null. A failed Result answers its error text.
//
// A body whose one parameter is FileBytes (dispatcher.hpp) takes the call's body as bytes; a
// call with a JSON argument object is refused before it runs.
//
// Compile-time description of a row R (what a code generator reads):
//   R::name, R::keys[i]         the command name and the key of parameter i
//   typename R::params          std::tuple of the parameter types, in key order
//   typename R::answer          the answered type (void for null)
//   R::runs_on, R::lane         where and in which order the body runs
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "json/value.hpp"

namespace tkm {

enum class RunsOn { ui_thread, worker };

// Where a worker command runs.
// - `pool`: straight on the plain worker pool, in no order and without a limit (a UI-thread
//   command names it too; it has no lane). Computing work only: nothing that may wait on a file.
// - `pictures`: on the worker pool, two at a time, the others waiting in the lane's queue.
// - `overlay`: broadcasts, one at a time in arrival order, on a thread that runs nothing else.
// - `files`: file reads, each at once on a file thread of its own, so that a file that hangs
//   holds only the calls on it.
// - `saves`: file writes (playlists, fonts) as `files`; the close waits for them.
// - `autosave`, `config`: their stored file's calls, one at a time in arrival order, on file
//   threads; the close waits for them.
enum class Lane { pool, autosave, config, pictures, overlay, files, saves };

template <class Out>
struct AnswerOf {
  using type = Out;
};
template <class T>
struct AnswerOf<Result<T>> {
  using type = T;
};

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class Out, class... In>
struct CommandRow {
  using answer = typename AnswerOf<Out>::type;
  using params = std::tuple<std::remove_cvref_t<In>...>;

  std::string_view name;
  RunsOn runs_on;
  Lane lane;
  std::array<std::string_view, sizeof...(In)> keys;
  Out (*body)(const SharedState&, In...);
};

// command("save_playlist", RunsOn::worker, Lane::saves, &commands::save_playlist, "playlist", "path")
template <class Out, class... In, class... Keys>
  requires(sizeof...(Keys) == sizeof...(In) && (std::is_convertible_v<Keys, std::string_view> && ...))
constexpr CommandRow<Out, In...> command(std::string_view name, RunsOn runs_on, Lane lane,
                                         Out (*body)(const SharedState&, In...), Keys... keys) {
  return {name, runs_on, lane, {std::string_view(keys)...}, body};
}

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

namespace command_detail {

// The argument object of a call, parsed once; a body that is not a JSON object has no keys.
struct Arguments {
  Arguments(std::string_view command, const CallArgs& args);
  // Sets `error` and returns nullptr when the key cannot be read (absent, or a bytes payload);
  // an absent key of an optional parameter gives nullptr without an error.
  const json::Value* find(std::string_view key, bool may_be_absent);

  std::string_view command;
  bool raw_bytes;
  json::Value object;
  std::optional<std::string> error;
};

template <class T>
bool read_parameter(Arguments& arguments, std::string_view key, T& out) {
  const json::Value* value = arguments.find(key, is_optional_v<T>);
  if (value == nullptr) return !arguments.error;  // an absent optional stays empty
  auto read = json::read<T>(*value);
  if (!read) {
    arguments.error = invalid_args(key, arguments.command, read.error());
    return false;
  }
  out = std::move(*read);
  return true;
}

template <class Params, std::size_t I>
bool read_parameter_text(json::TextReader& reader, Params& values) {
  return json::Codec<std::tuple_element_t<I, Params>>::read(reader, std::get<I>(values));
}

// Reads the parameters straight from the argument text in one pass, as files are read, with
// no tree in between (a playlist argument of tens of megabytes is read once). True when every
// parameter was read; false, leaving `values` to be reset, when anything is off: not one JSON
// object, a key repeated, a value the reader refuses, a required key absent. The call is then
// read again through the parsed value, which gives the argument error and its order of checks.
template <class Params, std::size_t N>
bool read_direct(std::string_view text, const std::array<std::string_view, N>& keys, Params& values) {
  static_assert(N <= 64, "parameters are tracked in one 64-bit mask");
  using ReadFn = bool (*)(json::TextReader&, Params&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadFn, N>{&read_parameter_text<Params, I>...};
  }(std::make_index_sequence<N>{});
  static constexpr auto optional = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, N>{is_optional_v<std::tuple_element_t<I, Params>>...};
  }(std::make_index_sequence<N>{});

  json::TextReader reader(text);
  reader.check_skipped_values();  // what Value::parse refuses is refused here too
  if (reader.peek() != '{') return false;
  std::uint64_t seen = 0;
  const bool read = reader.read_object([&](std::string_view key) {
    std::size_t index = 0;
    while (index < N && keys[index] != key) ++index;
    if (index == N) return reader.expect_colon() && reader.skip_value();
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return false;  // the parsed value keeps the last of repeated keys
    seen |= bit;
    return reader.expect_colon() && readers[index](reader, values);
  });
  if (!read || !reader.finish()) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!((seen >> i) & 1) && !optional[i]) return false;
  }
  return true;
}

template <class Out>
CommandReply to_reply(Out&& out) {
  using T = std::remove_cvref_t<Out>;
  if constexpr (std::is_same_v<T, Result<void>>) {
    return out ? CommandReply{true, "null"} : CommandReply{false, std::move(out).error()};
  } else if constexpr (is_result_v<T>) {
    return out ? CommandReply{true, json::write(*out)} : CommandReply{false, std::move(out).error()};
  } else {
    return {true, json::write(out)};
  }
}

}  // namespace command_detail

// Reads the row's parameters from the call and runs its body; the first parameter that cannot
// be read answers the argument error and the body does not run.
template <class Out, class... In>
CommandReply run_row(const CommandRow<Out, In...>& row, const CallArgs& args, const SharedState& state) {
  typename CommandRow<Out, In...>::params values;
  if constexpr (std::is_same_v<decltype(values), std::tuple<FileBytes>>) {
    if (!args.raw_bytes) {
      const std::string name(row.name);
      return {false, invalid_args(row.keys[0], row.name,
                                  "command " + name + " expected the bytes of a file but the IPC call sent JSON")};
    }
    std::get<0>(values).bytes = args.body;
  } else if constexpr (sizeof...(In) > 0) {
    if (args.raw_bytes || !command_detail::read_direct(args.body, row.keys, values)) {
      values = {};
      command_detail::Arguments arguments(row.name, args);
      const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (command_detail::read_parameter(arguments, row.keys[I], std::get<I>(values)) && ...);
      }(std::index_sequence_for<In...>{});
      if (!read) return {false, std::move(*arguments.error)};
    }
  }
  return std::apply(
      [&](auto&... value) -> CommandReply {
        if constexpr (std::is_void_v<Out>) {
          row.body(state, std::move(value)...);
          return {true, "null"};
        } else {
          return command_detail::to_reply(row.body(state, std::move(value)...));
        }
      },
      values);
}

}  // namespace tkm

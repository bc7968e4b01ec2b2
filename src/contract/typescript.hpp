#pragma once
// TypeScript forms of the C++ types that cross the bridge, derived from the same field
// declarations the JSON readers and writers come from (json/fields.hpp). A type with no
// TypeScript form here fails to compile, so a new kind of field cannot slip through untyped.
//
//   TypeScript ts;
//   ts.type<std::vector<Deck>>();   // "Deck[]", and declares Deck and DeckType on the way
//   ts.declarations();              // "export interface Deck {...}\n\nexport type DeckType = ...;\n"
//   command_entry(ts, row);         // a command's arguments and answer (commands/command_row.hpp)
//   event_entry(ts, event);         // an event's payload (models/server_status.hpp)

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "json/codec.hpp"
#include "json/fields.hpp"
#include "json/value.hpp"

namespace tkm::contract {

class TypeScript;

template <class T>
struct TsType;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A TypeScript declaration set: each named type once, in the order first met (a record before
// the types of its fields).
class TypeScript {
 public:
  // The type expression of T, declaring the records and enumerations it names.
  template <class T>
  std::string type() {
    return TsType<T>::expression(*this);
  }

  // Reserves the declaration slot of `name`; false when it is already declared.
  bool reserve(std::string_view name, std::size_t& slot) {
    if (!names_.emplace(name).second) return false;
    slot = entries_.size();
    entries_.emplace_back();
    return true;
  }
  void fill(std::size_t slot, std::string text) { entries_[slot] = std::move(text); }

  // Every declaration, separated by blank lines.
  std::string declarations() const {
    std::string out;
    for (const std::string& entry : entries_) {
      if (!out.empty()) out += '\n';
      out += entry;
    }
    return out;
  }

 private:
  std::set<std::string, std::less<>> names_;
  std::vector<std::string> entries_;
};

// A single-quoted TypeScript string of a name from the declarations (no quotes or escapes in them).
std::string quoted(std::string_view text);
// `T[]`, with parentheses around a union element type.
std::string array_of(std::string_view element);

template <>
struct TsType<std::string> {
  static std::string expression(TypeScript&) { return "string"; }
};
template <>
struct TsType<bool> {
  static std::string expression(TypeScript&) { return "boolean"; }
};
template <class I>
  requires(std::is_same_v<I, std::uint16_t> || std::is_same_v<I, std::uint32_t> ||
           std::is_same_v<I, std::uint64_t> || std::is_same_v<I, std::int64_t>)
struct TsType<I> {
  static std::string expression(TypeScript&) { return "number"; }
};
// Any JSON value: the native side takes it as it is.
template <>
struct TsType<json::Value> {
  static std::string expression(TypeScript&) { return "unknown"; }
};
template <class U>
struct TsType<std::optional<U>> {
  static std::string expression(TypeScript& ts) { return ts.type<U>() + " | null"; }
};
template <class U>
struct TsType<std::vector<U>> {
  static std::string expression(TypeScript& ts) { return array_of(ts.type<U>()); }
};
template <class A, class B>
struct TsType<std::pair<A, B>> {
  static std::string expression(TypeScript& ts) { return "[" + ts.type<A>() + ", " + ts.type<B>() + "]"; }
};

template <json::DeclaredEnumeration E>
struct TsType<E> {
  static std::string joined(std::string_view separator) {
    std::string out;
    for (std::string_view variant : json_variant_names(E{})) {
      if (!out.empty()) out += separator;
      out += quoted(variant);
    }
    return out;
  }
  static std::string expression(TypeScript& ts) {
    // typescript_name(E), found by argument-dependent lookup (contract/enumeration_names.hpp).
    constexpr std::string_view name = typescript_name(E{});
    static_assert(!name.empty() && name[0] >= 'A' && name[0] <= 'Z', "a type name starts with a capital");
    std::size_t slot = 0;
    if (ts.reserve(name, slot)) {
      // The values as a list too, for the interface's pickers and shape checks: deckTypeValues.
      const std::string list_name = static_cast<char>(name[0] - 'A' + 'a') + std::string(name.substr(1)) + "Values";
      ts.fill(slot, "export type " + std::string(name) + " = " + joined(" | ") + ";\n" + "export const " +
                        list_name + ": readonly " + std::string(name) + "[] = [" + joined(", ") + "];\n");
    }
    return std::string(name);
  }
};

// A record's interface name: its reader's expected-type text without "struct ".
constexpr std::string_view record_name(std::string_view json_name) {
  constexpr std::string_view prefix = "struct ";
  return json_name.starts_with(prefix) ? json_name.substr(prefix.size()) : json_name;
}

// How a field reads in TypeScript. An optional field may be absent: the native side leaves it out
// when empty and reads absence or null alike. A nullable field is always written (null when
// empty); a defaulted one is always written and only older files lack it.
template <class F>
std::string field_line(TypeScript& ts, const F& field) {
  using T = typename F::value_type;
  std::string line = "  " + std::string(field.key);
  switch (field.presence) {
    case json::Presence::optional: return line + "?: " + ts.type<T>() + ";\n";
    case json::Presence::required:
    case json::Presence::nullable:
    case json::Presence::defaulted: break;
  }
  return line + ": " + ts.type<T>() + ";\n";
}

template <json::DeclaredRecord R>
struct TsType<R> {
  static std::string expression(TypeScript& ts) {
    constexpr std::string_view name = record_name(R::json_name);
    std::size_t slot = 0;
    if (ts.reserve(name, slot)) {
      std::string text = "export interface " + std::string(name) + " {\n";
      std::apply([&](const auto&... field) { ((text += field_line(ts, field)), ...); }, R::json_fields());
      ts.fill(slot, text + "}\n");
    }
    return std::string(name);
  }
};

// One member of the command map: the argument object, keyed as the row names the body's
// parameters, and the answer (null for a body that answers nothing). A std::optional parameter
// may be left out, as the dispatcher reads its absence as empty.
template <class Row>
std::string command_entry(TypeScript& ts, const Row& row) {
  using Params = typename Row::params;
  using Answer = typename Row::answer;
  std::string args;
  // A command that takes a file's bytes as its body: the interface hands it the file itself.
  constexpr bool takes_file = std::is_same_v<Params, std::tuple<FileBytes>>;
  if constexpr (!takes_file) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((args += (I == 0 ? " " : "; ") + std::string(row.keys[I]) +
                (is_optional<std::tuple_element_t<I, Params>>::value ? "?: " : ": ") +
                ts.type<std::tuple_element_t<I, Params>>()),
       ...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
  }
  std::string answer;
  if constexpr (std::is_void_v<Answer>) {
    answer = "null";
  } else {
    answer = ts.type<Answer>();
  }
  const std::string args_type =
      takes_file ? std::string("Blob") : args.empty() ? std::string("Record<string, never>") : "{" + args + " }";
  return "  " + std::string(row.name) + ": {\n" + "    args: " + args_type + ";\n" + "    answer: " + answer +
         ";\n  };\n";
}

// One member of the event map: the event's name and its payload (an empty object for void).
template <class Event>
std::string event_entry(TypeScript& ts, const Event& event) {
  using Payload = typename Event::payload;
  std::string payload;
  if constexpr (std::is_void_v<Payload>) {
    payload = "Record<string, never>";
  } else {
    payload = ts.type<Payload>();
  }
  return "  " + quoted(event.name) + ": " + payload + ";\n";
}

}  // namespace tkm::contract

#pragma once
// Declaring a record's JSON form once. A record type R gives:
//
//   static constexpr std::string_view json_name = "struct Deck";   // expected text in reader errors
//   static constexpr auto json_fields() {
//     return std::tuple{json::required("id", &Deck::id), json::optional("image", &Deck::image), ...};
//   }
//   // optional: static constexpr bool json_object_only = true;    // no array form (overlay payloads)
//
// Fields are listed in declaration order: the order of the written keys and of the array form.
// Everything else (reading from text, from a parsed value, from buffered content, writing compact or
// indented) is generated from this list by json/codec.hpp.

#include <optional>
#include <string_view>
#include <tuple>

namespace tkm::json {

enum class Presence : unsigned char {
  required,   // absent on reading fails with "missing field"
  optional,   // std::optional member; absent or null reads as absent; absent is not written
  nullable,   // like optional, but an absent value is written as null
  defaulted,  // absent on reading takes make_default(): the member's initializer
};

template <class R, class T>
struct Field {
  using record_type = R;
  using value_type = T;
  std::string_view key;
  T R::*member;
  Presence presence;
  T (*make_default)() = nullptr;
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, Presence::required, nullptr};
}

template <class R, class T>
constexpr Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return {key, member, Presence::optional, nullptr};
}

template <class R, class T>
constexpr Field<R, std::optional<T>> nullable(std::string_view key, std::optional<T> R::*member) {
  return {key, member, Presence::nullable, nullptr};
}

template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using record_type = R;
  using value_type = T;
};

// The value a default-constructed record holds in the member: a defaulted field's default is
// the record's own member initializer, so it is written once.
template <auto Member>
typename MemberPointer<decltype(Member)>::value_type initial_value() {
  static const typename MemberPointer<decltype(Member)>::record_type prototype{};
  return prototype.*Member;
}

// json::defaulted<&Config::theme>("theme"): absent on reading takes the initializer of Config::theme.
template <auto Member>
constexpr auto defaulted(std::string_view key) {
  using P = MemberPointer<decltype(Member)>;
  return Field<typename P::record_type, typename P::value_type>{key, Member, Presence::defaulted,
                                                                &initial_value<Member>};
}

// An enumeration E is written as one of its names; declare them next to the enumeration with
//   constexpr std::span<const std::string_view> json_variant_names(E);   (found by lookup on E)
// where the names are in the order of E's values 0, 1, 2...

}  // namespace tkm::json

#pragma once
// The one generic mechanism behind every record: Codec<T> reads T from JSON text (TextReader), from
// a held value (TreeReader over a parsed json::Value or buffered content) and writes it (Writer),
// compact or indented. Records declare their fields once (json/fields.hpp); nothing here is written
// per record.

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/fields.hpp"
#include "json/text_reader.hpp"
#include "json/tree_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace tkm::json {

template <class T>
struct Codec;

template <class T>
concept DeclaredRecord = requires {
  T::json_fields();
  T::json_name;
};

template <class T>
concept DeclaredEnumeration = std::is_enum_v<T> && requires(T e) { json_variant_names(e); };

void write_value(Writer& w, const Value& value);
// A deep copy whose objects are sorted by key with the last of repeated keys kept.
Value normalized(const Value& value);

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T>
Result<T> read(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return failure(r.error_text());
  return out;
}

template <class T>
Result<T> read(const Value& value) {
  TreeReader r(false);
  T out{};
  if (!Codec<T>::read(r, value, out)) return failure(r.error_text());
  return out;
}

// Reads from buffered content: members in document order, repeated keys refused.
template <class T>
Result<T> read_buffered(const Value& value) {
  TreeReader r(true);
  T out{};
  if (!Codec<T>::read(r, value, out)) return failure(r.error_text());
  return out;
}

// An upper estimate of the written size (escapes aside), so that the text is allocated once.
template <class T>
std::size_t size_hint(const T& value, bool pretty) {
  return Codec<T>::size_hint(value, 0, pretty) + 64;
}

template <class T>
std::string write(const T& value) {
  std::string out;
  reserve_output(out, size_hint(value, false));
  Writer w(out, false);
  Codec<T>::write(w, value);
  return out;
}

template <class T>
std::string write_pretty(const T& value) {
  std::string out;
  reserve_output(out, size_hint(value, true));
  Writer w(out, true);
  Codec<T>::write(w, value);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Primitives

template <>
struct Codec<std::string> {
  static bool read(TextReader& r, std::string& out) {
    const int c = r.peek();
    if (c == '"') {
      r.advance();
      return r.read_string_body(out);
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    return r.invalid_type("a string");
  }
  static bool read(TreeReader& r, const Value& v, std::string& out) {
    if (const std::string* s = v.as_string()) {
      out = *s;
      return true;
    }
    return r.invalid_type(v, "a string");
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static std::size_t size_hint(const std::string& s, int, bool) { return s.size() + 2; }
};

template <>
struct Codec<bool> {
  static bool read(TextReader& r, bool& out) {
    const int c = r.peek();
    if (c == 't') {
      r.advance();
      out = true;
      return r.read_ident("rue");
    }
    if (c == 'f') {
      r.advance();
      out = false;
      return r.read_ident("alse");
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    return r.invalid_type("a boolean");
  }
  static bool read(TreeReader& r, const Value& v, bool& out) {
    if (const bool* b = v.as_bool()) {
      out = *b;
      return true;
    }
    return r.invalid_type(v, "a boolean");
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
  static std::size_t size_hint(bool, int, bool) { return 5; }
};

template <class I>
struct IntegerCodec {
  static constexpr std::string_view type_name = std::is_same_v<I, std::uint16_t>   ? "u16"
                                                : std::is_same_v<I, std::uint32_t> ? "u32"
                                                : std::is_same_v<I, std::uint64_t> ? "u64"
                                                                                   : "i64";
  // Empty text: the number fits; else the message.
  static bool convert(const Number& n, I& out, std::string& message) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        if (n.u <= max) {
          out = static_cast<I>(n.u);
          return true;
        }
        message = invalid_value_integer(n, type_name);
        return false;
      case Number::Kind::signed_integer:
        if constexpr (std::is_signed_v<I>) {
          out = static_cast<I>(n.i);
          return true;
        } else {
          message = invalid_value_integer(n, type_name);
          return false;
        }
      case Number::Kind::floating: break;
    }
    message = "invalid type: " + describe_number(n) + ", expected " + std::string(type_name);
    return false;
  }
  static bool read(TextReader& r, I& out) {
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.read_number(n)) return false;
      std::string message;
      if (convert(n, out, message)) return true;
      return r.fail_at_last(std::move(message));
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    return r.invalid_type(type_name);
  }
  static bool read(TreeReader& r, const Value& v, I& out) {
    Number n;
    if (const std::uint64_t* u = v.as_unsigned()) {
      n.kind = Number::Kind::unsigned_integer;
      n.u = *u;
    } else if (const std::int64_t* i = v.as_signed()) {
      n.kind = Number::Kind::signed_integer;
      n.i = *i;
    } else if (const double* f = v.as_double()) {
      n.kind = Number::Kind::floating;
      n.f = *f;
    } else {
      return r.invalid_type(v, type_name);
    }
    std::string message;
    if (convert(n, out, message)) return true;
    return r.fail(std::move(message));
  }
  static void write(Writer& w, I value) {
    if constexpr (std::is_signed_v<I>) {
      w.signed_integer(value);
    } else {
      w.unsigned_integer(value);
    }
  }
  static std::size_t size_hint(I, int, bool) { return 20; }
};

template <>
struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t> {};
template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t> {};

// Any JSON value. From text and from a parsed value its objects are sorted with the last of
// repeated keys kept. Written compact even inside an indented record.
template <>
struct Codec<Value> {
  static bool read(TextReader& r, Value& out) { return parse_value(r, out, false); }
  static bool read(TreeReader& r, const Value& v, Value& out) {
    out = r.buffered() ? normalized(v) : v;
    return true;
  }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
  static std::size_t size_hint(const Value&, int, bool) { return 256; }
};

// null (or, in an object, absence) means no value.
template <class U>
struct Codec<std::optional<U>> {
  static bool read(TextReader& r, std::optional<U>& out) {
    const int c = r.peek();
    if (c == 'n') {
      r.advance();
      out.reset();
      return r.read_ident("ull");
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    out.emplace();
    return Codec<U>::read(r, *out);
  }
  static bool read(TreeReader& r, const Value& v, std::optional<U>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<U>::read(r, v, *out);
  }
  static void write(Writer& w, const std::optional<U>& v) {
    if (v) {
      Codec<U>::write(w, *v);
    } else {
      w.null();
    }
  }
  static std::size_t size_hint(const std::optional<U>& v, int depth, bool pretty) {
    return v ? Codec<U>::size_hint(*v, depth, pretty) : 4;
  }
};

template <class U>
struct Codec<std::vector<U>> {
  static bool read(TextReader& r, std::vector<U>& out) {
    const int c = r.peek();
    if (c == '[') {
      out.clear();
      return r.read_array([&] {
        out.emplace_back();
        return Codec<U>::read(r, out.back());
      });
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    return r.invalid_type("a sequence");
  }
  static bool read(TreeReader& r, const Value& v, std::vector<U>& out) {
    const Array* elements = v.as_array();
    if (!elements) return r.invalid_type(v, "a sequence");
    out.clear();
    out.reserve(elements->size());
    for (const Value& e : *elements) {
      out.emplace_back();
      if (!Codec<U>::read(r, e, out.back())) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<U>& v) {
    if (v.empty()) {
      w.raw("[]");
      return;
    }
    w.raw('[');
    bool first = true;
    for (const U& e : v) {
      if (!first) w.raw(',');
      first = false;
      if (w.pretty()) w.line(w.depth() + 1);
      w.deeper();
      Codec<U>::write(w, e);
      w.shallower();
    }
    if (w.pretty()) w.line(w.depth());
    w.raw(']');
  }
  static std::size_t size_hint(const std::vector<U>& v, int depth, bool pretty) {
    std::size_t n = 2 + (pretty ? 1 + static_cast<std::size_t>(depth) * 2 : 0);
    const std::size_t per_element = 1 + (pretty ? 1 + static_cast<std::size_t>(depth + 1) * 2 : 0);
    for (const U& e : v) n += per_element + Codec<U>::size_hint(e, depth + 1, pretty);
    return n;
  }
};

// A pair is a two-element array (answers such as [[path, name], ...]); only written.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.raw('[');
    Codec<A>::write(w, v.first);
    w.raw(',');
    Codec<B>::write(w, v.second);
    w.raw(']');
  }
  static std::size_t size_hint(const std::pair<A, B>& v, int depth, bool pretty) {
    return 3 + Codec<A>::size_hint(v.first, depth, pretty) + Codec<B>::size_hint(v.second, depth, pretty);
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations: the value's string, or an object whose single key is that string and whose value
// is null.

template <DeclaredEnumeration E>
struct Codec<E> {
  static constexpr std::span<const std::string_view> names = json_variant_names(E{});

  static int find(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  static std::string unknown(std::string_view name) { return unknown_variant(name, names.data(), names.size()); }

  static bool read_name(TextReader& r, E& out) {  // after '"'
    std::string_view name;
    if (!r.read_key(name)) return false;
    const int i = find(name);
    if (i < 0) return r.fail_at_last(unknown(name));
    out = static_cast<E>(i);
    return true;
  }
  static bool read(TextReader& r, E& out) {
    const int c = r.peek();
    if (c == '"') {
      r.advance();
      return read_name(r, out);
    }
    if (c == '{') {
      if (!r.enter()) return false;
      r.advance();
      const int k = r.peek();
      if (k == '"') {
        r.advance();
        if (!read_name(r, out)) return false;
      } else if (k < 0) {
        return r.fail_at_next("EOF while parsing a value");
      } else {
        return r.invalid_type("variant identifier");
      }
      if (!r.expect_colon()) return false;
      const int u = r.peek();
      if (u == 'n') {
        r.advance();
        if (!r.read_ident("ull")) return false;
      } else if (u < 0) {
        return r.fail_at_next("EOF while parsing a value");
      } else {
        return r.invalid_type("unit");
      }
      if (!r.end_enum_object()) return false;
      r.leave();
      return true;
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    return r.fail_at_next("expected value");
  }
  static bool read(TreeReader& r, const Value& v, E& out) {
    const Value* unit = nullptr;
    const std::string* name = v.as_string();
    if (!name) {
      const Object* members = v.as_object();
      if (!members) return r.invalid_type(v, "string or map");
      if (members->size() != 1) return r.fail("invalid value: map, expected map with a single key");
      name = &members->front().key;
      unit = &members->front().value;
    }
    const int i = find(*name);
    if (i < 0) return r.fail(unknown(*name));
    if (unit && !unit->is_null()) return r.invalid_type(*unit, "unit");
    out = static_cast<E>(i);
    return true;
  }
  static void write(Writer& w, E value) { w.string(names[static_cast<std::size_t>(value)]); }
  static std::size_t size_hint(E value, int, bool) { return names[static_cast<std::size_t>(value)].size() + 2; }
};

// ---------------------------------------------------------------------------------------------
// Records: an object (any key order, unknown keys skipped, repeated keys refused, required keys
// checked in declaration order at the end) or, unless json_object_only, the array of the fields
// in declaration order.

template <DeclaredRecord R>
struct Codec<R> {
  using Fields = decltype(R::json_fields());
  static constexpr std::size_t count = std::tuple_size_v<Fields>;
  static_assert(count <= 64, "fields are tracked in one 64-bit mask");
  static constexpr bool array_form = !requires { R::json_object_only; };

  template <std::size_t I>
  static constexpr auto field() {
    return std::get<I>(R::json_fields());
  }
  template <std::size_t... I>
  static constexpr auto make_keys(std::index_sequence<I...>) {
    return std::array<std::string_view, count>{field<I>().key...};
  }
  template <std::size_t... I>
  static constexpr auto make_presences(std::index_sequence<I...>) {
    return std::array<Presence, count>{field<I>().presence...};
  }
  static constexpr auto keys = make_keys(std::make_index_sequence<count>{});
  static constexpr auto presences = make_presences(std::make_index_sequence<count>{});

  template <std::size_t I>
  static bool read_field_text(TextReader& r, R& out) {
    constexpr auto f = field<I>();
    return Codec<typename decltype(f)::value_type>::read(r, out.*(f.member));
  }
  template <std::size_t I>
  static bool read_field_tree(TreeReader& r, const Value& v, R& out) {
    constexpr auto f = field<I>();
    return Codec<typename decltype(f)::value_type>::read(r, v, out.*(f.member));
  }
  template <std::size_t I>
  static void set_default(R& out) {
    constexpr auto f = field<I>();
    if constexpr (f.presence == Presence::defaulted) out.*(f.member) = f.make_default();
  }
  using TextFn = bool (*)(TextReader&, R&);
  using TreeFn = bool (*)(TreeReader&, const Value&, R&);
  using DefaultFn = void (*)(R&);
  template <std::size_t... I>
  static constexpr auto make_text_fns(std::index_sequence<I...>) {
    return std::array<TextFn, count>{&read_field_text<I>...};
  }
  template <std::size_t... I>
  static constexpr auto make_tree_fns(std::index_sequence<I...>) {
    return std::array<TreeFn, count>{&read_field_tree<I>...};
  }
  template <std::size_t... I>
  static constexpr auto make_default_fns(std::index_sequence<I...>) {
    return std::array<DefaultFn, count>{&set_default<I>...};
  }
  static constexpr auto text_fns = make_text_fns(std::make_index_sequence<count>{});
  static constexpr auto tree_fns = make_tree_fns(std::make_index_sequence<count>{});
  static constexpr auto default_fns = make_default_fns(std::make_index_sequence<count>{});

  static int find_key(std::string_view key) {
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i].size() == key.size() && std::memcmp(keys[i].data(), key.data(), key.size()) == 0) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  static std::string missing(std::size_t i) { return "missing field `" + std::string(keys[i]) + "`"; }
  static std::string duplicate(std::size_t i) { return "duplicate field `" + std::string(keys[i]) + "`"; }
  static std::string invalid_length(std::size_t i) {
    return "invalid length " + std::to_string(i) + ", expected " + std::string(R::json_name) + " with " +
           std::to_string(count) + (count == 1 ? " element" : " elements");
  }
  // After an object: the first required field not seen, else the defaults applied.
  static int complete(std::uint64_t seen, R& out) {
    for (std::size_t i = 0; i < count; ++i) {
      if ((seen >> i) & 1) continue;
      if (presences[i] == Presence::required) return static_cast<int>(i);
      if (presences[i] == Presence::defaulted) default_fns[i](out);
    }
    return -1;
  }

  static bool read(TextReader& r, R& out) {
    const int c = r.peek();
    if (c == '{') {
      std::uint64_t seen = 0;
      const bool read = r.read_object([&](std::string_view key) {
        const int i = find_key(key);
        if (i < 0) return r.expect_colon() && r.skip_value();
        if ((seen >> i) & 1) return r.fail_at_last(duplicate(static_cast<std::size_t>(i)));
        seen |= std::uint64_t{1} << i;
        return r.expect_colon() && text_fns[static_cast<std::size_t>(i)](r, out);
      });
      if (!read) return false;
      const int absent = complete(seen, out);
      if (absent >= 0) return r.fail_at_last(missing(static_cast<std::size_t>(absent)));
      return true;
    }
    if (array_form && c == '[') {
      if (!r.enter()) return false;
      r.advance();
      bool first = true;
      for (std::size_t i = 0; i < count; ++i) {
        bool has_element = false;
        if (!r.next_element(first, has_element)) return false;
        if (!has_element) {
          r.advance();  // the closing bracket
          for (std::size_t j = i; j < count; ++j) {
            if (presences[j] != Presence::defaulted) return r.fail_at_last(invalid_length(j));
            default_fns[j](out);
          }
          r.leave();
          return true;
        }
        if (!text_fns[i](r, out)) return false;
      }
      if (!r.end_fixed_array()) return false;
      r.leave();
      return true;
    }
    if (c < 0) return r.fail_at_next("EOF while parsing a value");
    return r.invalid_type(R::json_name);
  }

  static bool read(TreeReader& r, const Value& v, R& out) {
    if (const Object* members = v.as_object()) {
      std::uint64_t seen = 0;
      for (const Member& m : *members) {
        const int i = find_key(m.key);
        if (i < 0) continue;
        if ((seen >> i) & 1) return r.fail(duplicate(static_cast<std::size_t>(i)));
        seen |= std::uint64_t{1} << i;
        if (!tree_fns[static_cast<std::size_t>(i)](r, m.value, out)) return false;
      }
      const int absent = complete(seen, out);
      if (absent >= 0) return r.fail(missing(static_cast<std::size_t>(absent)));
      return true;
    }
    if constexpr (array_form) {
      if (const Array* elements = v.as_array()) {
        for (std::size_t i = 0; i < count; ++i) {
          if (i < elements->size()) {
            if (!tree_fns[i](r, (*elements)[i], out)) return false;
          } else if (presences[i] == Presence::defaulted) {
            default_fns[i](out);
          } else {
            return r.fail(invalid_length(i));
          }
        }
        if (elements->size() > count) {
          const std::string n = std::to_string(elements->size());
          if (r.buffered()) {
            return r.fail("invalid length " + n + ", expected " + std::to_string(count) +
                          (count == 1 ? " element in sequence" : " elements in sequence"));
          }
          return r.fail("invalid length " + n + ", expected fewer elements in array");
        }
        return true;
      }
    }
    return r.invalid_type(v, R::json_name);
  }

  template <std::size_t I>
  static void write_field(Writer& w, const R& record, bool& any) {
    constexpr auto f = field<I>();
    const auto& value = record.*(f.member);
    if constexpr (f.presence == Presence::optional) {
      if (!value) return;
    }
    if (any) w.raw(',');
    any = true;
    if (w.pretty()) w.line(w.depth() + 1);
    w.key(f.key);
    w.deeper();
    Codec<typename decltype(f)::value_type>::write(w, value);
    w.shallower();
  }
  template <std::size_t... I>
  static void write_fields(Writer& w, const R& record, bool& any, std::index_sequence<I...>) {
    (write_field<I>(w, record, any), ...);
  }
  static void write(Writer& w, const R& record) {
    w.raw('{');
    bool any = false;
    write_fields(w, record, any, std::make_index_sequence<count>{});
    if (any && w.pretty()) w.line(w.depth());
    w.raw('}');
  }
  template <std::size_t... I>
  static std::size_t fields_hint(const R& record, int depth, bool pretty, std::index_sequence<I...>) {
    const std::size_t per_field = 4 + (pretty ? 2 + static_cast<std::size_t>(depth + 1) * 2 : 0);
    return ((field<I>().key.size() + per_field +
             Codec<typename decltype(field<I>())::value_type>::size_hint(record.*(field<I>().member), depth + 1,
                                                                        pretty)) +
            ... + 0);
  }
  static std::size_t size_hint(const R& record, int depth, bool pretty) {
    return 2 + (pretty ? 1 + static_cast<std::size_t>(depth) * 2 : 0) +
           fields_hint(record, depth, pretty, std::make_index_sequence<count>{});
  }
};

}  // namespace tkm::json

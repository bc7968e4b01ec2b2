#pragma once
// tkm::json::Value: an already parsed JSON value.
//
// Objects hold each key once, members in ascending byte-wise order of their keys; parsing keeps the
// last occurrence of a repeated key. This is the form in which command arguments arrive and in
// which the overlay's CONFIG_UPDATE payload is held and written.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tkm::json {

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;  // sorted by key (byte-wise), keys unique

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

  // Constructors are explicit so that text never converts to a Value by accident.
  Value() noexcept;
  explicit Value(std::nullptr_t) noexcept;
  explicit Value(bool b) noexcept;
  explicit Value(std::uint64_t n) noexcept;
  // Non-negative signed values are held as unsigned, as the parser does.
  explicit Value(std::int64_t n) noexcept;
  explicit Value(int n) noexcept;
  explicit Value(unsigned n) noexcept;
  explicit Value(double d) noexcept;
  explicit Value(std::string s);
  explicit Value(std::string_view s);
  explicit Value(const char* s);
  explicit Value(Array a);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  // Sorts the members by key and keeps the last of repeated keys.
  static Value object(Object members);

  // Parses one JSON text; errors carry " at line {l} column {c}".
  static Result<Value> parse(std::string_view text);

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }
  bool is_number() const noexcept {
    return kind() == Kind::unsigned_integer || kind() == Kind::signed_integer || kind() == Kind::floating;
  }

  // Each accessor returns nullptr when the value is of another kind.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&data_); }
  const std::uint64_t* as_unsigned() const noexcept { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_signed() const noexcept { return std::get_if<std::int64_t>(&data_); }
  const double* as_double() const noexcept { return std::get_if<double>(&data_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
  Array* as_array() noexcept { return std::get_if<Array>(&data_); }
  Object* as_object() noexcept { return std::get_if<Object>(&data_); }

  // Member of an object by exact key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const noexcept;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class ValueBuilder;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : data_(b) {}
inline Value::Value(std::uint64_t n) noexcept : data_(n) {}
inline Value::Value(std::int64_t n) noexcept {
  if (n >= 0) {
    data_.emplace<std::uint64_t>(static_cast<std::uint64_t>(n));
  } else {
    data_.emplace<std::int64_t>(n);
  }
}
inline Value::Value(int n) noexcept : Value(static_cast<std::int64_t>(n)) {}
inline Value::Value(unsigned n) noexcept : data_(static_cast<std::uint64_t>(n)) {}
inline Value::Value(double d) noexcept : data_(d) {}
inline Value::Value(std::string s) : data_(std::in_place_type<std::string>, std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::in_place_type<std::string>, s) {}
inline Value::Value(const char* s) : data_(std::in_place_type<std::string>, s) {}
inline Value::Value(Array a) : data_(std::in_place_type<Array>, std::move(a)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Compact JSON text of a value (object members in their held order).
std::string to_json(const Value& value);

}  // namespace tkm::json

#pragma once
// Scanning JSON text once, without a tree. Used by the generated record readers (json/codec.hpp).
//
// Error positions: a syntax error is reported at the byte where it was found; an error found after a
// value, key or container was consumed (invalid type or value, missing or duplicate field, invalid
// length) is reported at the last byte consumed (for example the closing brace of an object that
// lacks a required key). Columns count bytes from 1; at the end of the text the column is that of
// the last byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tkm::json {

class Value;

struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The maximum nesting of arrays and objects; one more level fails with "recursion limit exceeded".
inline constexpr int max_nesting = 127;

class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skipped values are then checked as a parse checks them (UTF-8 and escapes of strings, the
  // range of numbers), not for their syntax alone: a text this reader takes is one that
  // Value::parse takes too.
  void check_skipped_values() noexcept { check_skipped_ = true; }

  // Next byte after whitespace (space, tab, line feed, carriage return), not consumed; -1 at the end.
  int peek() noexcept {
    while (p_ < end_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  void advance() noexcept { ++p_; }

  // One more level of nesting; at the cursor's '[' or '{'.
  bool enter() {
    if (++depth_ > max_nesting) return fail_at_next("recursion limit exceeded");
    return true;
  }
  void leave() noexcept { --depth_; }

  // After '"': reads and unescapes a string (validating UTF-8) into out.
  bool read_string_body(std::string& out);
  // After '"': a key, viewed in place when it has no escapes (valid until the next key).
  bool read_key(std::string_view& key);
  // At '-' or a digit.
  bool read_number(Number& number);
  // After the first letter of null/true/false.
  bool read_ident(std::string_view rest);
  // Skips one well-formed value of any kind.
  bool skip_value();
  // Describes the value at the cursor for "invalid type: {found}, expected {expected}" (consuming a
  // scalar); also fails with the syntax error met on the way. Always returns false.
  bool invalid_type(std::string_view expected);
  // Before a member's value: whitespace, then ':'.
  bool expect_colon();
  // At '{': reads the whole object, calling on_member(key) for each member with the cursor after
  // its key (the colon and the value are on_member's to read). Returns false as soon as on_member
  // does; the key is valid until the next one.
  template <class OnMember>
  bool read_object(OnMember&& on_member) {
    if (!enter()) return false;
    advance();
    bool first = true;
    for (;;) {
      bool has_key = false;
      if (!next_key(first, has_key)) return false;
      if (!has_key) break;
      std::string_view key;
      if (!read_key(key) || !on_member(key)) return false;
    }
    advance();
    leave();
    return true;
  }
  // At '[': reads the whole array, calling on_element() with the cursor at each element.
  template <class OnElement>
  bool read_array(OnElement&& on_element) {
    if (!enter()) return false;
    advance();
    bool first = true;
    for (;;) {
      bool has_element = false;
      if (!next_element(first, has_element)) return false;
      if (!has_element) break;
      if (!on_element()) return false;
    }
    advance();
    leave();
    return true;
  }
  // In an array after '[': true with has_element when an element follows (not consumed), true
  // without it at ']' (not consumed). For arrays of a fixed form; read_array reads the others.
  bool next_element(bool& first, bool& has_element);
  // After the last element an array form may hold: ']' or an error for what follows.
  bool end_fixed_array();
  // After '{' form enumeration's null: the closing brace.
  bool end_enum_object();
  // After the whole value: only whitespace may follow.
  bool finish();

  bool fail_at_next(std::string message);  // position: the byte at the cursor
  bool fail_at_last(std::string message);  // position: the last byte consumed

  // The error message with " at line {l} column {c}".
  std::string error_text() const;

 private:
  // In an object after '{': true with has_key when a key follows (its '"' consumed), true without
  // has_key at '}' (not consumed).
  bool next_key(bool& first, bool& has_key);
  bool read_escape(std::string& out);
  bool read_hex4(std::uint16_t& value);
  bool skip_string();  // after '"', by check_skipped_
  bool skip_string_body();
  bool skip_escape();
  bool skip_number();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool check_skipped_ = false;
  bool failed_ = false;
  std::size_t error_at_ = 0;
  std::string message_;
  std::string scratch_;
};

// Parses a value at the cursor; keep_order keeps object members in document order with repeated
// keys (buffered content) instead of sorting them and keeping the last.
bool parse_value(TextReader& reader, Value& out, bool keep_order);

// Texts of the reader's messages.
std::string format_float(double value);  // shortest round-trip digits, ".0" on whole values
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
std::string describe(const Value& value);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);
std::string invalid_value_integer(const Number& number, std::string_view type);

}  // namespace tkm::json

#include "json/text_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.hpp"
#include "json/scan.hpp"
#include "json/value.hpp"

namespace tkm::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view control_character_message =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

bool TextReader::fail_at_next(std::string message) {
  if (!failed_) {
    failed_ = true;
    const auto index = static_cast<std::size_t>(p_ - begin_);
    const auto size = static_cast<std::size_t>(end_ - begin_);
    error_at_ = index + 1 < size ? index + 1 : size;
    message_ = std::move(message);
  }
  return false;
}

bool TextReader::fail_at_last(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_at_ = static_cast<std::size_t>(p_ - begin_);
    message_ = std::move(message);
  }
  return false;
}

std::string TextReader::error_text() const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (const char* q = begin_; q < begin_ + error_at_;) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(begin_ + error_at_ - q));
    if (!nl) break;
    ++line;
    q = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(q - begin_);
  }
  return message_ + " at line " + std::to_string(line) + " column " + std::to_string(error_at_ - line_start);
}

bool TextReader::read_string_body(std::string& out) {
  out.clear();
  const char* start = p_;
  for (;;) {
    const char* q = scan::find_string_special(p_, end_);
    if (q == end_) {
      p_ = end_;
      return fail_at_last("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"') {
      out.append(start, q);
      p_ = q + 1;
      return true;
    }
    if (c == '\\') {
      out.append(start, q);
      p_ = q + 1;
      if (!read_escape(out)) return false;
      start = p_;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(q, end_);
      if (n == 0) {
        p_ = q + 1;
        return fail_at_last("invalid unicode code point");
      }
      p_ = q + n;
      continue;
    }
    p_ = q + 1;
    return fail_at_last(std::string(control_character_message));
  }
}

bool TextReader::read_key(std::string_view& key) {
  const char* start = p_;
  const char* q = scan::find_string_special(p_, end_);
  if (q < end_ && *q == '"') {
    key = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
    return true;
  }
  if (!read_string_body(scratch_)) return false;
  key = scratch_;
  return true;
}

bool TextReader::read_hex4(std::uint16_t& value) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_at_last("EOF while parsing a string");
  }
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(*p_);
    ++p_;
    if (h < 0) return fail_at_last("invalid escape");
    value = static_cast<std::uint16_t>(value * 16 + h);
  }
  return true;
}

bool TextReader::read_escape(std::string& out) {
  if (p_ == end_) return fail_at_last("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_at_last("invalid escape");
  }
  std::uint16_t n1 = 0;
  if (!read_hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_at_last("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (p_ == end_) return fail_at_last("EOF while parsing a string");
  if (*p_ != '\\') return fail_at_last("unexpected end of hex escape");
  ++p_;
  if (p_ == end_) return fail_at_last("EOF while parsing a string");
  if (*p_ != 'u') return fail_at_last("unexpected end of hex escape");
  ++p_;
  std::uint16_t n2 = 0;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at_last("lone leading surrogate in hex escape");
  append_utf8(out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextReader::skip_escape() {
  if (p_ == end_) return fail_at_last("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      std::uint16_t ignored = 0;
      return read_hex4(ignored);
    }
    default: return fail_at_last("invalid escape");
  }
}

bool TextReader::skip_string() { return check_skipped_ ? read_string_body(scratch_) : skip_string_body(); }

// A skipped string is only checked for its syntax; its content is dropped.
bool TextReader::skip_string_body() {
  for (;;) {
    const char* q = scan::find_escape_needed(p_, end_);
    if (q == end_) {
      p_ = end_;
      return fail_at_last("EOF while parsing a string");
    }
    if (*q == '"') {
      p_ = q + 1;
      return true;
    }
    if (*q == '\\') {
      p_ = q + 1;
      if (!skip_escape()) return false;
      continue;
    }
    p_ = q;
    return fail_at_last(std::string(control_character_message));
  }
}

bool TextReader::read_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (p_ == end_) return fail_at_last("EOF while parsing a value");
    if (*p_++ != expected) return fail_at_last("expected ident");
  }
  return true;
}

bool TextReader::read_number(Number& number) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_) return fail_at_last("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_at_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    return fail_at_last("invalid number");
  }
  bool is_float = overflow;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_at_next("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_at_next("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_at_last("EOF while parsing a value");
    if (!is_digit(*p_++)) return fail_at_last("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      number.kind = Number::Kind::unsigned_integer;
      number.u = significand;
      return true;
    }
    // As a signed value -significand when that fits, else as a floating-point value.
    const auto negated = static_cast<std::int64_t>(0 - significand);
    if (negated >= 0) {
      number.kind = Number::Kind::floating;
      number.f = -static_cast<double>(significand);
    } else {
      number.kind = Number::Kind::signed_integer;
      number.i = negated;
    }
    return true;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(start, p_, value);
  if (ec == std::errc::result_out_of_range) {
    // Either too small (read as zero) or too large: the power of ten of the first non-zero digit tells.
    const char* q = start + (negative ? 1 : 0);
    long long exponent10 = 0;
    long long first_nonzero = 0;
    bool found = false;
    long long position = 0;  // digits before the point count up from 0
    const char* digits_end = q;
    while (digits_end < p_ && is_digit(*digits_end)) ++digits_end;
    const long long integer_digits = digits_end - q;
    for (const char* d = q; d < p_ && *d != 'e' && *d != 'E'; ++d) {
      if (*d == '.') continue;
      if (*d != '0' && !found) {
        found = true;
        first_nonzero = integer_digits - 1 - position;
      }
      ++position;
    }
    const char* e = q;
    while (e < p_ && *e != 'e' && *e != 'E') ++e;
    if (e < p_) {
      ++e;
      bool exponent_negative = false;
      if (*e == '+' || *e == '-') exponent_negative = *e++ == '-';
      for (; e < p_; ++e) {
        if (exponent10 < 100000000) exponent10 = exponent10 * 10 + (*e - '0');
      }
      if (exponent_negative) exponent10 = -exponent10;
    }
    if (found && first_nonzero + exponent10 > 0) return fail_at_last("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != p_ || std::isinf(value)) {
    return fail_at_last("number out of range");
  }
  number.kind = Number::Kind::floating;
  number.f = value;
  return true;
}

bool TextReader::skip_number() {
  if (*p_ == '-') ++p_;
  const char first = p_ < end_ ? *p_ : '\0';
  if (p_ < end_) ++p_;
  if (first == '0') {
    if (p_ < end_ && is_digit(*p_)) return fail_at_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail_at_last("invalid number");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (!(p_ < end_ && is_digit(*p_))) return fail_at_next("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const char next = p_ < end_ ? *p_ : '\0';
    if (p_ < end_) ++p_;
    if (!is_digit(next)) return fail_at_last("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

bool TextReader::skip_value() {
  // Iterative: the open containers are kept in a fixed stack bounded by the nesting limit.
  char frames[max_nesting + 1];
  int top = 0;
  for (;;) {
    char frame = 0;
    bool accept_comma = false;
    const int c = peek();
    switch (c) {
      case -1: return fail_at_next("EOF while parsing a value");
      case 'n': advance(); if (!read_ident("ull")) return false; break;
      case 't': advance(); if (!read_ident("rue")) return false; break;
      case 'f': advance(); if (!read_ident("alse")) return false; break;
      case '"': advance(); if (!skip_string()) return false; break;
      case '[':
      case '{':
        if (!enter()) return false;
        advance();
        frames[top++] = static_cast<char>(c);
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          Number checked;
          if (!(check_skipped_ ? read_number(checked) : skip_number())) return false;
          break;
        }
        return fail_at_next("expected value");
    }
    if (frame == 0) {
      if (top == 0) return true;
      frame = frames[top - 1];
      accept_comma = true;
    }
    for (;;) {
      const int d = peek();
      if (d == ',' && accept_comma) {
        advance();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        advance();
        leave();
        if (--top == 0) return true;
        frame = frames[top - 1];
        accept_comma = true;
        continue;
      }
      if (d < 0) return fail_at_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) return fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      const int k = peek();
      if (k == '"') {
        advance();
      } else if (k < 0) {
        return fail_at_next("EOF while parsing a value");
      } else {
        return fail_at_next("key must be a string");
      }
      if (!skip_string() || !expect_colon()) return false;
    }
  }
}

bool TextReader::invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case 'n': advance(); if (!read_ident("ull")) return false; found = "null"; break;
    case 't': advance(); if (!read_ident("rue")) return false; found = "boolean `true`"; break;
    case 'f': advance(); if (!read_ident("alse")) return false; found = "boolean `false`"; break;
    case '"':
      advance();
      if (!read_string_body(scratch_)) return false;
      found = describe_string(scratch_);
      break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number number;
        if (!read_number(number)) return false;
        found = describe_number(number);
        break;
      }
      return fail_at_next("expected value");
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_at_last(std::move(message));
}

bool TextReader::expect_colon() {
  const int c = peek();
  if (c == ':') {
    advance();
    return true;
  }
  return fail_at_next(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool TextReader::next_key(bool& first, bool& has_key) {
  int c = peek();
  has_key = false;
  if (c == '}') return true;
  if (c == ',' && !first) {
    advance();
    c = peek();
  } else if (c < 0) {
    return fail_at_next("EOF while parsing an object");
  } else if (!first) {
    return fail_at_next("expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    advance();
    has_key = true;
    return true;
  }
  if (c == '}') return fail_at_next("trailing comma");
  if (c < 0) return fail_at_next("EOF while parsing a value");
  return fail_at_next("key must be a string");
}

bool TextReader::next_element(bool& first, bool& has_element) {
  int c = peek();
  has_element = false;
  if (c == ']') return true;
  if (c == ',' && !first) {
    advance();
    c = peek();
  } else if (c < 0) {
    return fail_at_next("EOF while parsing a list");
  } else if (!first) {
    return fail_at_next("expected `,` or `]`");
  }
  first = false;
  if (c == ']') return fail_at_next("trailing comma");
  if (c < 0) return fail_at_next("EOF while parsing a value");
  has_element = true;
  return true;
}

bool TextReader::end_fixed_array() {
  const int c = peek();
  if (c == ']') {
    advance();
    return true;
  }
  if (c == ',') {
    advance();
    return fail_at_next(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_at_next(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

bool TextReader::end_enum_object() {
  const int c = peek();
  if (c == '}') {
    advance();
    return true;
  }
  return fail_at_last(c < 0 ? "EOF while parsing an object" : "expected value");
}

bool TextReader::finish() {
  if (peek() >= 0) return fail_at_next("trailing characters");
  return true;
}

}  // namespace tkm::json

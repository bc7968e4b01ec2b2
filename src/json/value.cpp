/*
 * Turns JSON text into Value trees, writes trees back as compact text, and words the values quoted
 * in error messages. Value::parse runs parse_value over a TextReader, recursing through the
 * reader's array and object callbacks, then calls finish to reject trailing text. Parsed objects
 * are either sorted and freed of repeated keys, or kept in document order when the caller asks for
 * that; lookup and writing accept both forms. A failure unwinds the recursion as false while the
 * reader holds the message.
 */
#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/codec.hpp"
#include "json/text_reader.hpp"
#include "json/writer.hpp"

namespace tkm::json {

// Value befriends this class, so it can store members without the sorting Value::object does.
// Whoever calls it directly accepts repeated and unordered keys.
class ValueBuilder {
 public:
  // An object whose members stay in the given order (buffered content).
  static Value unsorted_object(Object members) {
    Value v;
    v.data_.emplace<Object>(std::move(members));
    return v;
  }
};

namespace {

// Sorts by key and keeps the last of repeated keys (stable sort keeps their document order).
void sort_members(Object& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  // Compacts in place, with out as the next slot to fill. Members b:1, a:2, b:3 sort to a:2, b:1,
  // b:3; b:1 is skipped, b:3 moves into its slot, and the tail is erased.
  auto out = members.begin();
  for (auto it = members.begin(); it != members.end(); ++it) {
    auto next = std::next(it);
    if (next != members.end() && next->key == it->key) continue;  // a later one wins
    // Until a key is dropped, out equals it, and moving a member onto itself could lose its
    // contents.
    if (out != it) *out = std::move(*it);
    ++out;
  }
  members.erase(out, members.end());
}

}  // namespace

void write_value(Writer& w, const Value& v) {
  // The accessors return null for another kind, so each dereference below relies on its case label
  // matching the accessor.
  switch (v.kind()) {
    case Value::Kind::null: w.null(); break;
    case Value::Kind::boolean: w.boolean(*v.as_bool()); break;
    case Value::Kind::unsigned_integer: w.unsigned_integer(*v.as_unsigned()); break;
    case Value::Kind::signed_integer: w.signed_integer(*v.as_signed()); break;
    case Value::Kind::floating: w.floating(*v.as_double()); break;
    case Value::Kind::string: w.string(*v.as_string()); break;
    case Value::Kind::array: {
      w.raw('[');
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) w.raw(',');
        first = false;
        write_value(w, e);
      }
      w.raw(']');
      break;
    }
    case Value::Kind::object: {
      w.raw('{');
      bool first = true;
      for (const Member& m : *v.as_object()) {
        if (!first) w.raw(',');
        first = false;
        w.string(m.key);
        w.raw(':');
        write_value(w, m.value);
      }
      w.raw('}');
      break;
    }
  }
}

// Rebuilds the tree from the leaves up, passing each object through Value::object, so buffered
// content ends with sorted, unique keys at every depth. The input is left unchanged.
Value normalized(const Value& v) {
  if (const Array* elements = v.as_array()) {
    Array copy;
    copy.reserve(elements->size());
    for (const Value& e : *elements) copy.push_back(normalized(e));
    return Value(std::move(copy));
  }
  if (const Object* members = v.as_object()) {
    Object copy;
    copy.reserve(members->size());
    for (const Member& m : *members) copy.push_back(Member{m.key, normalized(m.value)});
    return Value::object(std::move(copy));
  }
  return v;
}

Value Value::object(Object members) {
  sort_members(members);
  return ValueBuilder::unsorted_object(std::move(members));
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* members = as_object();
  if (!members) return nullptr;
  // Scans all members instead of searching by order, because buffered members may be unsorted. The
  // result points into this value and lasts only as long as its members stay in place.
  const Value* found = nullptr;
  for (const Member& m : *members) {
    if (m.key == key) found = &m.value;  // last occurrence, for buffered content
  }
  return found;
}

// Compares kind as well as content, so integer 1 differs from floating 1.0. Member order counts
// too: two buffered objects with the same members in another order are unequal.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

std::string to_json(const Value& value) {
  std::string out;
  Writer w(out, false);
  write_value(w, value);
  return out;
}

// Recursive descent, bounded by the reader's nesting limit.
bool parse_value(TextReader& r, Value& out, bool keep_order) {
  const int c = r.peek();
  switch (c) {
    case -1: return r.fail_at_next("EOF while parsing a value");
    // For the three literals out is assigned before the rest of the word is checked, so its
    // content means something only when the result is true.
    case 'n': r.advance(); out = Value(); return r.read_ident("ull");
    case 't': r.advance(); out = Value(true); return r.read_ident("rue");
    case 'f': r.advance(); out = Value(false); return r.read_ident("alse");
    case '"': {
      r.advance();
      std::string s;
      if (!r.read_string_body(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case '[': {
      Array elements;
      const bool read = r.read_array([&] {
        // The slot is added first and filled in place. The reference to it stays valid because
        // nested calls grow their own local vectors, not this one.
        elements.emplace_back();
        return parse_value(r, elements.back(), keep_order);
      });
      if (!read) return false;
      out = Value(std::move(elements));
      return true;
    }
    case '{': {
      Object members;
      const bool read = r.read_object([&](std::string_view key) {
        // The key is copied before the value is read: the view lasts only until the reader's next
        // key, which a nested object would already read.
        members.push_back(Member{std::string(key), Value()});
        return r.expect_colon() && parse_value(r, members.back().value, keep_order);
      });
      if (!read) return false;
      out = keep_order ? ValueBuilder::unsorted_object(std::move(members)) : Value::object(std::move(members));
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!r.read_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::unsigned_integer: out = Value(n.u); break;
          // This constructor stores a non-negative number as unsigned, so the signed kind in a
          // Value always means a negative number.
          case Number::Kind::signed_integer: out = Value(n.i); break;
          case Number::Kind::floating: out = Value(n.f); break;
        }
        return true;
      }
      return r.fail_at_next("expected value");
  }
}

Result<Value> Value::parse(std::string_view text) {
  TextReader r(text);
  Value v;
  if (!parse_value(r, v, false) || !r.finish()) return failure(r.error_text());
  return v;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as the same value, spelled in plain decimal notation
  // (never with an exponent), with ".0" on whole values: 1.5, 7.0, 18446744073709552000.0, 0.0000001.
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that round-trip. For a double that is
  // at most 24 characters in this form, so the buffer is large enough.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  // stoi takes the sign and leading zeros, so "+01" gives 1 and "-07" gives -7.
  const int exponent = std::stoi(std::string(sci.substr(e_at + 1)));
  std::string text;
  // The sign is set aside so that only digits are counted below; negative zero still comes out as
  // -0.0.
  if (!mantissa.empty() && mantissa.front() == '-') {
    text += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    // All digits lie before the point: 1200 arrives as 1.2e+03, so digits 12 get 3 - 1 = 2 zeros,
    // then ".0".
    text += digits;
    text.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    text += ".0";
  } else if (exponent >= 0) {
    // The point falls inside the digits: 12.34 is 1.234e+01, so the first 1 + 1 digits precede it.
    text += digits.substr(0, static_cast<std::size_t>(exponent + 1));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    // The value is below one: 1e-07 gets 7 - 1 = 6 zeros after the point, then its digit.
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
  }
  return text;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_integer: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating: break;
  }
  return "floating point `" + format_float(n.f) + "`";
}

std::string describe_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  auto escape_code_point = [&](unsigned cp) {
    out += "\\u{";
    // Callers pass values below 0xA0, so two hex digits suffice, and a leading zero is dropped:
    // 0x1B prints as 1b, 0x07 as 7.
    if (cp >= 0x10) out += hex[cp >> 4];
    out += hex[cp & 0xF];
    out += '}';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // Here continue moves on to the next byte of the text, while break in the default case leads
      // to the checks after the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    // Bytes of other multi-byte characters are copied unchanged: C2 85 becomes an escape, but C2
    // A9 passes through as it is.
    if (c < 0x20 || c == 0x7F) {
      escape_code_point(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C1 control characters U+0080..U+009F, encoded C2 80..C2 9F: the second byte is the code point
      escape_code_point(static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Numbers are worded as in describe_number, so a mismatch reads alike for parsed values and for
// text. Arrays and objects are named by kind alone, without their content.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::unsigned_integer: return "integer `" + std::to_string(*v.as_unsigned()) + "`";
    case Value::Kind::signed_integer: return "integer `" + std::to_string(*v.as_signed()) + "`";
    case Value::Kind::floating: return "floating point `" + format_float(*v.as_double()) + "`";
    case Value::Kind::string: return describe_string(*v.as_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "null";
}

// names is read only below count, so it may be null when count is 0.
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string message = "unknown variant `";
  message += name;
  message += "`, expected ";
  if (count == 0) {
    message += "there are no variants";
  } else if (count == 1) {
    message += "`" + std::string(names[0]) + "`";
  } else if (count == 2) {
    message += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(names[i]) + "`";
    }
  }
  return message;
}

// A number 300 with type u8 gives: invalid value: integer `300`, expected u8.
std::string invalid_value_integer(const Number& n, std::string_view type) {
  std::string message = "invalid value: ";
  message += describe_number(n);
  message += ", expected ";
  message += type;
  return message;
}

}  // namespace tkm::json

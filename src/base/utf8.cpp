/*
 * Holds the parts of the UTF-8 handling that need no inlining: measuring broken sequences,
 * decoding, encoding and whole-text passes. The passes step through the bytes with
 * utf8_sequence_length, and a result of 0 marks a broken position. There utf8_lossy asks
 * invalid_length how far to skip, while is_valid_utf8 stops at once.
 */
#include "base/utf8.hpp"

namespace tkm {

namespace utf8_detail {

std::size_t invalid_length(std::string_view text, std::size_t i) {
  // The maximal subpart: the lead byte and the continuation bytes that still fit its
  // sequence (Unicode's "substitution of maximal subparts").
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t length;
  // These bounds apply to the second byte alone; later bytes may span 80 to BF. The narrowed cases
  // below match the overlong, surrogate and range checks of utf8_sequence_length.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 to FF can start no sequence and is skipped alone.
    return 1;
  }
  std::size_t k = 1;
  // For E2 82 41 the 82 fits and the 41 does not, so the result is 2 and the "A" is kept as text.
  // For E0 80 the 80 is below A0, so the result is 1.
  for (; k < length && i + k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
  }
  return k;
}

// Checks nothing: `length` must be the nonzero result of utf8_sequence_length at `p`. E2 82 AC
// starts as 0x2, becomes 0x82, then 0x20AC.
char32_t decode(const char* p, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
  return cp;
}

}  // namespace utf8_detail

// Picks the shortest form by range: 0x20AC is below 0x10000 and gives E2 82 AC. Surrogates are not
// checked for and would be written as three bytes that is_valid_utf8 refuses.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Exact for valid input; a replacement takes three bytes, so broken input may still make the
  // string grow.
  out.reserve(bytes.size());
  const char* end = bytes.data() + bytes.size();
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = utf8_sequence_length(bytes.data() + i, end);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // At least 1, so the loop advances even on broken input.
      i += utf8_detail::invalid_length(bytes, i);
    }
  }
  return out;
}

// Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
  const char* end = bytes.data() + bytes.size();
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = utf8_sequence_length(bytes.data() + i, end);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tkm

// UTF-8: validation, lossy conversion, one code point at a time, and encoding.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tkm {

// Length of the well-formed UTF-8 sequence starting at `p` (p < end), or 0 when the bytes
// there start no well-formed sequence (overlong forms, surrogates and code points beyond
// U+10FFFF are not well-formed). An ASCII byte gives 1.
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i) { return p + i < end && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Calls `visit(code_point)` for each code point of `text`, read as UTF-8 with each maximal
// invalid subsequence taken as one U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool is_valid_utf8(std::string_view bytes);

namespace utf8_detail {
// Length of the maximal invalid subpart at `i` (at least 1), for a position where
// utf8_sequence_length gave 0.
std::size_t invalid_length(std::string_view text, std::size_t i);
char32_t decode(const char* p, std::size_t length);
}  // namespace utf8_detail

template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  const char* end = text.data() + text.size();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = utf8_sequence_length(text.data() + i, end);
    if (length > 0) {
      visit(utf8_detail::decode(text.data() + i, length));
      i += length;
    } else {
      visit(char32_t{0xFFFD});
      i += utf8_detail::invalid_length(text, i);
    }
  }
}

}  // namespace tkm

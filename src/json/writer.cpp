/*
 * Appends JSON tokens to the string that Writer refers to, and prepares such a string for large
 * texts. The value methods add no commas, indentation or nesting, so the caller supplies those
 * around them. Numbers are formatted in a stack buffer first, while strings are copied in runs
 * between escapes.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <sys/mman.h>

#include "json/scan.hpp"

namespace tkm::json {

void reserve_output(std::string& out, std::size_t size) {
  out.reserve(size);
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (out.capacity() < 4 * huge_page) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  // Rounds the start up and the end down to 2 MiB boundaries, so the advice stays inside this
  // buffer: a start of 0x300010 gives 0x400000.
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + out.capacity()) & ~(huge_page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
}

void Writer::string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* q = scan::find_escape_needed(p, end);
    out_.append(p, q);
    if (q == end) break;
    const char c = *q;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
        out_.append(escaped, 6);
      }
    }
    p = q + 1;
  }
  out_ += '"';
}

void Writer::unsigned_integer(std::uint64_t value) {
  // The longest 64-bit value has 20 digits. to_chars writes no terminator, so result.ptr marks the
  // end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::signed_integer(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::floating(double value) {
  if (!std::isfinite(value)) {  // JSON has no spelling for these
    null();
    return;
  }
  // Shortest text that reads back as the same double; ".0" keeps whole values floating-point.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out_.append(text);
  // 5.0 is formatted as "5" and becomes "5.0"; "1e+30" already has an exponent and stays.
  if (text.find_first_of(".e") == std::string_view::npos) out_.append(".0");
}

}  // namespace tkm::json

#pragma once
// Fast byte scans for strings: 16 bytes per step with SSE2, byte by byte elsewhere.

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tkm::json::scan {

#if defined(__SSE2__)
// The vector part of a scan: hits(q) marks the wanted bytes among the 16 at q. Returns the first
// wanted byte, or where fewer than 16 bytes are left for the byte-by-byte tail.
template <class Hits>
inline const char* find_in_blocks(const char* p, const char* end, Hits hits) noexcept {
  // Long runs (base64 pictures) go 64 bytes per step.
  while (end - p >= 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(hits(p), hits(p + 16)), _mm_or_si128(hits(p + 32), hits(p + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    p += 64;
  }
  while (end - p >= 16) {
    const int mask = _mm_movemask_epi8(hits(p));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  return p;
}
#endif

// First byte in [p, end) that is '"', '\\', a control character (< 0x20) or non-ASCII (>= 0x80).
inline const char* find_string_special(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  p = find_in_blocks(p, end, [&](const char* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Signed comparison: bytes >= 0x80 are negative, so "< 0x20" also catches them.
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmplt_epi8(v, space));
  });
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// First byte in [p, end) that is '"', '\\' or a control character (< 0x20).
inline const char* find_escape_needed(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i max_control = _mm_set1_epi8(0x1F);
  p = find_in_blocks(p, end, [&](const char* q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Unsigned "v <= 0x1F" is "min(v, 0x1F) == v".
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, max_control), v);
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
  });
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

}  // namespace tkm::json::scan

/*
 * Turns bytes into padded Base64 text and back, refusing text the encoder would not have produced.
 * Encoding appends to a string, three bytes at a time. Decoding looks symbols up in a table built
 * from the same alphabet, takes whole groups of four up to a final block, and handles padding and
 * leftover bits only there.
 */
#include "base/base64.hpp"

#include <array>

namespace tkm {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// "=" keeps kInvalid too, so a pad before the final block is reported as an invalid byte.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

// Without the cast, a char above 127 could become a negative index.
std::uint8_t morsel_of(char c) { return kDecode[static_cast<unsigned char>(c)]; }

Failure invalid_byte(std::size_t offset, char c) {
  return failure("Invalid byte " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                 std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + base64_encoded_size(bytes.size()));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Bytes 77, 97, 110 give 0x4D616E, split into 19, 22, 5, 46: "TWFu". The value stays under 24
    // bits, so the first symbol needs no mask.
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kPad;
  }
}

// The checks run in a fixed order so that a text with several faults always gets the same
// report: the length first, then every symbol before the final block of up to eight in
// order, then the final block with its padding, then the unused bits of the last symbol.
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  const std::size_t len = text.size();
  // One symbol over carries six bits, too few for a byte. A foreign last character is named
  // instead: "TWFu" plus a newline gives byte 10, offset 4.
  if (len % 4 == 1) {
    const char last = text.back();
    if (last != kPad && morsel_of(last) == kInvalid) return invalid_byte(len - 1, last);
    return failure("Encoded text cannot have a 6-bit remainder.");
  }
  std::vector<std::uint8_t> out;
  if (len == 0) return out;
  out.reserve(len / 4 * 3 + 2);

  // The final block holds one to eight characters: length 8 starts it at 0, length 12 at 8. An
  // empty text must have returned by now, or len - 1 would wrap.
  const std::size_t tail_start = (len - 1) / 8 * 8;
  for (std::size_t i = 0; i < tail_start; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t m = morsel_of(text[i + k]);
      if (m == kInvalid) return invalid_byte(i + k, text[i + k]);
      v = (v << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  std::uint64_t bits = 0;
  std::size_t morsels = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t i = 0; tail_start + i < len; ++i) {
    const char c = text[tail_start + i];
    if (c == kPad) {
      // Padding may only stand in the third or fourth place of a group of four.
      if (i % 4 < 2) return invalid_byte(tail_start + (padding > 0 ? first_padding : i), c);
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    // A symbol after padding is blamed on the first pad: "TQ=A" reports byte 61, offset 2.
    if (padding > 0) return invalid_byte(tail_start + first_padding, kPad);
    const std::uint8_t m = morsel_of(c);
    if (m == kInvalid) return invalid_byte(tail_start + i, c);
    last_symbol = c;
    // Symbols fill the word from its top bit down: the first shifts by 58, the eighth by 16.
    bits |= static_cast<std::uint64_t>(m) << (64 - (morsels + 1) * 6);
    ++morsels;
  }
  // Missing padding ends here: "TWE" has three symbols and no pad.
  if ((padding + morsels) % 4 != 0) return failure("Invalid padding");

  std::size_t used_bits = 0;
  switch (morsels) {
    case 0: used_bits = 0; break;
    case 2: used_bits = 8; break;
    case 3: used_bits = 16; break;
    case 4: used_bits = 24; break;
    case 6: used_bits = 32; break;
    case 7: used_bits = 40; break;
    case 8: used_bits = 48; break;
    default: return failure("Invalid padding");  // unreachable after the checks above
  }
  // Bits below the last whole byte must be zero. "TQ==" gives 77; "TR==" would give the same byte,
  // but its leftover bits are 0001, so symbol 82 at offset 1 is refused.
  const std::uint64_t unused_mask = used_bits == 0 ? ~0ull : (~0ull >> used_bits);
  if ((bits & unused_mask) != 0) {
    return failure("Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                   ", offset " + std::to_string(tail_start + morsels - 1) + ".");
  }
  for (std::size_t b = 0; b < used_bits / 8; ++b) {
    out.push_back(static_cast<std::uint8_t>(bits >> (56 - 8 * b)));
  }
  return out;
}

}  // namespace tkm

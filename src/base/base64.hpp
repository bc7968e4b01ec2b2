#pragma once
// Standard-alphabet Base64 (RFC 4648): padded encoder, strict decoder.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tkm {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to `out`, growing it once: a caller that reserves the whole answer
// first holds no second copy of the encoded text.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
constexpr std::size_t base64_encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Accepts only alphabet characters with canonical "=" padding; refuses white space and
// a last symbol carrying bits no byte takes. Error texts:
//   "Encoded text cannot have a 6-bit remainder.", "Invalid byte B, offset P.",
//   "Invalid last symbol B, offset P.", "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace tkm

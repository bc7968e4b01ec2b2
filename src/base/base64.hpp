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

// Accepts only alphabet characters with canonical "=" padding; refuses white space and
// a last symbol carrying bits no byte takes. Error texts:
//   "Encoded text cannot have a 6-bit remainder.", "Invalid byte B, offset P.",
//   "Invalid last symbol B, offset P.", "Invalid padding".
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace tkm

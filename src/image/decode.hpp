#pragma once
// Decodes a picture held in memory, its format recognised from its leading bytes.

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "image/pixels.hpp"

namespace tkm::image {

// Fails with "Failed to load image: " + the reason, or, when the header names a size
// beyond the limits' width or height, with "Image dimensions too large: WxH (max: ...)" (and
// beyond their pixel count, "Image too large: ..."), those two of kind ErrorKind::too_large.
// With a `sink` that accepts them, decoders hand rows over one at a time and the result then
// carries the size and layout without pixels.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {},
                                  RowSink* sink = nullptr);

// Any supported picture converted to 8-bit RGBA (grey spread to RGB, missing alpha opaque,
// 16-bit samples narrowed, floating-point samples clamped to 0..1). Errors as decode_image.
Result<RgbaImage> decode_image_rgba(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {});

// The error for a picture beyond the side limits: "Image dimensions too large: WxH (max: MWxMH)".
std::string dimensions_too_large(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits);

}  // namespace tkm::image

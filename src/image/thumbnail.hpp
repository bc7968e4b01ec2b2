#pragma once
// A picture decoded and shrunk into a square box in one pass: decoders that can hand rows over
// feed the Lanczos3 shrinker directly (a JPEG reduced in its DCT first), so a large picture is
// never held whole; the others are shrunk once decoded.

#include <cstdint>
#include <span>
#include <vector>

#include "image/pixels.hpp"
#include "image/resize.hpp"
#include "base/result.hpp"

namespace tkm::image {

struct Thumbnail {
  Size size;                          // fit_into_box of the picture's size
  PixelLayout layout = PixelLayout::Rgb8;  // the picture's decoded layout
  std::size_t channels = 0;           // 1 (grey) or 3 (colour, alpha dropped unblended); 0: not 8-bit
  std::vector<std::uint8_t> pixels;   // packed; empty when the layout is not 8-bit
};

// Errors as decode_image. A picture whose samples are not 8-bit is still decoded to the end, so
// that a broken one fails as such, but its rows are dropped as they come.
Result<Thumbnail> decode_into_box(std::span<const std::uint8_t> bytes, std::uint32_t box, const DecodeLimits& limits);

}  // namespace tkm::image

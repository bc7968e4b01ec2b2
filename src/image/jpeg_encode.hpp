#pragma once
// Baseline JFIF JPEG encoding with the standard tables and no chroma subsampling.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace tkm::image {

// `channels` 1 (grey) or 3 (RGB), 8-bit samples, rows packed. Quality 1..100 on the IJG scale.
Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height, int channels, int quality);

}  // namespace tkm::image

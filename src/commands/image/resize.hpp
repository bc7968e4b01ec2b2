#pragma once
// Fitting a picture into a box and the separable Lanczos3 resampler.

#include <cstdint>
#include <span>
#include <vector>

namespace tkm::image {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size a width x height picture gets in a box x box square: kept when it fits, otherwise
// scaled into the square keeping its proportions (single-precision box, rounding halves away
// from zero, at least 1 pixel each way).
Size fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Lanczos3 kernel: sinc(x) * sinc(x / 3) inside |x| < 3, 0 beyond.
float lanczos3(float x);

// Resamples packed 8-bit pixels of `channels` samples each to `to`; vertical pass first,
// float arithmetic, results rounded and clamped to 0..255.
std::vector<std::uint8_t> resize_lanczos3(std::span<const std::uint8_t> pixels, Size from, std::size_t channels,
                                          Size to);

}  // namespace tkm::image

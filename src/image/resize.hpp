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

// The same resampling fed one input row at a time, top to bottom, so that a decoder can hand
// over rows as it produces them. Input rows hold `in_channels` 8-bit samples a pixel; the
// first `out_channels` of them are kept (grey+alpha to grey, RGBA to RGB).
class Lanczos3Shrinker {
 public:
  Lanczos3Shrinker(Size from, std::size_t in_channels, std::size_t out_channels, Size to);
  void push_row(const std::uint8_t* row);
  bool complete() const { return rows_in_ == from_.height; }
  // The packed result; call once, after the last row.
  std::vector<std::uint8_t> take_result() { return std::move(out_); }

  struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `max_count` per output sample
    std::uint32_t max_count = 0;
  };

 private:
  void finish_output_row(std::uint32_t y);

  Size from_, to_;
  std::size_t in_channels_, out_channels_;
  Taps vertical_, horizontal_;
  std::vector<float> row_;                   // the current input row as floats
  std::vector<std::vector<float>> sums_;     // one per output row whose window is open
  std::vector<std::vector<float>> spare_;
  std::uint32_t rows_in_ = 0;
  std::uint32_t first_open_ = 0, next_to_open_ = 0;
  std::vector<std::uint8_t> out_;
};

}  // namespace tkm::image

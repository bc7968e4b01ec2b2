/*
 * Computes a target size inside a square box and resamples packed 8-bit pixels with a Lanczos3
 * filter. Each axis gets its own table from make_taps, giving for every output sample the input
 * samples it draws on and their weights. For each output row, accumulate_row sums weighted input
 * rows into one float row, which horizontal_row then filters across and turns into bytes. Staying
 * in float between the two passes means a sample is rounded only once.
 */
#include "commands/image/resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tkm::image {

// The box sides are truncated first, and the smaller of the two resulting ratios then scales both
// sides, so the longer side can end just short of the box. For 1000 x 333 in a box of 100,
// truncation gives 100 x 33, the ratio is 33/333, and the answer is 99 x 33.
Size fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width <= box && height <= box) return {width, height};
  const float scale = static_cast<float>(box) / static_cast<float>(std::max(width, height));
  const auto box_width = static_cast<std::uint32_t>(static_cast<float>(width) * scale);
  const auto box_height = static_cast<std::uint32_t>(static_cast<float>(height) * scale);
  const double ratio = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  const auto fit = [ratio](std::uint32_t side) {
    // A side of 0 would make make_taps divide by zero, hence the minimum of 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * ratio)));
  };
  return {fit(width), fit(height)};
}

float lanczos3(float x) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const float ax = std::fabs(x);
  if (ax >= 3.0f) return 0.0f;
  // At the centre the formula below would be 0/0; its limit there is 1.
  if (ax < 1e-8f) return 1.0f;
  const float px = kPi * x;
  const float px3 = px / 3.0f;
  return (std::sin(px) / px) * (std::sin(px3) / px3);
}

namespace {

// The taps of one output sample: `count` input samples from `first` with their weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  // Weights of output sample i start at i * max_count; slots past its count stay 0.
  std::vector<float> weights;  // `max_count` per output sample
  std::uint32_t max_count = 0;
};

// Shrinking widens the kernel by the ratio so that every input sample still contributes; enlarging
// keeps the plain radius of 3. From 800 to 200 the ratio is 4 and the radius 12; output 0 is
// centred on 2.0, spans -10 to 14, and is cut to the 14 samples from 0. Both sizes must be at
// least 1.
Taps make_taps(std::uint32_t from, std::uint32_t to) {
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float stretch = std::max(ratio, 1.0f);
  const float support = 3.0f * stretch;
  Taps taps;
  taps.max_count = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 2;
  taps.first.resize(to);
  taps.count.resize(to);
  taps.weights.assign(static_cast<std::size_t>(to) * taps.max_count, 0.0f);
  for (std::uint32_t out = 0; out < to; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    // Cuts the span to the input and leaves at least one sample in it.
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, from - 1);
    const std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, from);
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(right - left, taps.max_count));
    float* w = &taps.weights[static_cast<std::size_t>(out) * taps.max_count];
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < n; ++k) {
      const float sample_centre = static_cast<float>(left + k) + 0.5f;
      w[k] = lanczos3((sample_centre - centre) / stretch);
      sum += w[k];
    }
    // Scaling the weights to a sum of 1 keeps a flat area at its own value, also at the borders
    // where part of the kernel is cut off.
    if (sum != 0.0f) {
      for (std::uint32_t k = 0; k < n; ++k) w[k] /= sum;
    }
    taps.first[out] = static_cast<std::uint32_t>(left);
    taps.count[out] = n;
  }
  return taps;
}

// acc[i] += weight * row[i]: the hot loop of the vertical pass, built for AVX2 as well and
// picked at run time on machines that have it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2,fma", "default")))
#endif
void accumulate_row(float* __restrict acc, const std::uint8_t* __restrict row, std::size_t n, float weight) {
  for (std::size_t i = 0; i < n; ++i) acc[i] += weight * static_cast<float>(row[i]);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2,fma", "default")))
#endif
void horizontal_row(const float* __restrict in, std::uint8_t* __restrict out, std::size_t channels,
                    std::uint32_t to, const std::uint32_t* first, const std::uint32_t* count, const float* weights,
                    std::uint32_t max_count) {
  for (std::uint32_t x = 0; x < to; ++x) {
    const float* w = weights + static_cast<std::size_t>(x) * max_count;
    const float* src = in + static_cast<std::size_t>(first[x]) * channels;
    for (std::size_t c = 0; c < channels; ++c) {
      float sum = 0.0f;
      for (std::uint32_t k = 0; k < count[x]; ++k) sum += w[k] * src[k * channels + c];
      // The kernel has negative lobes, so a sharp edge can push the sum below 0 or above 255; it
      // must be clamped before the cast, which is undefined for values out of range.
      const float rounded = std::round(sum);
      out[static_cast<std::size_t>(x) * channels + c] = static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
    }
  }
}

}  // namespace

std::vector<std::uint8_t> resize_lanczos3(std::span<const std::uint8_t> pixels, Size from, std::size_t channels,
                                          Size to) {
  const std::size_t row_len = static_cast<std::size_t>(from.width) * channels;
  const Taps vertical = make_taps(from.height, to.height);
  const Taps horizontal = make_taps(from.width, to.width);

  std::vector<float> column_pass(row_len);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(to.width) * to.height * channels);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    // The buffer is reused for each output row and accumulate_row only adds, so it has to start
    // from zero.
    std::fill(column_pass.begin(), column_pass.end(), 0.0f);
    const float* w = &vertical.weights[static_cast<std::size_t>(y) * vertical.max_count];
    for (std::uint32_t k = 0; k < vertical.count[y]; ++k) {
      accumulate_row(column_pass.data(), pixels.data() + (vertical.first[y] + k) * row_len, row_len, w[k]);
    }
    horizontal_row(column_pass.data(), out.data() + static_cast<std::size_t>(y) * to.width * channels, channels,
                   to.width, horizontal.first.data(), horizontal.count.data(), horizontal.weights.data(),
                   horizontal.max_count);
  }
  return out;
}

}  // namespace tkm::image

/*
 * Works out the size a picture gets inside a square box and resamples 8-bit pixels with a Lanczos3
 * filter. make_taps prepares, for each output position, which input samples count and how much;
 * one table serves the rows, another the columns. push_row widens an input row to floats and adds
 * it, weighted, to the output rows whose windows cover it. Once a window has had its last row, its
 * sums are filtered across, rounded and stored. Rows must therefore arrive in order, and
 * take_result comes last.
 */
#include "image/resize.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tkm::image {

Size fit_into_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width <= box && height <= box) return {width, height};
  const float scale = static_cast<float>(box) / static_cast<float>(std::max(width, height));
  // Truncating the box sides can leave the result smaller than the box: 1000x333 in 200 gives
  // 200x66, the smaller ratio is 66/333, and the picture ends up 198x66.
  const auto box_width = static_cast<std::uint32_t>(static_cast<float>(width) * scale);
  const auto box_height = static_cast<std::uint32_t>(static_cast<float>(height) * scale);
  const double ratio = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  const auto fit = [ratio](std::uint32_t side) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(side * ratio)));
  };
  return {fit(width), fit(height)};
}

float lanczos3(float x) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const float ax = std::fabs(x);
  if (ax >= 3.0f) return 0.0f;
  if (ax < 1e-8f) return 1.0f;
  const float px = kPi * x;
  const float px3 = px / 3.0f;
  // Negative between 1 and 2, about -0.135 at 1.5, which is why horizontal_row has to clamp.
  return (std::sin(px) / px) * (std::sin(px3) / px3);
}

namespace {

using Taps = Lanczos3Shrinker::Taps;

// Both sides must be at least 1. When shrinking, the kernel is stretched by the ratio so that no
// input sample is passed over; when enlarging it keeps its reach of 3 each way. From 400 to 200
// the support is 6, and output 10 has its centre at 21 and takes the 12 samples from 15 to 26.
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
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, from - 1);
    // Keeps at least one sample and none past the edge: output 0 of 400 to 200 would span -5 to 7
    // and is cut to samples 0 to 6.
    const std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, from);
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(right - left, taps.max_count));
    float* w = &taps.weights[static_cast<std::size_t>(out) * taps.max_count];
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < n; ++k) {
      const float sample_centre = static_cast<float>(left + k) + 0.5f;
      w[k] = lanczos3((sample_centre - centre) / stretch);
      sum += w[k];
    }
    // Windows cut at an edge lose part of their weight; dividing by the sum keeps a flat area at
    // its own brightness.
    if (sum != 0.0f) {
      for (std::uint32_t k = 0; k < n; ++k) w[k] /= sum;
    }
    taps.first[out] = static_cast<std::uint32_t>(left);
    taps.count[out] = n;
  }
  return taps;
}

// The hot loops, built for AVX2 as well and picked at run time on machines that have it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define TKM_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TKM_VECTOR_CLONES
#endif

TKM_VECTOR_CLONES
void accumulate_row(float* __restrict sum, const float* __restrict row, std::size_t n, float weight) {
  for (std::size_t i = 0; i < n; ++i) sum[i] += weight * row[i];
}

// Out must not exceed In; samples after the first Out of each pixel, such as alpha, are skipped.
template <std::size_t In, std::size_t Out>
void widen_row(const std::uint8_t* __restrict in, float* __restrict out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x)
    for (std::size_t c = 0; c < Out; ++c) out[x * Out + c] = static_cast<float>(in[x * In + c]);
}

// first, count and weights must come from one table made for this input width, since the indexes
// are not checked here. Rounding waits until this point, so the vertical pass loses no precision
// to it.
TKM_VECTOR_CLONES
void horizontal_row(const float* __restrict in, std::uint8_t* __restrict out, std::size_t channels,
                    std::uint32_t to, const std::uint32_t* first, const std::uint32_t* count, const float* weights,
                    std::uint32_t max_count) {
  for (std::uint32_t x = 0; x < to; ++x) {
    const float* w = weights + static_cast<std::size_t>(x) * max_count;
    const float* src = in + static_cast<std::size_t>(first[x]) * channels;
    for (std::size_t c = 0; c < channels; ++c) {
      float sum = 0.0f;
      for (std::uint32_t k = 0; k < count[x]; ++k) sum += w[k] * src[k * channels + c];
      const float rounded = std::round(sum);
      out[static_cast<std::size_t>(x) * channels + c] = static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
    }
  }
}

}  // namespace

Lanczos3Shrinker::Lanczos3Shrinker(Size from, std::size_t in_channels, std::size_t out_channels, Size to)
    : from_(from),
      to_(to),
      in_channels_(in_channels),
      out_channels_(out_channels),
      vertical_(make_taps(from.height, to.height)),
      horizontal_(make_taps(from.width, to.width)),
      row_(static_cast<std::size_t>(from.width) * out_channels),
      out_(static_cast<std::size_t>(to.width) * to.height * out_channels) {}

void Lanczos3Shrinker::push_row(const std::uint8_t* row) {
  // Surplus rows are ignored, so they cannot disturb a finished result.
  if (rows_in_ >= from_.height) return;
  const std::uint32_t r = rows_in_++;
  // Known channel pairs get loops with fixed counts. The key stays unique while out_channels_ is
  // below 8: 4 to 3 gives 35.
  switch (in_channels_ * 8 + out_channels_) {
    case 1 * 8 + 1: widen_row<1, 1>(row, row_.data(), from_.width); break;
    case 2 * 8 + 1: widen_row<2, 1>(row, row_.data(), from_.width); break;
    case 3 * 8 + 3: widen_row<3, 3>(row, row_.data(), from_.width); break;
    case 4 * 8 + 3: widen_row<4, 3>(row, row_.data(), from_.width); break;
    case 4 * 8 + 4: widen_row<4, 4>(row, row_.data(), from_.width); break;
    default:
      for (std::size_t x = 0; x < from_.width; ++x)
        for (std::size_t c = 0; c < out_channels_; ++c) row_[x * out_channels_ + c] = row[x * in_channels_ + c];
  }
  // Open the output rows whose window starts here.
  while (next_to_open_ < to_.height && vertical_.first[next_to_open_] <= r) {
    if (spare_.empty()) {
      sums_.emplace_back(row_.size(), 0.0f);
    } else {
      sums_.push_back(std::move(spare_.back()));
      spare_.pop_back();
      // A reused buffer still holds the sums of an earlier output row.
      std::fill(sums_.back().begin(), sums_.back().end(), 0.0f);
    }
    ++next_to_open_;
  }
  // In blocks, so that a block of the input row stays in the first-level cache while it is
  // added to every open output row.
  constexpr std::size_t kBlock = 2048;
  for (std::size_t start = 0; start < row_.size(); start += kBlock) {
    const std::size_t n = std::min(kBlock, row_.size() - start);
    for (std::uint32_t y = first_open_; y < next_to_open_; ++y) {
      // Cannot wrap below zero, because an output row is opened only once its first input row is
      // reached.
      const std::uint32_t k = r - vertical_.first[y];
      if (k < vertical_.count[y]) {
        accumulate_row(sums_[y - first_open_].data() + start, row_.data() + start, n,
                       vertical_.weights[static_cast<std::size_t>(y) * vertical_.max_count + k]);
      }
    }
  }
  // Close the output rows whose window ends here.
  while (first_open_ < next_to_open_ && vertical_.first[first_open_] + vertical_.count[first_open_] <= r + 1) {
    // Windows end in the order they start, so testing the front row is enough. This call reads
    // sums_.front() and must run before that buffer is moved away; first_open_ then advances with
    // the erase, so that sums_[0] keeps belonging to it.
    finish_output_row(first_open_);
    spare_.push_back(std::move(sums_.front()));
    sums_.erase(sums_.begin());
    ++first_open_;
  }
}

// Takes its sums from the front of sums_, so y has to be first_open_.
void Lanczos3Shrinker::finish_output_row(std::uint32_t y) {
  horizontal_row(sums_.front().data(), out_.data() + static_cast<std::size_t>(y) * to_.width * out_channels_,
                 out_channels_, to_.width, horizontal_.first.data(), horizontal_.count.data(),
                 horizontal_.weights.data(), horizontal_.max_count);
}

std::vector<std::uint8_t> resize_lanczos3(std::span<const std::uint8_t> pixels, Size from, std::size_t channels,
                                          Size to) {
  Lanczos3Shrinker shrinker(from, channels, channels, to);
  const std::size_t row_len = static_cast<std::size_t>(from.width) * channels;
  for (std::uint32_t y = 0; y < from.height; ++y) shrinker.push_row(pixels.data() + y * row_len);
  return shrinker.take_result();
}

}  // namespace tkm::image

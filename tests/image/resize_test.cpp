/*
 * Checks the box-fitting arithmetic against a table and the Lanczos3 resizer against a slow
 * reference. The reference computes normalised weights for each axis, filters vertically into an
 * unrounded intermediate picture, then horizontally, and rounds once at the end. Target sizes for
 * the comparison come from fit_into_box, so a change there also changes what the resizer is tested
 * on. Samples are interleaved by channel, with no padding between rows.
 */
#include "image/resize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image_fixtures.hpp"

namespace tkm::image {
namespace {

TEST(FitIntoBox, GivesTheSizesOfTheTable) {
  struct Case { Size from, to; };
  // The short side is cut to a whole number and the long side follows from it: 1920x1080 gives
  // 112.5, cut to 112, then 112 * 1920 / 1080 = 199.1, cut to 199. At 10000x49 the short side
  // falls below one (0.98), and 1x1 is expected.
  const Case cases[] = {
      {{200, 200}, {200, 200}},   {{201, 201}, {200, 200}}, {{640, 480}, {200, 150}},
      {{1920, 1080}, {199, 112}}, {{1000, 333}, {198, 66}}, {{333, 1000}, {66, 198}},
      {{10000, 10000}, {200, 200}}, {{10000, 50}, {200, 1}}, {{10000, 49}, {1, 1}},
      {{1, 1}, {1, 1}},           {{200, 1}, {200, 1}},     {{201, 1}, {1, 1}},
      {{4000, 3000}, {200, 150}}, {{3000, 4000}, {150, 200}},
  };
  for (const Case& c : cases) {
    const Size got = fit_into_box(c.from.width, c.from.height, 200);
    EXPECT_EQ(got, c.to) << c.from.width << "x" << c.from.height << " -> " << got.width << "x" << got.height;
  }
}

// The same filter in double precision, written plainly: the yardstick for the fast one.
double reference_lanczos3(double x) {
  if (std::fabs(x) >= 3.0) return 0.0;
  // The limit at zero; the formula below would divide zero by zero.
  if (x == 0.0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px * std::sin(px / 3.0) / (px / 3.0);
}

std::vector<std::vector<double>> reference_weights(std::uint32_t from, std::uint32_t to, std::vector<long>& first) {
  const double ratio = static_cast<double>(from) / to;
  // Shrinking widens the filter by the ratio so that it covers every source sample; enlarging
  // keeps its natural width.
  const double stretch = std::max(ratio, 1.0);
  const double support = 3.0 * stretch;
  std::vector<std::vector<double>> all(to);
  first.assign(to, 0);
  for (std::uint32_t out = 0; out < to; ++out) {
    const double centre = (out + 0.5) * ratio;
    // The window is cut at the picture's edges and holds at least one sample. For 640 to 200,
    // output 0 has its centre at 1.6 and support 9.6, so -8 to 11.2 becomes samples 0 to 11.
    const long left = std::clamp<long>(static_cast<long>(std::floor(centre - support)), 0, from - 1);
    const long right = std::clamp<long>(static_cast<long>(std::ceil(centre + support)), left + 1, from);
    double sum = 0;
    for (long i = left; i < right; ++i) {
      all[out].push_back(reference_lanczos3((i + 0.5 - centre) / stretch));
      sum += all[out].back();
    }
    // Makes the weights sum to one, so windows cut at an edge do not darken or brighten the
    // result.
    for (double& w : all[out]) w /= sum;
    first[out] = left;
  }
  return all;
}

std::vector<std::uint8_t> reference_resize(const std::vector<std::uint8_t>& in, Size from, int channels, Size to) {
  std::vector<long> first_y, first_x;
  const auto wy = reference_weights(from.height, to.height, first_y);
  const auto wx = reference_weights(from.width, to.width, first_x);
  std::vector<double> mid(static_cast<std::size_t>(from.width) * to.height * channels, 0.0);
  for (std::uint32_t y = 0; y < to.height; ++y)
    for (std::size_t k = 0; k < wy[y].size(); ++k)
      for (std::size_t i = 0; i < static_cast<std::size_t>(from.width) * channels; ++i)
        mid[y * from.width * channels + i] += wy[y][k] * in[(first_y[y] + k) * from.width * channels + i];
  std::vector<std::uint8_t> out(static_cast<std::size_t>(to.width) * to.height * channels);
  for (std::uint32_t y = 0; y < to.height; ++y)
    for (std::uint32_t x = 0; x < to.width; ++x)
      for (int c = 0; c < channels; ++c) {
        double sum = 0;
        for (std::size_t k = 0; k < wx[x].size(); ++k)
          sum += wx[x][k] * mid[(y * from.width + first_x[x] + k) * channels + c];
        // The filter has negative lobes, so a sum can leave 0 to 255 near sharp edges; it must be
        // clamped before the narrowing cast.
        out[(y * to.width + x) * channels + c] = static_cast<std::uint8_t>(std::clamp(std::round(sum), 0.0, 255.0));
      }
  return out;
}

TEST(ResizeLanczos3, StaysWithinOneLevelOfADoublePrecisionReference) {
  struct Case { Size from; int channels; };
  const Case cases[] = {{{640, 480}, 3}, {{1000, 333}, 1}, {{333, 1000}, 3}, {{1920, 1080}, 3},
                        {{2000, 60}, 1}, {{201, 201}, 3}, {{617, 1301}, 3}};
  for (const Case& c : cases) {
    const Size to = fit_into_box(c.from.width, c.from.height, 200);
    SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " -> " +
                 std::to_string(to.width) + "x" + std::to_string(to.height));
    const auto in = fixtures::pattern(c.from.width, c.from.height, c.channels, c.from.width);
    const auto fast = resize_lanczos3(in, c.from, c.channels, to);
    const auto reference = reference_resize(in, c.from, c.channels, to);
    ASSERT_EQ(fast.size(), reference.size());
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      const int d = std::abs(int{fast[i]} - int{reference[i]});
      worst = std::max(worst, d);
      differing += d != 0;
    }
    EXPECT_LE(worst, 1);
    // For 200x150 with 3 channels, 90000 samples, at most 900 may differ.
    EXPECT_LT(differing, fast.size() / 100 + 1) << "more than 1% of samples off by one";
  }
}

TEST(ResizeLanczos3, KeepsFlatColourFlat) {
  const std::vector<std::uint8_t> flat(1000 * 700 * 3, 77);
  const auto out = resize_lanczos3(flat, {1000, 700}, 3, {200, 140});
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 77; }));
}

}  // namespace
}  // namespace tkm::image

#include "image/thumbnail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/decode.hpp"
#include "image_fixtures.hpp"

namespace tkm::image {
namespace {

namespace fx = fixtures;
using fx::Bytes;

// A JPEG reduced in the DCT, or a WebP scaled by libwebp, before Lanczos3 gives the size of the
// full road and pixels within a few levels of the whole decoded picture shrunk.
TEST(Thumbnail, PicturesReducedWhileDecodingStayCloseToTheFullRoad) {
  struct Case { std::uint32_t w, h; int channels; Size size; bool webp; };
  const Case cases[] = {
      {4000, 3000, 3, {200, 150}, false},  // read at 1/8
      {1600, 1200, 3, {200, 150}, false},  // 1/4
      {1000, 700, 1, {200, 140}, false},   // 1/2
      {3000, 1000, 3, {198, 66}, false},   // the box rounds as the table does
      {2000, 1500, 3, {200, 150}, true},   // scaled to 400 x 300
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.webp ? "WebP " : "JPEG ") + std::to_string(c.w) + "x" + std::to_string(c.h));
    // Smooth content: what a photo's detail looks like from 1/8 of its size.
    Bytes samples(std::size_t{c.w} * c.h * c.channels);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x)
        for (int k = 0; k < c.channels; ++k)
          samples[(std::size_t{y} * c.w + x) * c.channels + k] =
              static_cast<std::uint8_t>((x * 255 / c.w + y * 128 / c.h + k * 60 + (x / 97 + y / 89) % 2 * 40) % 256);
    const Bytes file = c.webp ? fx::webp_lossless(c.w, c.h, c.channels, samples) : fx::jpeg(c.w, c.h, c.channels, samples, 90);
    auto reduced = decode_into_box(file, 200, {});
    ASSERT_TRUE(reduced) << reduced.error();
    EXPECT_EQ(reduced->size, c.size);
    ASSERT_EQ(reduced->channels, std::size_t(c.channels));

    auto whole = decode_image(file);
    ASSERT_TRUE(whole);
    const Bytes full_road = resize_lanczos3(whole->pixels, {c.w, c.h}, c.channels, c.size);
    ASSERT_EQ(reduced->pixels.size(), full_road.size());
    long total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < full_road.size(); ++i) {
      const int d = std::abs(int{reduced->pixels[i]} - int{full_road[i]});
      total += d;
      worst = std::max(worst, d);
    }
    EXPECT_LT(static_cast<double>(total) / full_road.size(), 1.0);
    EXPECT_LT(worst, 24);
  }
}

}  // namespace
}  // namespace tkm::image

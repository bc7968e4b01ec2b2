// Radiance HDR as 32-bit float RGB: stb_image checks the header, the scanlines are read here one
// by one (as stb_image reads them) rather than by stb_image, which takes the whole picture at
// once; run-length coding lets a small file name a large one.
#include <stb_image.h>

#include <climits>
#include <cmath>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

void rgbe_to_float(const std::uint8_t* rgbe, float* rgb) {
  if (rgbe[3] == 0) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return;
  }
  const float scale = std::ldexp(1.0f, rgbe[3] - (128 + 8));
  for (int c = 0; c < 3; ++c) rgb[c] = rgbe[c] * scale;
}

// Past the header lines, the blank line ending them and the resolution line.
std::size_t pixels_start(Bytes bytes) {
  ByteReader in(bytes);
  auto line = [&] {
    std::size_t length = 0;
    while (in.u8() != '\n') ++length;
    return length;
  };
  while (line() != 0) {
  }
  line();
  return in.pos();
}

}  // namespace

DecodedImage decode_hdr(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) fail("the file is too large");
  int w = 0, h = 0, components = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                             &components)) {
    const char* reason = stbi_failure_reason();
    fail(reason ? reason : "corrupt HDR header");
  }
  const auto width = static_cast<std::uint32_t>(w), height = static_cast<std::uint32_t>(h);
  check_size(width, height, PixelLayout::Rgb32F, limits);
  ByteReader in(bytes, pixels_start(bytes));
  // Run-length scanlines (widths 8 to 32767) take at least a 4-byte start and a 2-byte run per
  // 127 samples of each of the four components; others 4 bytes a pixel.
  const bool coded_widths = width >= 8 && width < 32768;
  check_data_present(std::uint64_t{height} * (coded_widths ? 4 + 8 * ((width + 126) / 127) : 4 * std::uint64_t{width}),
                     in.remaining());

  RowWriter out(sink, width, height, PixelLayout::Rgb32F);
  std::vector<std::uint8_t> rgbe(std::size_t{width} * 4);
  // A first scanline without the run-length start makes the whole picture flat RGBE.
  bool flat = !coded_widths;
  if (!flat) {
    const auto start = in.take(4);
    flat = start[0] != 2 || start[1] != 2 || (start[2] & 0x80);
    in.seek(in.pos() - 4);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    if (flat) {
      const auto data = in.take(rgbe.size());
      std::memcpy(rgbe.data(), data.data(), data.size());
    } else {
      const auto start = in.take(4);
      if (start[0] != 2 || start[1] != 2 || (start[2] & 0x80)) fail("a scanline lost its run-length start");
      if ((start[2] << 8 | start[3]) != static_cast<int>(width)) fail("invalid decoded scanline length");
      for (std::size_t component = 0; component < 4; ++component) {
        for (std::size_t x = 0; x < width;) {
          std::size_t count = in.u8();
          const bool run = count > 128;
          if (run) count -= 128;
          if (count == 0 || count > width - x) fail("bad RLE data in HDR");
          if (run) {
            const std::uint8_t value = in.u8();
            for (; count > 0; --count) rgbe[4 * x++ + component] = value;
          } else {
            const auto literal = in.take(count);
            for (std::uint8_t value : literal) rgbe[4 * x++ + component] = value;
          }
        }
      }
    }
    auto* rgb = reinterpret_cast<float*>(out.row());
    for (std::size_t x = 0; x < width; ++x) rgbe_to_float(&rgbe[4 * x], rgb + 3 * x);
    out.commit();
  }
  return out.finish();
}

}  // namespace tkm::image::detail

#pragma once
// Pictures made in memory for the image tests, written with the formats' own libraries
// where one exists, by hand otherwise.

#include <cstdint>
#include <string>
#include <vector>

namespace tkm::image::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A deterministic picture with edges and gradients: `channels` 8-bit samples a pixel.
Bytes pattern(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t seed = 1);

// PNG colour types: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA. Samples as PNG stores them
// (16-bit big-endian). `level`: zlib level.
Bytes png(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, const Bytes& samples,
          int level = 6, const Bytes& palette_rgb = {}, const Bytes& trns = {});
// The same through libpng's Adam7 interlacing.
Bytes png_interlaced(std::uint32_t width, std::uint32_t height, int color_type, const Bytes& samples);
// A PNG of a signature, a header chunk and an empty IDAT: what the decoder reads before the
// pixels, enough for the size checks.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                      bool interlaced = false);
// Adds an ancillary chunk with a wrong checksum right after IHDR (decoders skip it).
Bytes with_damaged_ancillary_chunk(const Bytes& png_file);
Bytes jpeg(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples, int quality = 95);
Bytes jpeg_cmyk(std::uint32_t width, std::uint32_t height, const Bytes& cmyk);
// `interlaced`: the frame's rows stored in the four passes of GIF interlacing.
Bytes gif(std::uint32_t width, std::uint32_t height, const Bytes& indices, const Bytes& palette_rgb,
          int transparent_index = -1, bool second_frame = false, bool interlaced = false);
Bytes webp_lossless(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples);
Bytes tiff(std::uint32_t width, std::uint32_t height, int channels, int bits, const Bytes& native_samples,
           bool tiled = false);
// A classic little-endian TIFF of 8-bit RGB in one strip, written by hand: `compression` 1 (none)
// or 8 (deflate), the strip's bytes as given, `strip_bytes` the length its entry states (the
// bytes given when 0).
Bytes tiff_one_strip(std::uint32_t width, std::uint32_t height, int compression, const Bytes& strip,
                     std::uint32_t strip_bytes = 0);
Bytes openexr(std::uint32_t width, std::uint32_t height, bool alpha);
Bytes hdr(std::uint32_t width, std::uint32_t height);
Bytes bmp(std::uint32_t width, std::uint32_t height, int bits, const Bytes& rgb_or_rgba, bool top_down = false);
Bytes pnm(const std::string& header, const Bytes& payload);
Bytes farbfeld(std::uint32_t width, std::uint32_t height);
Bytes qoi(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples);
Bytes ico_with_png(const Bytes& png_file, std::uint32_t width, std::uint32_t height);
Bytes ico_with_bmp(std::uint32_t width, std::uint32_t height, const Bytes& rgb, const Bytes& transparent_mask);
Bytes dds_dxt1_solid(std::uint32_t width, std::uint32_t height, std::uint16_t rgb565);

std::string base64(const Bytes& bytes);
std::string data_url(const std::string& media_type, const Bytes& bytes);

// What a JPEG answer holds, read from its markers.
struct JpegFacts {
  bool valid = false;
  bool jfif = false;
  bool baseline = false;     // SOF0 and nothing else
  int width = 0, height = 0, components = 0;
  bool all_sampled_1x1 = false;
  std::vector<std::vector<int>> quant_tables;  // natural (zig-zag) order as stored
  std::vector<std::vector<std::uint8_t>> huffman_tables;  // class/id byte followed by counts and values
};
JpegFacts read_jpeg_facts(const Bytes& jpeg);
Bytes jpeg_from_answer(const std::string& answer);  // strips the data-URL prefix and decodes Base64

}  // namespace tkm::image::fixtures

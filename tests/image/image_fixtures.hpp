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
// A PNG of a signature, a header chunk and an IDAT of `idat_bytes` zeros (no valid image data):
// what the decoder reads before the pixels, enough for the size checks.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                      bool interlaced = false, std::size_t idat_bytes = 0);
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
// TIFFs of the kinds libtiff's RGBA reader handles, written by libtiff. Photometric, bits and
// samples as the tags name them; `compression` 8 (deflate) or 7 (JPEG, YCbCr made from RGB rows).
struct TiffForm {
  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = 2, bits = 8, samples = 3, compression = 8;
  std::uint32_t tile_width = 0, tile_height = 0;  // tiled when set, otherwise strips
  std::uint32_t rows_per_strip = 0;               // 0: the whole picture in one strip
  std::vector<std::uint16_t> colour_map;          // palette: red, green then blue, 1 << bits entries each
  std::uint16_t ycbcr_subsampling = 1;            // YCbCr stored by hand (not JPEG): 1 or 2 each way
};
TiffForm tiff_form(std::uint32_t width, std::uint32_t height, std::uint16_t photometric, std::uint16_t bits,
                   std::uint16_t samples);
// The rows as stored (packed, `bits` * `samples` a pixel; RGB rows for JPEG-compressed YCbCr;
// for other YCbCr the rows of blocks, in one strip).
Bytes tiff_written(const TiffForm& form, const Bytes& stored_rows);
// Every strip or tile holds `unit` repeated (a pixel's samples, a palette index, a YCbCr block),
// deflated once and shared by all of them: a few kilobytes for a picture of any size.
Bytes tiff_filled(const TiffForm& form, const Bytes& unit);
// A progressive JPEG of RGB samples, colour not subsampled (4:4:4).
Bytes jpeg_progressive(std::uint32_t width, std::uint32_t height, const Bytes& rgb);
// The file with its frame header naming another size (its scans left as they are).
Bytes with_jpeg_frame_size(Bytes jpeg, std::uint16_t width, std::uint16_t height);
// An animated WebP built chunk by chunk: one frame (lossless, RGBA) at an offset on the canvas.
Bytes webp_animated(std::uint32_t canvas_width, std::uint32_t canvas_height, std::uint32_t x, std::uint32_t y,
                    std::uint32_t frame_width, std::uint32_t frame_height, const Bytes& frame_rgba);
Bytes openexr(std::uint32_t width, std::uint32_t height, bool alpha);
// A tiled OpenEXR of one colour, RGB.
Bytes openexr_tiled(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width, std::uint32_t tile_height);
Bytes hdr(std::uint32_t width, std::uint32_t height);
Bytes bmp(std::uint32_t width, std::uint32_t height, int bits, const Bytes& rgb_or_rgba, bool top_down = false);
Bytes pnm(const std::string& header, const Bytes& payload);
Bytes farbfeld(std::uint32_t width, std::uint32_t height);
Bytes qoi(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples);
Bytes ico_with_png(const Bytes& png_file, std::uint32_t width, std::uint32_t height);
Bytes ico_with_bmp(std::uint32_t width, std::uint32_t height, const Bytes& rgb, const Bytes& transparent_mask);
Bytes dds_dxt1_solid(std::uint32_t width, std::uint32_t height, std::uint16_t rgb565);

// One AV1 key frame of one colour (8-bit 4:2:0, its Y'CbCr samples as given), encoded by libaom,
// as the OBUs an AVIF item holds. `max_width` and `max_height`, when set, are the largest frame
// its sequence header allows (the frame itself keeps its size).
Bytes av1_still(std::uint32_t width, std::uint32_t height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr,
                std::uint32_t max_width = 0, std::uint32_t max_height = 0);
// An AVIF still picture built box by box around an AV1 item: the brands of its "ftyp" box (the
// major one first), the size its "ispe" box declares, and the item's bytes.
struct AvifForm {
  std::vector<std::string> brands{"avif", "mif1", "miaf"};
  std::uint32_t declared_width = 0, declared_height = 0;
  Bytes av1;
};
Bytes avif(const AvifForm& form);
// A red AVIF picture of that size.
Bytes avif_red(std::uint32_t width, std::uint32_t height);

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

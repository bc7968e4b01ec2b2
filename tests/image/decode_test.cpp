/*
 * Drives the image decoder with files built in memory and compares size, layout and pixels with
 * known samples, or with what libtiff and libwebp give for the same bytes. In the table-driven
 * tests a fixture makes a file, decode_image recognises its format and decodes it, and the result
 * is held against the case. The same call can hand rows to a RowSink instead, and then the
 * returned image names the size while its pixels stay empty. Failures are compared by text, in
 * full or by prefix, so the error wording is part of what is tested.
 */
#include "image/decode.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/demux.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "image/sniff.hpp"
#include "image_fixtures.hpp"

namespace tkm::image {
namespace {

namespace fx = fixtures;
using fx::Bytes;

Bytes rgb_to_rgba(const Bytes& rgb) {
  Bytes out;
  for (std::size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return out;
}

// PNG and binary PNM store 16-bit samples high byte first: 1000, which is 0x03E8, becomes 3, 232.
Bytes to_big_endian16(const std::vector<std::uint16_t>& samples) {
  Bytes out;
  for (auto s : samples) out.insert(out.end(), {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)});
  return out;
}

TEST(Sniff, RecognisesFormatsFromLeadingBytesAlone) {
  struct Case { std::string_view bytes; ImageFormat format; };
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded zeros, where a plain literal turned into a view would end at the
  // first one. In the long AVIF rows the compatible brands start at byte 16, and avif, the
  // eleventh, takes bytes 56 to 59: a box size of 0x3c, 60, takes it in, while 0x38, 56, ends just
  // before it.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"sv, ImageFormat::Png},      {"\xff\xd8\xff\xe0"sv, ImageFormat::Jpeg},
      {"GIF87a"sv, ImageFormat::Gif},                  {"GIF89a"sv, ImageFormat::Gif},
      {"RIFF\0\0\0\0WEBPVP8 "sv, ImageFormat::WebP},   {"P6\n"sv, ImageFormat::Pnm},
      {"P7\n"sv, ImageFormat::Pnm},                    {"P8"sv, ImageFormat::Unknown},
      {"II*\0"sv, ImageFormat::Tiff},                  {"MM\0*"sv, ImageFormat::Tiff},
      {"DDS "sv, ImageFormat::Dds},                    {"BM"sv, ImageFormat::Bmp},
      {"\0\0\1\0"sv, ImageFormat::Ico},                {"#?RADIANCE\n"sv, ImageFormat::Hdr},
      {"\x76\x2f\x31\x01"sv, ImageFormat::OpenExr},    {"farbfeld"sv, ImageFormat::Farbfeld},
      {"qoif"sv, ImageFormat::Qoi},                    {"\0\0\0\x1c" "ftypavif"sv, ImageFormat::Avif},
      {"\0\0\2\0"sv, ImageFormat::Cur},
      // AVIF as a compatible brand, after as many others as its "ftyp" box holds; not beyond it.
      {"\0\0\0\x3c" "ftypmif1\0\0\0\0" "mif1miafMA1BMA1Aheicheixmsf1iso8iso9isoaavif"sv, ImageFormat::Avif},
      {"\0\0\0\x38" "ftypmif1\0\0\0\0" "mif1miafMA1BMA1Aheicheixmsf1iso8iso9isoaavif"sv, ImageFormat::Unknown},
      {""sv, ImageFormat::Unknown},                    {"\x89PNG"sv, ImageFormat::Unknown},
      {"RIFF\0\0\0\0WAVE"sv, ImageFormat::Unknown},    {"hello"sv, ImageFormat::Unknown},
  };
  for (const Case& c : cases) {
    const Bytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(sniff_format(bytes), c.format) << format_name(c.format);
  }
}

struct FormatCase {
  std::string name;
  std::function<Bytes()> make;
  std::uint32_t width, height;
  PixelLayout layout;
  Bytes expected;  // exact pixels for lossless formats; empty: not compared
};

// 4 x 4, stored bottom-up: a run, a row end, a delta within a row, a delta two rows down and
// the end of the bitmap before the last row; what no code reaches is black.
Bytes bmp_rle8_4x4() {
  // The pair 2, 1 paints two pixels of index 1, and 0, 0 ends the row. Then 0, 2, 1, 0 moves one
  // right and 2, 2 paints x 1 and 2. Next 0, 2, 0, 2 goes up two rows at x 3, 1, 1 paints there,
  // and 0, 1 ends the bitmap. Index 0 has a dark colour that the expected pixels do not show, so
  // skipped pixels must come out black and not as palette entry 0.
  Bytes codes = {2, 1, 0, 0,               // bottom row: two red
                 0, 2, 1, 0, 2, 2,         // next: one right, two blue
                 0, 2, 0, 2, 1, 1, 0, 1};  // two rows up at x 3: one red; end
  Bytes out = {'B', 'M'};
  auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  // File size: 14 for the file header, 40 for the info header, 12 for three palette entries and 18
  // of codes, 84 in all. The pixel offset written below is the same sum without the codes, 66.
  put32(14 + 40 + 12 + static_cast<std::uint32_t>(codes.size()));
  put32(0);
  put32(14 + 40 + 12);
  for (std::uint32_t v : {40u, 4u, 4u}) put32(v);
  out.insert(out.end(), {1, 0, 8, 0});  // planes, bits
  for (std::uint32_t v : {1u, static_cast<std::uint32_t>(codes.size()), 2835u, 2835u, 3u, 0u}) put32(v);
  out.insert(out.end(), {30, 20, 10, 0, 0, 0, 255, 0, 255, 0, 0, 0});  // BGR0: dark, red, blue
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

TEST(Decode, EveryFormatGivesItsSizeLayoutAndPixels) {
  const Bytes rgb = fx::pattern(5, 3, 3);
  const Bytes rgba = fx::pattern(5, 3, 4, 2);
  const Bytes grey = fx::pattern(5, 3, 1, 3);
  const std::vector<std::uint16_t> wide = {0, 1000, 65535, 300, 40000, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  // L16 pixels come out in the byte order of the machine, so the expected bytes are copied from
  // the integers, while the PNG and PNM files are given them high byte first.
  Bytes wide_native(wide.size() * 2);
  std::memcpy(wide_native.data(), wide.data(), wide_native.size());
  const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  const Bytes indices = {0, 1, 2, 1, 0, 2, 2, 1, 0, 0, 1, 1, 2, 2, 0};
  Bytes palette_rgba, palette_rgb;
  for (auto i : indices) {
    palette_rgb.insert(palette_rgb.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]});
    palette_rgba.insert(palette_rgba.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 255});
  }
  Bytes gif_transparent = palette_rgba;
  // A transparent GIF pixel is expected as four zeros, colour included, and not just as alpha 0.
  for (std::size_t i = 0; i < indices.size(); ++i) if (indices[i] == 2) std::fill_n(gif_transparent.begin() + i * 4, 4, 0);
  // Interlaced: 5 x 11, so that every pass holds rows.
  const Bytes tall_indices = [] {
    // Values stay in 0 to 2, the palette's range. Interlaced rows come as 0 and 8, then 4, then 2,
    // 6 and 10, then the odd ones; with three rows the second pass would be empty.
    Bytes b(5 * 11);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 7 / 3) % 3);
    return b;
  }();
  Bytes tall_rgba;
  for (auto i : tall_indices) tall_rgba.insert(tall_rgba.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 255});
  const Bytes mask = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Bytes ico_rgba = rgb_to_rgba(rgb);
  // In the icon mask a 1 means transparent. It clears the alpha of the first and the last pixel,
  // bytes 3 and 59, and their colours stay.
  ico_rgba[3] = 0;
  ico_rgba[14 * 4 + 3] = 0;

  // JPEG, the float formats and farbfeld list no pixels, so those cases check size, layout and
  // that both ways of decoding agree. Plain PGM with maxval 2 is scaled: 1 becomes 127.5, rounded
  // to 128. In PBM a 1 bit is black, so 0xA0, whose leading bits are 101, gives 0, 255, 0.
  const std::vector<FormatCase> cases = {
      {"png rgb", [&] { return fx::png(5, 3, 2, 8, rgb); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"png rgba", [&] { return fx::png(5, 3, 6, 8, rgba); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"png grey", [&] { return fx::png(5, 3, 0, 8, grey); }, 5, 3, PixelLayout::L8, grey},
      {"png palette", [&] { return fx::png(5, 3, 3, 8, indices, 6, palette); }, 5, 3, PixelLayout::Rgb8, palette_rgb},
      {"png palette tRNS", [&] { return fx::png(5, 3, 3, 8, indices, 6, palette, {255, 255, 255}); }, 5, 3,
       PixelLayout::Rgba8, palette_rgba},
      {"png 16-bit grey", [&] { return fx::png(5, 3, 0, 16, to_big_endian16(wide)); }, 5, 3, PixelLayout::L16,
       wide_native},
      {"jpeg rgb", [&] { return fx::jpeg(5, 3, 3, rgb); }, 5, 3, PixelLayout::Rgb8, {}},
      {"jpeg grey", [&] { return fx::jpeg(5, 3, 1, grey); }, 5, 3, PixelLayout::L8, {}},
      {"gif", [&] { return fx::gif(5, 3, indices, palette); }, 5, 3, PixelLayout::Rgba8, palette_rgba},
      {"gif transparent, animated", [&] { return fx::gif(5, 3, indices, palette, 2, true); }, 5, 3,
       PixelLayout::Rgba8, gif_transparent},
      {"gif interlaced", [&] { return fx::gif(5, 11, tall_indices, palette, -1, false, true); }, 5, 11,
       PixelLayout::Rgba8, tall_rgba},
      {"webp rgb", [&] { return fx::webp_lossless(5, 3, 3, rgb); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"webp rgba", [&] { return fx::webp_lossless(5, 3, 4, rgba); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"tiff rgb", [&] { return fx::tiff(5, 3, 3, 8, rgb); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"tiff rgba", [&] { return fx::tiff(5, 3, 4, 8, rgba); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"tiff grey", [&] { return fx::tiff(5, 3, 1, 8, grey); }, 5, 3, PixelLayout::L8, grey},
      {"tiff rgb tiled", [&] { return fx::tiff(5, 3, 3, 8, rgb, true); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"tiff rgba tiled", [&] { return fx::tiff(5, 3, 4, 8, rgba, true); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"tiff 16-bit grey", [&] { return fx::tiff(5, 3, 1, 16, wide_native); }, 5, 3, PixelLayout::L16, wide_native},
      {"openexr rgb", [] { return fx::openexr(5, 3, false); }, 5, 3, PixelLayout::Rgb32F, {}},
      {"openexr rgba", [] { return fx::openexr(5, 3, true); }, 5, 3, PixelLayout::Rgba32F, {}},
      {"hdr", [] { return fx::hdr(5, 3); }, 5, 3, PixelLayout::Rgb32F, {}},
      {"bmp 24", [&] { return fx::bmp(5, 3, 24, rgb); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"bmp 24 top-down", [&] { return fx::bmp(5, 3, 24, rgb, true); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"bmp 32 alpha", [&] { return fx::bmp(5, 3, 32, rgba); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"bmp rle8 with deltas and an early end", bmp_rle8_4x4, 4, 4, PixelLayout::Rgb8,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    //
        0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0,  //
        255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ppm binary", [&] { return fx::pnm("P6\n# made by a test\n5 3\n255\n", rgb); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"pgm binary", [&] { return fx::pnm("P5 5 3 255\n", grey); }, 5, 3, PixelLayout::L8, grey},
      {"pgm plain maxval 2", [] { return fx::pnm("P2 2 1 2\n1 2\n", {}); }, 2, 1, PixelLayout::L8, {128, 255}},
      {"pbm plain", [] { return fx::pnm("P1\n3 1\n1 0 1\n", {}); }, 3, 1, PixelLayout::L8, {0, 255, 0}},
      {"pbm binary", [] { return fx::pnm("P4 3 1\n", {0xA0}); }, 3, 1, PixelLayout::L8, {0, 255, 0}},
      {"pam rgba", [&] { return fx::pnm("P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", rgba); },
       5, 3, PixelLayout::Rgba8, rgba},
      {"ppm 16-bit", [&] { return fx::pnm("P5 5 3 65535\n", to_big_endian16(wide)); }, 5, 3, PixelLayout::L16,
       wide_native},
      {"farbfeld", [] { return fx::farbfeld(5, 3); }, 5, 3, PixelLayout::Rgba16, {}},
      {"qoi rgb", [&] { return fx::qoi(5, 3, 3, rgb); }, 5, 3, PixelLayout::Rgb8, rgb},
      {"qoi rgba", [&] { return fx::qoi(5, 3, 4, rgba); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"qoi of every chunk kind",
       [] {
         // 0x76 holds 3, 1 and 2, less 2 each: 10, 20, 30 becomes 11, 19, 30. 0xA5 is green 37 -
         // 32 = 5; 0xA6 adds 10 - 8 to it for red and 6 - 8 for blue, giving 18, 24, 33. The first
         // pixel hashes to (10 * 3 + 20 * 5 + 30 * 7 + 255 * 11) % 64 = 9, the slot that 0x09
         // fetches back after the RGBA pixel.
         return Bytes{'q', 'o', 'i', 'f', 0, 0, 0, 6, 0, 0, 0, 1, 4, 0,
                      0xFE, 10, 20, 30,  // RGB
                      0x76,              // DIFF +1 -1 0
                      0xA5, 0xA6,        // LUMA green +5, red +7, blue +3
                      0xFF, 1, 2, 3, 4,  // RGBA
                      0x09,              // INDEX of the first pixel's hash
                      0xC0,              // RUN of one
                      0, 0, 0, 0, 0, 0, 0, 1};
       },
       6, 1, PixelLayout::Rgba8,
       {10, 20, 30, 255, 11, 19, 30, 255, 18, 24, 33, 255, 1, 2, 3, 4, 10, 20, 30, 255, 10, 20, 30, 255}},
      {"ico png", [&] { return fx::ico_with_png(fx::png(5, 3, 6, 8, rgba), 5, 3); }, 5, 3, PixelLayout::Rgba8, rgba},
      {"ico bmp with mask", [&] { return fx::ico_with_bmp(5, 3, rgb, mask); }, 5, 3, PixelLayout::Rgba8, ico_rgba},
      {"dds dxt1", [] { return fx::dds_dxt1_solid(5, 3, 0xF800); }, 5, 3, PixelLayout::Rgba8,
       [] { Bytes b; for (int i = 0; i < 15; ++i) b.insert(b.end(), {255, 0, 0, 255}); return b; }()},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.make();
    auto image = decode_image(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(layout_name(image->layout), layout_name(c.layout));
    EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(c.width) * c.height * bytes_per_pixel(c.layout));
    if (!c.expected.empty()) {
      EXPECT_EQ(image->pixels, c.expected);
    }

    // Handed to a sink, the same rows come one at a time, top to bottom.
    Bytes streamed;
    RowSink sink;
    sink.begin = [&](std::uint32_t w, std::uint32_t h, PixelLayout layout) {
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
      EXPECT_EQ(layout_name(layout), layout_name(c.layout));
      return true;
    };
    // The row is copied at once, so nothing here depends on the pointer staying valid after the
    // call.
    sink.row = [&](const std::uint8_t* row) { streamed.insert(streamed.end(), row, row + c.width * bytes_per_pixel(c.layout)); };
    auto rows = decode_image(file, {}, &sink);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->pixels.empty());
    EXPECT_EQ(streamed, image->pixels);

    // No cut of the file crashes the decoder; cuts inside the header always fail.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, file.size() / 4, file.size() / 2, file.size() - 1}) {
      const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      auto partial = decode_image(part);
      // Longer cuts may still give a picture, as a cut JPEG does, so for them it is enough that
      // the call returns. In a 13-byte file the quarter and half cuts, 3 and 6 bytes, must fail
      // too.
      if (cut < 8) {
        ASSERT_FALSE(partial);
        EXPECT_EQ(partial.error().rfind("Failed to load image: ", 0), 0u) << partial.error();
      }
    }
  }
}

// Plain 8-bit files take the direct road; interlaced files and files with a damaged ancillary
// chunk go through libpng. Every road gives the same pixels.
TEST(Decode, PngRoadsAgree) {
  const std::uint32_t w = 67, h = 41;
  for (int color_type : {0, 2, 4, 6}) {
    SCOPED_TRACE(color_type);
    // Colour types 0, 2, 4 and 6 are grey, RGB, grey with alpha and RGBA, with 1, 3, 2 and 4
    // samples a pixel.
    const int channels = color_type == 0 ? 1 : color_type == 4 ? 2 : color_type == 2 ? 3 : 4;
    const Bytes samples = fx::pattern(w, h, channels, 5);
    for (const Bytes& file : {fx::png(w, h, color_type, 8, samples), fx::png_interlaced(w, h, color_type, samples),
                              fx::with_damaged_ancillary_chunk(fx::png(w, h, color_type, 8, samples))}) {
      auto image = decode_image(file);
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image->pixels, samples);
    }
  }
  // Damage in critical data fails on every road.
  Bytes broken_data = fx::png(w, h, 2, 8, fx::pattern(w, h, 3));
  // The closing IEND chunk takes 12 bytes and the IDAT checksum 4, so 20 from the end lies within
  // the compressed data.
  broken_data[broken_data.size() - 20] ^= 0x55;  // inside IDAT: the chunk checksum no longer matches
  auto image = decode_image(broken_data);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().rfind("Failed to load image: PNG: ", 0), 0u);
}

TEST(Decode, JpegColourSpacesAndDamage) {
  // Inverted (Adobe) CMYK: full "cyan" and "black" values make red.
  Bytes cmyk;
  // Inverted CMYK turns to RGB by multiplying with black: red is 255 * 255 / 255 = 255, green and
  // blue are 0 * 255 / 255 = 0. The bounds of 245 and 10 below leave room for JPEG loss.
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  auto red = decode_image(fx::jpeg_cmyk(16, 8, cmyk));
  ASSERT_TRUE(red) << red.error();
  EXPECT_EQ(layout_name(red->layout), "Rgb8");
  EXPECT_GT(red->pixels[0], 245);
  EXPECT_LT(red->pixels[1], 10);
  EXPECT_LT(red->pixels[2], 10);

  // A file cut short still gives a whole picture (libjpeg fills the rest), as viewers show it.
  const Bytes full = fx::jpeg(64, 64, 3, fx::pattern(64, 64, 3));
  // decode_image has to let a cut JPEG through, while square_chosen_picture has to refuse one, as
  // its own test demands, so the two must stay different here.
  auto cut = decode_image(Bytes(full.begin(), full.begin() + full.size() / 2));
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->width, 64u);

  // Damage in the headers fails.
  Bytes bad_header = full;
  // The first two bytes stay, and byte 2 is 0xFF in a JPEG anyway, so the file is still recognised
  // as JPEG and the error carries that name.
  for (std::size_t i = 2; i < 40; ++i) bad_header[i] = 0xFF;
  auto bad = decode_image(bad_header);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Failed to load image: JPEG: ", 0), 0u) << bad.error();
}

// A sink asking for a least size gets JPEG rows reduced in the DCT by the largest of 1/2, 1/4
// and 1/8 that keeps both sides at or above it; the result still names the picture's size.
TEST(Decode, JpegRowsReducedNoFurtherThanTheSinkAsks) {
  struct Case { std::uint32_t w, h; RowsSize least; std::uint32_t rows_w, rows_h; };
  // 4000x3000 by 1/8 is 500x375, still at least 400x300. 1599 / 4 is 399.75 and rounds up to 400,
  // which will do, but 1592 / 4 is 398, so 1/2 is used. 640 / 2 is 320, already too small. 800x64
  // by 1/4 would be 200x16, so it stops at 1/2.
  const Case cases[] = {
      {4000, 3000, {400, 300}, 500, 375},   // 1/8
      {1600, 1200, {400, 300}, 400, 300},   // 1/4 lands exactly on it
      {1599, 1200, {400, 300}, 400, 300},   // a partial block rounds up
      {1592, 1200, {400, 300}, 796, 600},   // 1/4 would give 398 wide
      {640, 480, {400, 300}, 640, 480},     // no reduction reaches it
      {800, 64, {400, 32}, 400, 32},        // each side on its own
      {3000, 4000, {300, 400}, 375, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes jpeg = fx::jpeg(c.w, c.h, 1, Bytes(std::size_t{c.w} * c.h, 90));
    std::uint32_t rows_w = 0, rows_h = 0, rows = 0;
    RowSink sink;
    sink.least_size = [&](std::uint32_t w, std::uint32_t h) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      return c.least;
    };
    sink.begin = [&](std::uint32_t w, std::uint32_t h, PixelLayout) {
      rows_w = w;
      rows_h = h;
      return true;
    };
    sink.row = [&](const std::uint8_t* row) {
      ++rows;
      // Reads the last pixel by the width that begin stored, so begin has to come before the first
      // row.
      EXPECT_EQ(row[rows_w - 1], 90);
    };
    auto image = decode_image(jpeg, {}, &sink);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(rows_w, c.rows_w);
    EXPECT_EQ(rows_h, c.rows_h);
    EXPECT_EQ(rows, c.rows_h);
    EXPECT_EQ(image->width, c.w);
    EXPECT_EQ(image->height, c.h);
    EXPECT_TRUE(image->pixels.empty());
  }
}

TEST(Decode, RefusesUnknownAndBrokenContentWithLoadErrors) {
  struct Case { std::string name; Bytes bytes; std::string error_start; };
  const Bytes png = fx::png(5, 3, 2, 8, fx::pattern(5, 3, 3));
  const Bytes farbfeld = fx::farbfeld(4, 4);
  Bytes bad_crc = png;
  // The signature takes 8 bytes, the chunk length and type 8 and the IHDR data 13, so its checksum
  // is bytes 29 to 32. Flipping byte 30 leaves the header values as they were, and just the check
  // disagrees.
  bad_crc[30] ^= 0xFF;  // inside IHDR
  // The first two are turned down because no format is recognised, so their error names none; the
  // others are recognised, and their error names the format that failed. The DDS case spoils the
  // first letter of the compression code at byte 84.
  const Case cases[] = {
      {"empty", {}, "Failed to load image: The image format could not be determined"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "Failed to load image: The image format could not be determined"},
      {"avif header alone", {0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0}, "Failed to load image: AVIF: "},
      {"png with a broken header checksum", bad_crc, "Failed to load image: PNG: "},
      {"truncated png", Bytes(png.begin(), png.end() - 20), "Failed to load image: PNG: "},
      {"pnm sample above maxval", fx::pnm("P2 1 1 10\n11\n", {}), "Failed to load image: PNM: "},
      {"pnm without size", fx::pnm("P6\n", {}), "Failed to load image: PNM: "},
      {"farbfeld cut short", Bytes(farbfeld.begin(), farbfeld.end() - 1), "Failed to load image: farbfeld: "},
      {"zero-sized farbfeld", fx::farbfeld(0, 0), "Failed to load image: farbfeld: "},
      {"dds uncompressed", [] { Bytes b = fx::dds_dxt1_solid(4, 4, 0); b[84] = 'X'; return b; }(), "Failed to load image: DDS: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().substr(0, c.error_start.size()), c.error_start) << image.error();
  }
}

// libtiff's own words, after the routine that said them; a codec's empty detail is finished.
TEST(Decode, TiffErrorsGiveLibtiffsText) {
  const Bytes rgb(16 * 4 * 3, 77);
  Bytes deflated(compressBound(rgb.size()));
  uLongf size = deflated.size();
  ASSERT_EQ(compress(deflated.data(), &size, rgb.data(), rgb.size()), Z_OK);
  deflated.resize(size);
  Bytes damaged = deflated;
  // The data itself still inflates in full, so the failure shows at scanline 3, the last of the
  // four rows.
  damaged[size - 1] ^= 0xFF;  // the Adler-32 check

  struct Case { std::string name; Bytes file; std::string error; };
  // Compression 8 is deflate and 1 is none. Two bytes are just the zlib header, and the error then
  // has no detail from zlib to give. The last file claims 192 bytes, 16 * 4 * 3, and holds none;
  // 4294967295 is -1 as an unsigned 32-bit number. The texts are matched in full, so they depend
  // on the wording of the libtiff in use.
  const Case cases[] = {
      {"deflate data cut short", fx::tiff_one_strip(16, 4, 8, Bytes(deflated.begin(), deflated.begin() + 2)),
       "Failed to load image: TIFF: ZIPDecode: ZLib error: no detail given, at row 0 (the data is cut short or "
       "damaged)"},
      {"deflate check failing", fx::tiff_one_strip(16, 4, 8, damaged),
       "Failed to load image: TIFF: ZIPDecode: Decoding error at scanline 3, incorrect data check"},
      {"strip beyond the file", fx::tiff_one_strip(16, 4, 1, {}, 16 * 4 * 3),
       "Failed to load image: TIFF: TIFFFillStrip: Read error at scanline 4294967295; got 0 bytes, expected 192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.file);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.error);
  }
  ASSERT_TRUE(decode_image(fx::tiff_one_strip(16, 4, 8, deflated))) << "the well-formed file decodes";
}

// Headers naming huge pictures are refused before any pixel memory is taken.
// What libtiff's RGBA reader gives for a whole file, as 8-bit RGBA rows top to bottom.
Bytes libtiff_rgba(const Bytes& file, std::uint32_t width, std::uint32_t height) {
  const auto path = std::filesystem::temp_directory_path() / ("tkm-rgba-" + std::to_string(::getpid()) + ".tif");
  // The unnamed stream is closed at the end of the statement, before libtiff opens the path.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  // libtiff's plain RGBA call puts the bottom row first; this variant asks for the top row first,
  // the order decode_image_rgba gives.
  const bool read = t && TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  if (t) TIFFClose(t);
  std::filesystem::remove(path);
  if (!read) return {};
  Bytes out;
  for (std::uint32_t p : raster) {
    // The macros take the channels out of the packed integer by shifting, so the result is the
    // same for either machine byte order.
    out.insert(out.end(), {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                           static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))});
  }
  return out;
}

// Palettes, grey of fewer than 8 bits, CMYK and YCbCr are read a row (or a row of blocks) at a
// time and converted here: the pixels are those libtiff's RGBA reader gives for the whole file.
TEST(Decode, TiffKindsReadRowByRowMatchLibtiffsRgbaReader) {
  struct Case {
    std::string name;
    fx::TiffForm form;
    Bytes stored;
  };
  // 37 and 20 are no multiples of the 16-pixel tiles, and 37 is none of the 2- and 4-wide colour
  // blocks, so partial tiles and blocks occur.
  const std::uint32_t w = 37, h = 20;
  // Photometric 0 is min-is-white, 1 min-is-black, 3 palette, 5 CMYK and 6 YCbCr. A tile of 0
  // means strips, and 0 rows per strip means one strip for the whole picture.
  auto form = [&](std::uint16_t photometric, std::uint16_t bits, std::uint16_t samples, std::uint32_t tile = 0,
                  std::uint32_t rows_per_strip = 4) {
    fx::TiffForm s = fx::tiff_form(w, h, photometric, bits, samples);
    s.tile_width = s.tile_height = tile;
    s.rows_per_strip = rows_per_strip;
    return s;
  };
  auto packed = [&](std::uint16_t bits) { return fx::pattern((w * bits + 7) / 8, h, 1, bits); };
  auto with_map = [](fx::TiffForm s, bool sixteen_bit) {
    const std::size_t n = std::size_t{1} << s.bits;
    for (std::size_t i = 0; i < 3 * n; ++i) {
      const auto v = static_cast<std::uint16_t>((i * 37 + 11) % 256);
      // Times 257 repeats the byte in both halves, 200 becoming 0xC8C8, so both maps stand for the
      // same colours. The table holds all reds, then all greens, then all blues, hence 3 * n
      // entries.
      s.colour_map.push_back(sixteen_bit ? static_cast<std::uint16_t>(v * 257) : v);
    }
    return s;
  };
  auto ycbcr = [&](std::uint16_t sub, std::uint32_t height) {
    fx::TiffForm s = form(6, 8, 3, 0, 0);
    s.height = height;
    s.ycbcr_subsampling = sub;
    return s;
  };
  auto blocks = [&](std::uint16_t sub, std::uint32_t height) {
    // A block holds sub * sub brightness samples and one each of the two colour samples. For 2x2
    // that is 6 bytes, and 37 wide needs 19 blocks, so 114 bytes a row of blocks; heights of 19
    // and 20 both need 10 such rows.
    const std::size_t across = (w + sub - 1) / sub, down = (height + sub - 1) / sub;
    return fx::pattern(static_cast<std::uint32_t>(across * (sub * sub + 2)), static_cast<std::uint32_t>(down), 1, 7);
  };
  fx::TiffForm jpeg = form(6, 8, 3, 0, 16);
  jpeg.compression = 7;
  fx::TiffForm jpeg_tiled = form(6, 8, 3, 16);
  jpeg_tiled.compression = 7;
  const std::vector<Case> cases = {
      {"palette 8-bit, 16-bit map", with_map(form(3, 8, 1), true), packed(8)},
      {"palette 8-bit, 8-bit map", with_map(form(3, 8, 1), false), packed(8)},
      {"palette 4-bit", with_map(form(3, 4, 1), true), packed(4)},
      {"palette 2-bit, tiled", with_map(form(3, 2, 1, 16), true), packed(2)},
      {"palette 1-bit, one strip", with_map(form(3, 1, 1, 0, 0), true), packed(1)},
      {"grey 1-bit", form(1, 1, 1), packed(1)},
      {"grey 2-bit, min-is-white", form(0, 2, 1), packed(2)},
      {"grey 4-bit, tiled", form(1, 4, 1, 16), packed(4)},
      {"CMYK", form(5, 8, 4), fx::pattern(w, h, 4)},
      {"CMYK, tiled", form(5, 8, 4, 16), fx::pattern(w, h, 4)},
      {"YCbCr JPEG", jpeg, fx::pattern(w, h, 3)},
      {"YCbCr JPEG, tiled", jpeg_tiled, fx::pattern(w, h, 3)},
      {"YCbCr 2x2", ycbcr(2, h), blocks(2, h)},
      {"YCbCr 2x2, odd height (RGBA reader)", ycbcr(2, h - 1), blocks(2, h - 1)},
      {"YCbCr 4x4", ycbcr(4, h), blocks(4, h)},
      {"YCbCr 1x1", ycbcr(1, h), blocks(1, h)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = fx::tiff_written(c.form, c.stored);
    const Bytes expected = libtiff_rgba(file, c.form.width, c.form.height);
    ASSERT_FALSE(expected.empty()) << "libtiff reads the file";
    const auto decoded = decode_image_rgba(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.form.width);
    EXPECT_EQ(decoded->height, c.form.height);
    EXPECT_TRUE(decoded->pixels == expected);
  }
}

// An animation gives its first frame as libwebp's animation decoder shows it: on a transparent
// canvas, where the frame lies.
TEST(Decode, AnimatedWebPGivesItsFirstFrameOnTheCanvas) {
  struct Case { std::uint32_t x, y, width, height; };
  for (const Case& c : {Case{0, 0, 300, 200}, Case{40, 60, 100, 80}, Case{200, 0, 100, 200}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const Bytes file = fx::webp_animated(300, 200, c.x, c.y, c.width, c.height, fx::pattern(c.width, c.height, 4));
    WebPAnimDecoderOptions options;
    // Fills in the defaults, so it has to come before color_mode is set.
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &frame, &timestamp));
    // The frame belongs to the decoder, so it is copied before the decoder is deleted.
    const Bytes expected(frame, frame + 300 * 200 * 4);
    WebPAnimDecoderDelete(decoder);

    const auto decoded = decode_image(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->layout, PixelLayout::Rgba8);
    EXPECT_TRUE(decoded->pixels == expected);
  }
}

TEST(Decode, ChecksSizeFromTheHeaderBeforeAllocating) {
  struct Case { Bytes bytes; std::string error; };
  // Two limits show here. 20000x20000 grey needs 400,000,000 bytes, within the memory limit, so
  // the side limit answers; 60000x60000 Rgb8 needs 10.8 billion and fails on memory first. The
  // largest case comes to about 1.5 * 10^20 bytes, more than 64 bits hold. The farbfeld sides
  // become 0xFF000001, 4278190081, since bytes 8 and 12 are the high bytes of width and height.
  const Case cases[] = {
      {fx::pnm("P5 20000 20000 255\n", {}), "Image dimensions too large: 20000x20000 (max: 10000x10000)"},
      {fx::pnm("P6 10001 1 255\n", {}), "Image dimensions too large: 10001x1 (max: 10000x10000)"},
      {fx::pnm("P6 60000 60000 255\n", {}),
       "Failed to load image: PNM: the decoded image would need 60000x60000 Rgb8 pixels, more than the memory limit "
       "of 536870912 bytes"},
      {fx::pnm("P7\nWIDTH 4294967295\nHEIGHT 4294967295\nDEPTH 4\nMAXVAL 65535\nENDHDR\n", {}),
       "Failed to load image: PNM: the decoded image would need 4294967295x4294967295 Rgba16 pixels, more than the "
       "memory limit of 536870912 bytes"},
      {[] { Bytes b = fx::farbfeld(1, 1); b[8] = 0xFF; b[12] = 0xFF; return b; }(),
       "Failed to load image: farbfeld: the decoded image would need 4278190081x4278190081 Rgba16 pixels, more than "
       "the memory limit of 536870912 bytes"},
  };
  for (const Case& c : cases) {
    auto image = decode_image(c.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.error);
  }
}

TEST(DecodeRgba, GivesEightBitRgbaForTheWindowIcon) {
  const Bytes rgba = fx::pattern(512, 512, 4, 9);
  auto icon = decode_image_rgba(fx::png(512, 512, 6, 8, rgba));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->height, 512u);
  EXPECT_EQ(icon->pixels, rgba);

  auto grey = decode_image_rgba(fx::png(2, 1, 0, 8, {10, 200}));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels, (Bytes{10, 10, 10, 255, 200, 200, 200, 255}));

  // 0x8000 is 32768, and 32768 * 255 / 65535 is just over 127.5, so it must round to 128 and not
  // be cut to 127.
  auto wide = decode_image_rgba(fx::png(2, 1, 0, 16, {0xFF, 0xFF, 0x80, 0x00}));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->pixels, (Bytes{255, 255, 255, 255, 128, 128, 128, 255}));

  auto exr = decode_image_rgba(fx::openexr(2, 2, true));
  ASSERT_TRUE(exr) << exr.error();
  EXPECT_EQ(Bytes(exr->pixels.begin(), exr->pixels.begin() + 4), (Bytes{64, 128, 255, 255}));

  // The signature is whole, so the data counts as PNG, and the failure comes in what follows it.
  auto broken = decode_image_rgba(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("Failed to load image: PNG: ", 0), 0u);
}

}  // namespace
}  // namespace tkm::image

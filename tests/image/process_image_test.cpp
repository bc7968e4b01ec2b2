/*
 * Checks process_image from its argument, a data URL or bare Base64 text, through to its answer, a
 * JPEG data URL or an error text. Fixtures build the source pictures in memory, and the JPEG is
 * taken back out of the answer to be examined in two ways: its headers are read for size, sampling
 * and coding tables, or its pixels are decoded with TurboJPEG to look at colours. Where two routes
 * must agree, the tests compare whole answers as strings, so a single differing byte fails them.
 */
#include "image/process_image.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <future>
#include <thread>

#include "image/decode.hpp"
#include "image_fixtures.hpp"

namespace tkm {
namespace {

namespace fx = image::fixtures;
using fx::Bytes;

constexpr std::string_view kPrefix = "data:image/jpeg;base64,";

// Quantisation tables of ITU-T T.81 Annex K, natural order.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k is the natural-order index of the k-th coefficient in a JPEG's scan order. Entry 2 is 8,
// for example, the first coefficient of the second row.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Scales an Annex K table the way libjpeg does for quality 75, where the factor is 200 - 2 * 75 =
// 50 percent, rounded and kept within 1 to 255. The luminance entry 16 becomes (800 + 50) / 100 =
// 8, and 99 becomes 50. The result is in zigzag order because a JPEG stores its tables that way.
std::vector<int> quality75_zigzag(const int (&table)[64]) {
  std::vector<int> out(64);
  for (int k = 0; k < 64; ++k) out[k] = std::clamp((table[kZigZag[k]] * 50 + 50) / 100, 1, 255);
  return out;
}

// Annex K Huffman tables: class/id byte, the 16 code-length counts, then the first values.
const std::vector<std::uint8_t> kDcLuminance = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                                0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// In the first byte the high half is the class, 1 for AC, and the low half the table id, 0 here.
// The sixteen counts add up to 162, but only the first eight values are listed, so this is
// compared as a beginning and the full length is checked separately.
const std::vector<std::uint8_t> kAcLuminanceStart = {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
                                                     0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12};
const std::vector<std::uint8_t> kDcChrominance = {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
                                                  0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Class 1, id 1. These counts also add up to 162, with the last of them, 0x77, giving 119 codes of
// 16 bits.
const std::vector<std::uint8_t> kAcChrominanceStart = {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
                                                       0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21};

// The size is compared first, because std::equal walks the whole of start and would read past the
// end of a shorter table.
bool starts_with(const std::vector<std::uint8_t>& table, const std::vector<std::uint8_t>& start) {
  return table.size() >= start.size() && std::equal(start.begin(), start.end(), table.begin());
}

// Expects a baseline JFIF file at quality 75 with the Annex K Huffman tables and no chroma
// subsampling. Grey pictures carry one quantisation table and two Huffman tables, colour pictures
// twice as many. A failed ASSERT leaves only this helper, and the calling test goes on.
void expect_standard_jpeg(const Bytes& jpeg, int components) {
  const fx::JpegFacts facts = fx::read_jpeg_facts(jpeg);
  ASSERT_TRUE(facts.valid);
  EXPECT_TRUE(facts.jfif);
  EXPECT_TRUE(facts.baseline);
  EXPECT_EQ(facts.components, components);
  EXPECT_TRUE(facts.all_sampled_1x1);
  // An ASSERT, since the lines below index into the list. The same holds for the Huffman tables.
  ASSERT_EQ(facts.quant_tables.size(), components == 1 ? 1u : 2u);
  EXPECT_EQ(facts.quant_tables[0], quality75_zigzag(kLuminance));
  if (components == 3) {
    EXPECT_EQ(facts.quant_tables[1], quality75_zigzag(kChrominance));
  }
  // The tables are expected in the order luminance DC, luminance AC, chrominance DC, chrominance
  // AC.
  ASSERT_EQ(facts.huffman_tables.size(), components == 1 ? 2u : 4u);
  EXPECT_EQ(facts.huffman_tables[0], kDcLuminance);
  EXPECT_TRUE(starts_with(facts.huffman_tables[1], kAcLuminanceStart));
  // 17 is the class/id byte plus the sixteen counts, and 162 is the number of values.
  EXPECT_EQ(facts.huffman_tables[1].size(), 17u + 162u);
  if (components == 3) {
    EXPECT_EQ(facts.huffman_tables[2], kDcChrominance);
    EXPECT_TRUE(starts_with(facts.huffman_tables[3], kAcChrominanceStart));
    EXPECT_EQ(facts.huffman_tables[3].size(), 17u + 162u);
  }
}

// Pixels run from the top row down, three bytes each, with no padding between rows.
struct Decoded {
  int width = 0, height = 0;
  Bytes rgb;
};
// The header is read first because its width and height set the size of the pixel buffer. The
// pitch of 0 tells TurboJPEG that rows are packed at width * 3 bytes, and TJPF_RGB has it convert
// from YCbCr or grey.
Decoded decode_answer_rgb(const Bytes& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &sub, &cs);
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
  tjDestroy(h);
  return d;
}

// One channel gives PNG colour type 0, grey, and any other count type 2, RGB, so channels should
// be 1 or 3. Of the sizes in the table below only 10000x10000 passes the four million pixels and
// becomes flat.
Bytes png_of_size(std::uint32_t width, std::uint32_t height, int channels) {
  // Big pictures are flat so that their Base64 stays under the argument limit.
  const bool big = static_cast<std::uint64_t>(width) * height > 4'000'000;
  const Bytes samples = big ? Bytes(static_cast<std::size_t>(width) * height * channels, 120)
                            : fx::pattern(width, height, channels);
  return fx::png(width, height, channels == 1 ? 0 : 2, 8, samples, big ? 9 : 1);
}

// The expected sizes fit within 200x200, keep the proportions and do not enlarge. 1920x1080 gives
// a height of 1080 * 200 / 1920 = 112.5, cut to 112, and the width that matches 112 is 199.1, so
// 199 and not 200. 10000x50 still has a height of 1, while 10000x49 comes to 0.98, is cut to 0,
// and ends as 1x1.
TEST(ProcessImage, AnswersTheSizesOfTheTableAsStandardJpeg) {
  struct Case { std::uint32_t w, h; int channels; int out_w, out_h; };
  const Case cases[] = {
      {200, 200, 3, 200, 200},     {201, 201, 3, 200, 200}, {640, 480, 3, 200, 150},
      {1920, 1080, 3, 199, 112},   {1000, 333, 3, 198, 66}, {333, 1000, 3, 66, 198},
      {10000, 10000, 1, 200, 200}, {10000, 50, 3, 200, 1},  {10000, 49, 1, 1, 1},
      {32, 32, 1, 32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto answer = process_image(fx::data_url("image/png", png_of_size(c.w, c.h, c.channels)));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->rfind(kPrefix, 0), 0u);
    const Bytes jpeg = fx::jpeg_from_answer(*answer);
    const fx::JpegFacts facts = fx::read_jpeg_facts(jpeg);
    EXPECT_EQ(facts.width, c.out_w);
    EXPECT_EQ(facts.height, c.out_h);
    expect_standard_jpeg(jpeg, c.channels);
  }
}

// Text without a comma is taken whole. Otherwise only the piece between the first comma and the
// next is decoded, and what stands before it need not be a real data URL header.
TEST(ProcessImage, DataUrlAndBareBase64GiveTheSameAnswer) {
  const Bytes png = png_of_size(300, 240, 3);
  auto from_url = process_image(fx::data_url("image/png", png));
  auto bare = process_image(fx::base64(png));
  auto odd_prefix = process_image("whatever, not looked at," + fx::base64(png));
  auto only_between_commas = process_image("x," + fx::base64(png) + ",trailing junk that is ignored");
  ASSERT_TRUE(from_url && bare && only_between_commas);
  EXPECT_EQ(*from_url, *bare);
  EXPECT_EQ(*from_url, *only_between_commas);
  // The piece after the first comma (" not looked at") is what gets decoded here.
  ASSERT_FALSE(odd_prefix);
  EXPECT_EQ(odd_prefix.error(), "Failed to decode base64: Invalid byte 32, offset 0.");
}

// Each picture is 240x160, so the height comes to 160 * 200 / 240 = 133.3, hence 133. Sources with
// alpha, the WebP and the PNG inside the ICO, come out with three components, and only the grey
// PGM stays at one.
TEST(ProcessImage, AnswersEveryFormatItDecodes) {
  const Bytes rgb = fx::pattern(240, 160, 3);
  const Bytes rgba = fx::pattern(240, 160, 4);
  // Every pixel uses palette entry 1, which is the 200, 10, 10 in the GIF below.
  const Bytes indices(240 * 160, 1);
  struct Case { std::string name; Bytes file; int components; };
  const Case cases[] = {
      {"jpeg", fx::jpeg(240, 160, 3, rgb), 3},
      {"gif", fx::gif(240, 160, indices, {0, 0, 0, 200, 10, 10}), 3},
      {"webp", fx::webp_lossless(240, 160, 4, rgba), 3},
      {"tiff", fx::tiff(240, 160, 3, 8, rgb), 3},
      {"bmp", fx::bmp(240, 160, 24, rgb), 3},
      {"pgm", fx::pnm("P5 240 160 255\n", Bytes(240 * 160, 9)), 1},
      {"qoi", fx::qoi(240, 160, 3, rgb), 3},
      {"ico", fx::ico_with_png(fx::png(240, 160, 6, 8, rgba), 240, 160), 3},
      {"dds", fx::dds_dxt1_solid(240, 160, 0x07E0), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = process_image(fx::data_url("image/x", c.file));
    ASSERT_TRUE(answer) << answer.error();
    const Bytes jpeg = fx::jpeg_from_answer(*answer);
    const auto facts = fx::read_jpeg_facts(jpeg);
    EXPECT_EQ(facts.width, 200);
    EXPECT_EQ(facts.height, 133);
    EXPECT_EQ(facts.components, c.components);
  }
}

// PNG rows go to the shrinker while they are decoded; other formats are shrunk whole.
// The same pixels give the same answer either way.
TEST(ProcessImage, RowByRowAndWholeShrinkingAgree) {
  // The BMP and both PNGs hold these same samples without loss, so a difference between the
  // answers can only come from the way they were read or shrunk.
  const Bytes rgb = fx::pattern(640, 480, 3, 4);
  auto from_png = process_image(fx::base64(fx::png(640, 480, 2, 8, rgb)));
  auto from_bmp = process_image(fx::base64(fx::bmp(640, 480, 24, rgb)));
  auto from_interlaced_png = process_image(fx::base64(fx::png_interlaced(640, 480, 2, rgb)));
  ASSERT_TRUE(from_png && from_bmp && from_interlaced_png);
  EXPECT_EQ(*from_png, *from_bmp);
  EXPECT_EQ(*from_png, *from_interlaced_png);
  // An interlaced picture of an odd height: its last row is an even one, held until the end.
  const Bytes odd = fx::pattern(641, 481, 4, 5);
  auto from_odd_png = process_image(fx::base64(fx::png(641, 481, 6, 8, odd)));
  auto from_odd_interlaced_png = process_image(fx::base64(fx::png_interlaced(641, 481, 6, odd)));
  ASSERT_TRUE(from_odd_png && from_odd_interlaced_png);
  EXPECT_EQ(*from_odd_png, *from_odd_interlaced_png);

  // An animation whose first frame fills the canvas answers as the same still picture.
  const Bytes rgba = fx::pattern(640, 480, 4, 6);
  auto from_still_webp = process_image(fx::base64(fx::webp_lossless(640, 480, 4, rgba)));
  auto from_animated_webp = process_image(fx::base64(fx::webp_animated(640, 480, 0, 0, 640, 480, rgba)));
  ASSERT_TRUE(from_still_webp && from_animated_webp);
  EXPECT_EQ(*from_still_webp, *from_animated_webp);

  // A JPEG shrunk row by row answers as its decoded pixels shrunk whole.
  const Bytes jpeg = fx::jpeg(640, 480, 3, rgb);
  // JPEG is lossy, so the comparison must start from the decoded pixels and not from rgb. The BMP
  // then carries exactly those pixels into the other route.
  auto decoded = image::decode_image(jpeg);
  ASSERT_TRUE(decoded);
  auto from_jpeg = process_image(fx::base64(jpeg));
  auto from_its_pixels = process_image(fx::base64(fx::bmp(640, 480, 24, decoded->pixels)));
  ASSERT_TRUE(from_jpeg && from_its_pixels);
  EXPECT_EQ(*from_jpeg, *from_its_pixels);
}

TEST(ProcessImage, DropsAlphaKeepingTheStoredColour) {
  // Fully transparent red and half-transparent blue: the stored colours show, unblended.
  Bytes rgba;
  // The first 16 rows are red and the other 16 blue. At 32x32 nothing is shrunk, and the border at
  // row 16 falls between 8x8 JPEG blocks, so neither colour bleeds into the other.
  for (int i = 0; i < 32 * 32; ++i) {
    if (i < 32 * 16) rgba.insert(rgba.end(), {255, 0, 0, 0});
    else rgba.insert(rgba.end(), {0, 0, 255, 128});
  }
  auto answer = process_image(fx::base64(fx::png(32, 32, 6, 8, rgba)));
  ASSERT_TRUE(answer) << answer.error();
  const Bytes jpeg = fx::jpeg_from_answer(*answer);
  expect_standard_jpeg(jpeg, 3);
  const Decoded d = decode_answer_rgb(jpeg);
  ASSERT_EQ(d.width, 32);
  ASSERT_EQ(d.height, 32);
  // Column 4 of rows 4 and 28, well inside each colour's blocks.
  const std::uint8_t* top = &d.rgb[(4 * 32 + 4) * 3];
  const std::uint8_t* bottom = &d.rgb[(28 * 32 + 4) * 3];
  // The bounds leave room for JPEG loss but not for blending: over black the red would vanish and
  // the blue drop to about 128, and over white the red area would gain blue.
  EXPECT_GT(top[0], 240);
  EXPECT_LT(top[2], 15);
  EXPECT_LT(bottom[0], 15);
  EXPECT_GT(bottom[2], 240);
}

// Each case gets past the earlier steps and fails at the one it names: argument size, Base64,
// loading, dimensions, then encoding. The texts are compared in full, so a change of wording or of
// the order of the checks shows up here.
TEST(ProcessImage, FailsEachStepWithItsText) {
  const Bytes png = png_of_size(64, 64, 3);
  std::string b64 = fx::base64(png);
  // Stripping the padding tests something only if there is some, which needs a PNG whose length is
  // not a multiple of 3.
  std::string unpadded = b64;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  if (unpadded.size() % 4 == 1) unpadded.pop_back();  // keep the remainder test out of the way
  // Lines of 76 symbols put the first carriage return, byte 13, at offset 76. The offset counts
  // from after the comma, not from the start of the URL.
  std::string lines;
  for (std::size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
  const std::string line_error = lines.size() % 4 == 1 ? "Failed to decode base64: Encoded text cannot have a 6-bit remainder."
                                                       : "Failed to decode base64: Invalid byte 13, offset 76.";

  // Among the Base64 cases, QUJDR leaves one symbol over, 6 bits, too few for a byte. In QR== the
  // R, byte 82, stands for 010001, and its last four bits belong to no byte and must be zero. The
  // 10485760 letters A decode to 7864320 zero bytes, which match no picture format.
  struct Case { std::string name; std::string input; std::string error; };
  // The memory limit is met before the dimension limit. 10001x10001 RGB needs about 300 million
  // bytes, under 536870912, and so reaches the dimension error, while 10000x10000 at 8 bytes a
  // pixel needs 800 million and fails at loading although its sides are allowed. These files are
  // headers only, so both checks come before any pixel data is read. In the cursor case, byte 2 is
  // the type field of an ICO file, 1 for icons and 2 for cursors.
  const Case cases[] = {
      {"one byte over the limit", std::string(10'485'761, 'A'),
       "Image data too large: 10485761 bytes (max: 10485760 bytes)"},
      {"exactly the limit passes the size check", std::string(10'485'760, 'A'),
       "Failed to load image: The image format could not be determined"},
      {"nothing after the comma", "data:image/png;base64,",
       "Failed to load image: The image format could not be determined"},
      {"empty argument", "", "Failed to load image: The image format could not be determined"},
      {"Base64 broken into lines", "data:image/png;base64," + lines, line_error},
      {"final padding removed", unpadded, "Failed to decode base64: Invalid padding"},
      {"white space", "QUJD RUZ", "Failed to decode base64: Invalid byte 32, offset 4."},
      {"6-bit remainder", "data:,QUJDR", "Failed to decode base64: Encoded text cannot have a 6-bit remainder."},
      {"last symbol with spare bits", "QR==", "Failed to decode base64: Invalid last symbol 82, offset 1."},
      {"bytes that are no picture", fx::base64({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
       "Failed to load image: The image format could not be determined"},
      {"AVIF", fx::base64({0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0, 'm', 'i', 'f', '1'}),
       "Failed to load image: The image format AVIF is recognised but decoding it is not supported"},
      // Whole pictures of the kinds only the picture dialog reads.
      {"a whole AVIF picture", fx::base64(fx::avif_red(64, 48)),
       "Failed to load image: The image format AVIF is recognised but decoding it is not supported"},
      {"a cursor", fx::base64([] { Bytes cursor = fx::ico_with_png(png_of_size(32, 32, 3), 32, 32); cursor[2] = 2; return cursor; }()),
       "Failed to load image: The image format could not be determined"},
      {"10001 x 1", fx::base64(png_of_size(10001, 1, 3)), "Image dimensions too large: 10001x1 (max: 10000x10000)"},
      {"header of 10001 x 10001", fx::base64(fx::png_header_only(10001, 10001, 2, 8)),
       "Image dimensions too large: 10001x10001 (max: 10000x10000)"},
      {"header beyond the memory limit", fx::base64(fx::png_header_only(30000, 30000, 6, 8)),
       "Failed to load image: PNG: the decoded image would need 30000x30000 Rgba8 pixels, more than the memory "
       "limit of 536870912 bytes"},
      {"10000 x 10000 16-bit RGBA beyond the memory limit", fx::base64(fx::png_header_only(10000, 10000, 6, 16)),
       "Failed to load image: PNG: the decoded image would need 10000x10000 Rgba16 pixels, more than the memory "
       "limit of 536870912 bytes"},
      {"16-bit PNG", fx::base64(fx::png(16, 16, 2, 16, Bytes(16 * 16 * 6, 0x40))),
       "Failed to encode image: The color type Rgb16 is not supported for JPEG"},
      {"16-bit PNG larger than the box", fx::base64(fx::png(300, 300, 4, 16, Bytes(300 * 300 * 4, 0x40))),
       "Failed to encode image: The color type La16 is not supported for JPEG"},
      {"farbfeld", fx::base64(fx::farbfeld(3, 3)),
       "Failed to encode image: The color type Rgba16 is not supported for JPEG"},
      {"Radiance HDR", fx::base64(fx::hdr(4, 4)),
       "Failed to encode image: The color type Rgb32F is not supported for JPEG"},
      {"OpenEXR with alpha", fx::base64(fx::openexr(4, 4, true)),
       "Failed to encode image: The color type Rgba32F is not supported for JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = process_image(c.input);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(ProcessImage, TruncatedPictureFailsAtLoading) {
  const Bytes png = png_of_size(300, 200, 3);
  // Half the file still holds the signature and header, so the picture is recognised as PNG and
  // the error comes from its decoder. Only the start of the text is compared, since the rest
  // depends on where the cut falls.
  auto answer = process_image(fx::base64(Bytes(png.begin(), png.begin() + png.size() / 2)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Failed to load image: PNG: ", 0), 0u) << answer.error();
}

// The answer is first worked out alone, then six calls run at once and must match it byte for
// byte, which would show state shared between calls.
TEST(ProcessImage, ConcurrentCallsGiveTheSameAnswers) {
  const std::string input = fx::base64(png_of_size(900, 700, 3));
  auto expected = process_image(input);
  ASSERT_TRUE(expected);
  std::vector<std::future<Result<std::string>>> calls;
  // std::launch::async gives each call a thread of its own instead of deferring it to get. The
  // threads read input by reference; should an ASSERT below leave early, the futures wait for them
  // on destruction, before input is gone.
  for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [&] { return process_image(input); }));
  for (auto& call : calls) {
    auto answer = call.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, *expected);
  }
}

}  // namespace
}  // namespace tkm

/*
 * Runs square_chosen_picture over generated picture files and checks the JPEG it answers with, or
 * the error it refuses with. The fixtures build each file in memory, the answer comes back as a
 * data URL, and TurboJPEG decodes it again so that its size and a sampled pixel can be compared.
 * Colours are compared with a tolerance because the answer is lossy. The tests go from accepted
 * kinds, through Exif orientation, to refusals, and share the small helpers at the top.
 */
#include "image/chosen_picture.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <functional>

#include "image_fixtures.hpp"

namespace tkm {
namespace {

namespace fx = image::fixtures;
using fx::Bytes;

// Every pixel the same samples.
Bytes solid(std::uint32_t width, std::uint32_t height, Bytes pixel) {
  // The length of pixel sets channels and depth together: three bytes make 8-bit RGB, six make
  // 16-bit RGB. Width is widened first so that the product is not taken in 32 bits.
  Bytes out;
  out.reserve(std::size_t{width} * height * pixel.size());
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

Bytes red_png(std::uint32_t width, std::uint32_t height) { return fx::png(width, height, 2, 8, solid(width, height, {255, 0, 0}), 9); }
Bytes red_jpeg(std::uint32_t width, std::uint32_t height) { return fx::jpeg(width, height, 3, solid(width, height, {255, 0, 0})); }

Bytes cut(const Bytes& file, std::size_t keep) { return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)); }

struct Answer {
  int width = 0, height = 0;
  Bytes centre;  // the middle pixel, RGB
};

Answer read_answer(const std::string& data_url) {
  const Bytes jpeg = fx::jpeg_from_answer(data_url);
  Answer answer;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colours = 0;
  // The header comes first because its width and height size the buffer that the next call fills;
  // the pitch of 0 there means rows packed without padding.
  tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &answer.width, &answer.height, &subsampling, &colours);
  Bytes rgb(static_cast<std::size_t>(answer.width) * answer.height * 3);
  tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), answer.width, 0, answer.height, TJPF_RGB, 0);
  tjDestroy(handle);
  // For a 150x150 answer this is (75 * 150 + 75) * 3 = 33975, the red byte of the middle pixel.
  const std::size_t centre = (static_cast<std::size_t>(answer.height / 2) * answer.width + answer.width / 2) * 3;
  answer.centre = Bytes(rgb.begin() + static_cast<std::ptrdiff_t>(centre), rgb.begin() + static_cast<std::ptrdiff_t>(centre) + 3);
  return answer;
}

bool near(const Bytes& pixel, std::initializer_list<int> expected) {
  std::size_t i = 0;
  for (const int value : expected) {
    // Both sides are ints here, so a darker pixel gives a negative difference instead of wrapping.
    // 24 levels a channel leave room for JPEG loss; pixel must hold at least as many samples as
    // expected.
    if (std::abs(pixel[i++] - value) > 24) return false;
  }
  return true;
}

// Each kind the picture dialog takes, as real files: the whole picture squeezed onto a square of
// the smallest of its sides and 200.
TEST(ChosenPicture, EveryKindIsSquaredOffAsAJpeg) {
  struct Case {
    std::string name;
    std::function<Bytes()> make;
    int side;
    std::initializer_list<int> centre;
  };
  const Bytes icon_png = red_png(64, 48);
  // The side is min(width, height, 200): 300x150 gives 150 and 1000x800 gives 200. JPEG has no
  // alpha, so colours are scaled by it onto black: grey 200 at alpha 128 gives 200 * 128 / 255,
  // about 100. The CUR file is the icon with the type in byte 2 set to 2, which marks a cursor.
  const Case cases[] = {
      {"JPEG, wide", [] { return red_jpeg(300, 150); }, 150, {255, 0, 0}},
      {"JPEG, larger than the square", [] { return red_jpeg(1000, 800); }, 200, {255, 0, 0}},
      {"JPEG of 49 megapixels", [] { return fx::jpeg(7000, 7000, 1, Bytes(std::size_t{7000} * 7000, 200), 80); }, 200, {200, 200, 200}},
      {"PNG, tall", [] { return red_png(100, 300); }, 100, {255, 0, 0}},
      {"PNG of 16-bit samples", [] { return fx::png(300, 150, 2, 16, solid(300, 150, {255, 255, 0, 0, 0, 0})); }, 150, {255, 0, 0}},
      {"PNG, transparent: black", [] { return fx::png(40, 40, 6, 8, solid(40, 40, {255, 255, 255, 0})); }, 40, {0, 0, 0}},
      {"PNG, half transparent grey", [] { return fx::png(40, 40, 4, 8, solid(40, 40, {200, 128})); }, 40, {100, 100, 100}},
      {"GIF", [] { return fx::gif(300, 150, Bytes(300 * 150, 0), {255, 0, 0}); }, 150, {255, 0, 0}},
      {"WebP", [] { return fx::webp_lossless(300, 150, 3, solid(300, 150, {255, 0, 0})); }, 150, {255, 0, 0}},
      {"BMP", [] { return fx::bmp(300, 150, 24, solid(300, 150, {255, 0, 0})); }, 150, {255, 0, 0}},
      {"ICO holding a PNG", [&] { return fx::ico_with_png(icon_png, 64, 48); }, 48, {255, 0, 0}},
      {"ICO holding a bitmap", [] { return fx::ico_with_bmp(64, 48, solid(64, 48, {255, 0, 0}), Bytes(64 * 48, 0)); }, 48, {255, 0, 0}},
      {"CUR", [&] { Bytes cursor = fx::ico_with_png(icon_png, 64, 48); cursor[2] = 2; return cursor; }, 48, {255, 0, 0}},
      {"AVIF", [] { return fx::avif_red(300, 150); }, 150, {255, 0, 0}},
      {"AVIF whose brand comes after the first 48 bytes", [] {
         // Ten four-byte codes stand before avif, 40 bytes, and the box's own size, type and minor
         // version take 12 more, so the deciding brand starts past byte 48.
         fx::AvifForm form;
         form.brands = {"mif1", "miaf", "MA1B", "MA1A", "heic", "heix", "msf1", "iso8", "iso9", "isoa", "avif"};
         form.declared_width = 300;
         form.declared_height = 150;
         form.av1 = fx::av1_still(300, 150, 81, 90, 240);
         return fx::avif(form);
       }, 150, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto squared = square_chosen_picture(c.make());
    ASSERT_TRUE(squared) << squared.error();
    const Answer answer = read_answer(*squared);
    EXPECT_EQ(answer.width, c.side);
    EXPECT_EQ(answer.height, c.side);
    EXPECT_TRUE(near(answer.centre, c.centre)) << int(answer.centre[0]) << "," << int(answer.centre[1]) << "," << int(answer.centre[2]);
  }
}

// A JPEG with Exif data naming its orientation: its segment right after the start of image.
Bytes with_orientation(const Bytes& jpeg, std::uint8_t orientation) {
  // The length 34 counts itself but not the marker: 2, then 6 for the Exif name, 8 for the TIFF
  // header, 14 for the entry count and the entry, and 4 for the next offset. The directory starts
  // at offset 8, and the orientation sits in the first two of the entry's four value bytes.
  const Bytes exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0,           // APP1, its length, "Exif"
                      'M', 'M', 0, 42, 0, 0, 0, 8,                             // big-endian TIFF header
                      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,  // one entry: orientation
                      0, 0, 0, 0};                                             // no next directory
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A camera's photo stored sideways is squared upright: stored red on its left and blue on its
// right, each orientation shows red where that side ends up.
TEST(ChosenPicture, JpegsAreTurnedUprightAsTheirExifSays) {
  Bytes halves;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) halves.insert(halves.end(), {static_cast<std::uint8_t>(x < 100 ? 255 : 0), 0, static_cast<std::uint8_t>(x < 100 ? 0 : 255)});
  const Bytes stored = fx::jpeg(200, 100, 3, halves);
  struct Case { std::uint8_t orientation; int red_x, red_y; };  // where red shows, in quarters of the side
  // Orientation 6 turns the picture a quarter clockwise, so the left side ends on top: red at half
  // the width and a quarter of the height. 8 sends it to the bottom, 2 and 3 to the right, and 5,
  // a transpose, to the top.
  const Case cases[] = {{1, 1, 2}, {3, 3, 2}, {6, 2, 1}, {8, 2, 3}, {2, 3, 2}, {5, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    // Orientation 1 uses the file without Exif, which covers the missing tag as well.
    auto squared = square_chosen_picture(c.orientation == 1 ? stored : with_orientation(stored, c.orientation));
    ASSERT_TRUE(squared) << squared.error();
    const Bytes jpeg = fx::jpeg_from_answer(*squared);
    tjhandle handle = tjInitDecompress();
    Bytes rgb(100 * 100 * 3);
    ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), 100, 0, 100, TJPF_RGB, 0), 0);
    tjDestroy(handle);
    // For orientation 6 this is (25 * 100 + 50) * 3 = 7650. Sampling at a quarter stays 25 pixels
    // clear of the line between red and blue.
    const std::size_t at = (static_cast<std::size_t>(c.red_y * 25) * 100 + c.red_x * 25) * 3;
    EXPECT_TRUE(near(Bytes(rgb.begin() + at, rgb.begin() + at + 3), {255, 0, 0}))
        << int(rgb[at]) << "," << int(rgb[at + 1]) << "," << int(rgb[at + 2]);
  }
}

// What does not decode whole, or is not a kind the dialog takes, is refused; a picture over the
// bound is refused as too large, judged by what its decoder really works with.
TEST(ChosenPicture, RefusesWhatDoesNotDecodeWholeAndWhatIsTooLarge) {
  struct Case {
    std::string name;
    std::function<Bytes()> make;
    bool too_large;
    std::string error_start;
  };
  // 7000x7000 is 49 megapixels, within the bound, so the first two files fail for missing data and
  // not for size. The 60-megapixel PNG is over it although one bit a pixel makes just 1250 bytes a
  // row. The last file is a good PNG padded with zeros to one byte past the limit.
  const Case cases[] = {
      {"a PNG of 90 bytes whose header says 7000x7000", [] { return fx::png_header_only(7000, 7000, 2, 8, false, 45); }, false,
       "Failed to load image: PNG: unexpected end of data"},
      {"a 400x400 JPEG whose header says 7000x7000", [] { return fx::with_jpeg_frame_size(red_jpeg(400, 400), 7000, 7000); }, false,
       "Failed to load image: JPEG: the data ends before the picture does"},
      {"a JPEG cut short", [] { const Bytes j = fx::jpeg(300, 150, 3, fx::pattern(300, 150, 3)); return cut(j, j.size() / 2); }, false,
       "Failed to load image: JPEG: the data ends before the picture does"},
      {"a PNG cut short", [] { const Bytes p = fx::png(300, 150, 2, 8, fx::pattern(300, 150, 3)); return cut(p, p.size() / 2); }, false,
       "Failed to load image: PNG: "},
      {"a GIF cut short", [] { const Bytes g = fx::gif(300, 150, fx::pattern(300, 150, 1), {255, 0, 0, 0, 0, 255}); return cut(g, g.size() / 2); },
       false, "Failed to load image: GIF: "},
      {"a WebP cut short", [] { const Bytes w = fx::webp_lossless(300, 150, 3, fx::pattern(300, 150, 3)); return cut(w, w.size() / 2); },
       false, "Failed to load image: WebP: "},
      {"a BMP cut short", [] { const Bytes b = fx::bmp(300, 150, 24, fx::pattern(300, 150, 3)); return cut(b, b.size() / 2); }, false,
       "Failed to load image: BMP: "},
      {"an AVIF cut short", [] { const Bytes a = fx::avif_red(300, 150); return cut(a, a.size() - 20); }, false,
       "Failed to load image: AVIF: "},
      {"an AVIF declaring 64x64 over a stream of frames up to 16384x16384", [] {
         // Container and frame say 64x64, but the stream's own maximum is 16384x16384, and that is
         // the size the error must give.
         fx::AvifForm form;
         form.declared_width = 64;
         form.declared_height = 64;
         form.av1 = fx::av1_still(64, 64, 81, 90, 240, 16384, 16384);
         return fx::avif(form);
       }, true, "Image too large: 16384x16384"},
      {"an AVIF declaring 16384x16384 over a 64x64 frame", [] {
         fx::AvifForm form;
         form.declared_width = 16384;
         form.declared_height = 16384;
         form.av1 = fx::av1_still(64, 64, 81, 90, 240);
         return fx::avif(form);
       }, true, "Image too large: 16384x16384"},
      {"a PNG of 60 megapixels", [] { return fx::png(10000, 6000, 0, 1, Bytes(std::size_t{10000 / 8} * 6000, 0), 9); }, true,
       "Image too large: 10000x6000"},
      {"a TIFF", [] { return fx::tiff(30, 20, 3, 8, fx::pattern(30, 20, 3)); }, false,
       "Failed to load image: TIFF is not a kind the picture dialog takes"},
      {"a drawing", [] { const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\"/>"; return Bytes(svg.begin(), svg.end()); },
       false, "Failed to load image: The image format could not be determined"},
      {"nothing", [] { return Bytes{}; }, false, "Failed to load image: The image format could not be determined"},
      {"a file over 64 MiB", [] { Bytes b = red_png(10, 10); b.resize(kMaxChosenFileBytes + 1); return b; }, false,
       "Picture file is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto squared = square_chosen_picture(c.make());
    ASSERT_FALSE(squared);
    // Compares the start alone, so a decoder's own wording may follow the prefix.
    EXPECT_EQ(squared.error().substr(0, c.error_start.size()), c.error_start) << squared.error();
    // Checks the kind both ways: an oversized picture must be too_large, and a damaged file must
    // not be.
    EXPECT_EQ(squared.kind() == ErrorKind::too_large, c.too_large) << squared.error();
  }
}

}  // namespace
}  // namespace tkm

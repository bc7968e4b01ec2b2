// Peak memory of process_image on small files that name large pictures and on the largest
// pictures the command takes, and of the squared picture of a file chosen in the picture dialog,
// each run in a child process of its own. The child resets its
// resident high-water mark and reports how far it rose; its address space is also capped at the
// bound, so that memory taken but never touched fails the call (and the expected answer).
// Each case is a test of its own, its file made only when it runs, so the cases spread over the
// cores. A peak measured under AddressSanitizer is the sanitizer's: there, only the small hostile
// files and the refusals run (what the command answers), while the large pictures that decode are
// measured in the release tree.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <cstdio>
#include <fstream>
#include <string>

#include "image/chosen_picture.hpp"
#include "image/process_image.hpp"
#include "image_fixtures.hpp"

namespace tkm {
namespace {

namespace fx = image::fixtures;
using fx::Bytes;

struct Peak {
  long resident_kib = -1;  // VmHWM above VmRSS at the start
  std::string answer;      // the command's answer (its start) or error
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

Peak measure(const std::function<Result<std::string>()>& run, long bound_kib) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::malloc_trim(0);  // memory the parent freed is given back, so that using it again counts
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
    const long rss = status_kib("VmRSS");
    const rlim_t cap = static_cast<rlim_t>(status_kib("VmSize") + bound_kib) * 1024;
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
    const auto answer = run();
    const long hwm = status_kib("VmHWM");
    const std::string text = (answer ? answer->substr(0, 23) : answer.error()).substr(0, 200);
    char report[320];
    const int n = std::snprintf(report, sizeof report, "%ld %s", hwm - rss, text.c_str());
    if (::write(fds[1], report, static_cast<std::size_t>(n)) != n) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Peak peak;
  const std::size_t space = report.find(' ');
  if (space != std::string::npos) {
    peak.resident_kib = std::stol(report.substr(0, space));
    peak.answer = report.substr(space + 1);
  }
  return peak;
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Writes a little-endian value into a file made by a fixture, to make its header lie.
Bytes patched_le32(Bytes file, std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
  for (const auto& [at, v] : fields)
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return file;
}

struct Case {
  std::string name;
  std::function<Bytes()> file;  // made when the case runs
  std::string answer_start;
  long bound_kib = 0;
  std::size_t max_file = 0;
  bool chosen = false;  // a file chosen in the picture dialog, given to square_chosen_picture as it is
};

constexpr long kMiB = 1024;  // in KiB
constexpr std::string_view kJpegAnswer = "data:image/jpeg;base64,";
const std::string kLoad = "Failed to load image: ";

// A case's test name: its description with every other character than a letter or digit as "_".
std::string test_name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::vector<Case> with_bound(std::vector<Case> cases, long bound_kib, std::size_t max_file) {
  for (Case& c : cases) {
    c.bound_kib = bound_kib;
    c.max_file = max_file;
  }
  return cases;
}

// Keeps the cases whose picture is decoded (their cost is decoding up to 10000 x 10000 pixels),
// or those refused while reading.
std::vector<Case> decoded(std::vector<Case> cases, bool wanted) {
  std::erase_if(cases, [&](const Case& c) { return c.answer_start.starts_with(kLoad) == wanted; });
  return cases;
}

// Names the case in test listings (the default prints the record's bytes, new ones every run).
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PeakMemory : public testing::TestWithParam<Case> {};

TEST_P(PeakMemory, StaysUnderItsBound) {
  const Case& c = GetParam();
  const Bytes file = c.file();
  EXPECT_LT(file.size(), c.max_file);
  const std::string argument = c.chosen ? std::string() : fx::base64(file);
  const Peak peak = measure([&] { return c.chosen ? square_chosen_picture(file) : process_image(argument); }, c.bound_kib);
  std::printf("%-40s %9zu bytes  peak +%7ld KiB  %s\n", c.name.c_str(), file.size(), peak.resident_kib,
              peak.answer.c_str());
  ASSERT_GE(peak.resident_kib, 0) << "the child reported nothing";
  EXPECT_LT(peak.resident_kib, c.bound_kib);
  EXPECT_EQ(peak.answer.substr(0, c.answer_start.size()), c.answer_start);
}

// A WebP lossless header naming the size, and no image data.
Bytes webp_lossless_header(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t bits = (width - 1) | (height - 1) << 14;
  Bytes chunk = {0x2f, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                 static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24), 0, 0, 0};
  Bytes le_size = {static_cast<std::uint8_t>(chunk.size()), 0, 0, 0};
  Bytes riff_size = {static_cast<std::uint8_t>(chunk.size() + 12), 0, 0, 0};
  return cat({text("RIFF"), riff_size, text("WEBPVP8L"), le_size, chunk});
}

// A QOI picture of one colour: runs of 62 pixels, a byte each.
Bytes qoi_runs(std::uint32_t width, std::uint32_t height) {
  Bytes out = cat({text("qoif"), be32(width), be32(height), {4, 0}, {0xFE, 40, 90, 160}});
  std::uint64_t left = std::uint64_t{width} * height - 1;
  for (; left >= 62; left -= 62) out.push_back(0xC0 + 61);
  if (left > 0) out.push_back(static_cast<std::uint8_t>(0xC0 + left - 1));
  return cat({out, {0, 0, 0, 0, 0, 0, 0, 1}});
}

// RLE8 bitmap of one colour, runs of 255 and a row end on each row.
Bytes bmp_rle8_flat(std::uint32_t width, std::uint32_t height) {
  Bytes codes;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; x += 255) codes.insert(codes.end(), {static_cast<std::uint8_t>(std::min(255u, width - x)), 1});
    codes.insert(codes.end(), {0, 0});
  }
  Bytes head = {'B', 'M'};
  auto le = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  le(14 + 40 + 8 + static_cast<std::uint32_t>(codes.size()));
  le(0);
  le(14 + 40 + 8);
  for (std::uint32_t v : {40u, width, height}) le(v);
  head.insert(head.end(), {1, 0, 8, 0});
  for (std::uint32_t v : {1u, static_cast<std::uint32_t>(codes.size()), 2835u, 2835u, 2u, 0u}) le(v);
  head.insert(head.end(), {0, 0, 0, 0, 160, 90, 40, 0});
  return cat({head, codes});
}

// Radiance HDR of one colour: each scanline's four components as runs of 127.
Bytes hdr_runs(std::uint32_t width, std::uint32_t height) {
  Bytes out = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                   std::to_string(width) + "\n");
  Bytes line = {2, 2, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width)};
  for (int component = 0; component < 4; ++component)
    for (std::uint32_t x = 0; x < width; x += 127)
      line.insert(line.end(), {static_cast<std::uint8_t>(128 + std::min(127u, width - x)), static_cast<std::uint8_t>(component == 3 ? 128 : 100)});
  for (std::uint32_t y = 0; y < height; ++y) out.insert(out.end(), line.begin(), line.end());
  return out;
}

using Make = std::function<Bytes()>;
Make bytes_of(Bytes b) { return [b = std::move(b)] { return b; }; }

// Files under 64 KB whose headers name a picture of 10000 x 10000 (or as large as the format and
// the memory limit allow) stay under 64 MB, whether they decode or fail.
std::vector<Case> small_files_naming_large_pictures() {
  const Bytes bmp_small = fx::bmp(4, 4, 24, fx::pattern(4, 4, 3));
  const Bytes gif_small = fx::gif(4, 4, Bytes(16, 1), {0, 0, 0, 255, 255, 255});
  const Bytes ico_small = fx::ico_with_bmp(4, 4, fx::pattern(4, 4, 3), Bytes(16, 0));
  const Bytes dds_small = fx::dds_dxt1_solid(4, 4, 0xF800);
  const std::string load = kLoad;
  return with_bound({
      {"PNM P6 header", bytes_of(text("P6\n10000 10000\n255\n")), load + "PNM: unexpected end of data"},
      {"PNM P5 header", bytes_of(text("P5 10000 10000 255\n")), load + "PNM: unexpected end of data"},
      {"PNM P4 header", bytes_of(text("P4 10000 10000\n")), load + "PNM: unexpected end of data"},
      {"PNM P3 header", bytes_of(text("P3 10000 10000 255\n")), load + "PNM: unexpected end of data"},
      {"PAM header", bytes_of(text("P7\nWIDTH 10000\nHEIGHT 10000\nDEPTH 4\nMAXVAL 255\nENDHDR\n")),
       load + "PNM: unexpected end of data"},
      {"farbfeld header 8000x8000", bytes_of(cat({text("farbfeld"), be32(8000), be32(8000)})),
       load + "farbfeld: unexpected end of data"},
      {"QOI header", bytes_of(cat({text("qoif"), be32(10000), be32(10000), {4, 0}, {0, 0, 0, 0, 0, 0, 0, 1}})),
       load + "QOI: unexpected end of data"},
      {"BMP header", bytes_of(patched_le32(bmp_small, {{18, 10000}, {22, 10000}})),
       load + "BMP: unexpected end of data"},
      {"BMP RLE8 ending at once", [] {
         Bytes b = bmp_rle8_flat(1, 1);
         b = patched_le32(b, {{18, 10000}, {22, 10000}});
         b.resize(b.size() - 4);
         b.insert(b.end(), {0, 1});
         return b;
       }, std::string(kJpegAnswer)},
      {"ICO bitmap header", bytes_of(patched_le32(ico_small, {{22 + 4, 10000}, {22 + 8, 20000}})),
       load + "ICO: unexpected end of data"},
      {"DDS header", bytes_of(patched_le32(dds_small, {{12, 10000}, {16, 10000}})),
       load + "DDS: unexpected end of data"},
      {"GIF screen with a 4x4 frame", [gif_small] { Bytes b = gif_small; b[6] = b[8] = 0x10; b[7] = b[9] = 0x27; return b; },
       std::string(kJpegAnswer)},
      {"JPEG cut after 16 KB", [] {
         const Bytes jpeg_large = fx::jpeg(10000, 10000, 1, Bytes(std::size_t{10000} * 10000, 90), 75);
         return Bytes(jpeg_large.begin(), jpeg_large.begin() + 16384);
       }, std::string(kJpegAnswer)},
      {"PNG header", [] { return fx::png_header_only(10000, 10000, 6, 8); }, load + "PNG: unexpected end of data"},
      {"PNG header, interlaced", [] { return fx::png_header_only(10000, 10000, 6, 8, true); },
       load + "PNG: unexpected end of data"},
      {"TIFF header", [] { return fx::tiff_one_strip(10000, 10000, 1, {}, 300'000'000); }, load + "TIFF: "},
      {"WebP lossless header", bytes_of(webp_lossless_header(10000, 10000)), load + "WebP: "},
      {"WebP lossless 10000x10000",
       [] { return fx::webp_lossless(10000, 10000, 3, Bytes(std::size_t{10000} * 10000 * 3, 120)); },
       std::string(kJpegAnswer)},
      {"OpenEXR attribute of 2 GB", [] {
         Bytes b = fx::openexr(4, 4, false);
         const std::string_view type("chlist", 7);  // with its terminating zero
         const auto at = std::search(b.begin(), b.end(), type.begin(), type.end()) - b.begin() + 7;
         return patched_le32(b, {{static_cast<std::size_t>(at), 0x7FFF0000u}});
       }, load + "OpenEXR: unexpected end of data"},
      {"Radiance HDR header", bytes_of(text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 10000 +X 4000\n")),
       load + "Radiance HDR: unexpected end of data"},
  }, 64 * kMiB, 64 * 1024);
}

// The largest pictures the command takes (10000 x 10000 where the format packs one into the
// 7.5 MB the Base64 limit leaves) stay under 200 MB.
std::vector<Case> largest_pictures() {
  constexpr std::size_t side = 10000;
  auto flat_grey = [] { return Bytes(side * side, 120); };
  const std::string jpeg_answer(kJpegAnswer);
  return with_bound({
      {"PNG 10000x10000 RGBA", [] { return fx::png(side, side, 6, 8, Bytes(side * side * 4, 120), 9); }, jpeg_answer},
      {"JPEG 10000x10000", [=] { return fx::jpeg(side, side, 1, flat_grey(), 75); }, jpeg_answer},
      {"GIF 10000x10000", [] { return fx::gif(side, side, Bytes(side * side, 1), {0, 0, 0, 40, 90, 160}); },
       jpeg_answer},
      {"GIF 10000x10000 interlaced",
       [] { return fx::gif(side, side, Bytes(side * side, 1), {0, 0, 0, 40, 90, 160}, -1, false, true); },
       jpeg_answer},
      {"QOI 10000x10000 of runs", [] { return qoi_runs(side, side); }, jpeg_answer},
      {"BMP RLE8 10000x10000", [] { return bmp_rle8_flat(side, side); }, jpeg_answer},
      {"TIFF 10000x10000 deflate", [=] { return fx::tiff(side, side, 1, 8, flat_grey()); }, jpeg_answer},
      {"PBM 7700x7700", [] { return fx::pnm("P4 7700 7700\n", Bytes(std::size_t{7700 / 8 + 1} * 7700, 0x55)); },
       jpeg_answer},
      {"Radiance HDR 10000x4000", [] { return hdr_runs(10000, 4000); },
       "Failed to encode image: The color type Rgb32F"},
      {"PNG 10000x10000 grey, interlaced (held whole)", [=] { return fx::png_interlaced(side, side, 0, flat_grey()); },
       jpeg_answer},
      {"OpenEXR 5000x5000", [] { return fx::openexr(5000, 5000, false); },
       "Failed to encode image: The color type Rgb32F"},
  }, 200 * kMiB, 7'864'320);
}

// Files that name pictures whose decoding needs large buffers at once (a strip or a tile row,
// a progressive JPEG's coefficients, an animation's canvas, an interlaced PNG's rows) stay
// within the call's budget of 256 MiB: decoded row by row where a way exists, refused before
// the memory is taken where none does.
constexpr long kBudgetKiB = 256 * kMiB;
constexpr std::size_t kLargestFile = 7'864'320;

std::vector<Case> tiff_strips_and_tiles() {
  constexpr std::uint32_t side = 10000;
  const std::string jpeg_answer(kJpegAnswer);
  auto form = [](std::uint16_t photometric, std::uint16_t bits, std::uint16_t samples) {
    return fx::tiff_form(side, side, photometric, bits, samples);
  };
  auto tiled = [](fx::TiffForm s, std::uint32_t tile) {
    s.tile_width = s.tile_height = tile;
    return s;
  };
  fx::TiffForm palette = form(3, 8, 1);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) palette.colour_map.push_back(static_cast<std::uint16_t>((i * (c + 1) * 97 % 256) * 257));
  fx::TiffForm ycbcr = form(6, 8, 3);
  ycbcr.ycbcr_subsampling = 2;
  fx::TiffForm ycbcr_jpeg = form(6, 8, 3);
  ycbcr_jpeg.compression = 7;
  fx::TiffForm ycbcr_odd_height = ycbcr;
  ycbcr_odd_height.height = 9999;
  const Bytes ycbcr_block = {20, 40, 60, 80, 100, 140};
  auto filled = [](fx::TiffForm f, Bytes unit) -> Make { return [=] { return fx::tiff_filled(f, unit); }; };

  return with_bound({
      {"TIFF tiled RGBA, one 10000x10000 tile", filled(tiled(form(2, 8, 4), side), {40, 90, 160, 255}),
       kLoad + "TIFF: decoding it would hold a row of 10000x10000 tiles 10000 pixels wide at once (800000000 bytes)"},
      {"TIFF tiled RGB, 512x512 tiles", filled(tiled(form(2, 8, 3), 512), {40, 90, 160}), jpeg_answer},
      {"TIFF CMYK, one strip", filled(form(5, 8, 4), {10, 60, 90, 20}), jpeg_answer},
      {"TIFF CMYK tiled, one 10000x10000 tile", filled(tiled(form(5, 8, 4), side), {10, 60, 90, 20}),
       kLoad + "TIFF: decoding it would hold a row of 10000x10000 tiles"},
      {"TIFF palette, one strip", filled(palette, {7}), jpeg_answer},
      {"TIFF bilevel, one strip", filled(form(0, 1, 1), {0x5A}), jpeg_answer},
      {"TIFF YCbCr JPEG, one strip",
       [=] { return fx::tiff_written(ycbcr_jpeg, Bytes(std::size_t{side} * side * 3, 120)); }, jpeg_answer},
      {"TIFF YCbCr 2x2, one strip", filled(ycbcr, ycbcr_block), jpeg_answer},
      {"TIFF YCbCr 2x2 tiled, one 10000x10000 tile", filled(tiled(ycbcr, side), ycbcr_block),
       kLoad + "TIFF: decoding it would hold a band of 10000x10000 Rgba8 pixels and the data it is decoded from"},
      {"TIFF YCbCr 2x2 10000x9999, one strip ending inside its blocks", filled(ycbcr_odd_height, ycbcr_block),
       kLoad + "TIFF: decoding it would hold a band of 10000x9999 Rgba8 pixels and the data it is decoded from"},
  }, kBudgetKiB, kLargestFile);
}

std::vector<Case> large_working_buffers() {
  constexpr std::uint32_t side = 10000;
  const std::string jpeg_answer(kJpegAnswer);
  return with_bound({
      {"OpenEXR tiled, one 6000x6000 tile", [] { return fx::openexr_tiled(6000, 6000, 6000, 6000); },
       kLoad + "OpenEXR: decoding it would hold a row of 6000x6000 tiles 6000 pixels wide at once"},
      {"OpenEXR tiled 6000x6000, 64x64 tiles", [] { return fx::openexr_tiled(6000, 6000, 64, 64); },
       "Failed to encode image: The color type Rgb32F"},
      {"JPEG progressive 4:4:4 naming 10000x10000",
       [] { return fx::with_jpeg_frame_size(fx::jpeg_progressive(16, 16, fx::pattern(16, 16, 3)), side, side); },
       kLoad + "JPEG: decoding it would hold the coefficients of a progressive 10000x10000 picture at once (600000000 "
               "bytes)"},
      {"JPEG progressive 4:4:4 4000x3000",
       [] { return fx::jpeg_progressive(4000, 3000, Bytes(std::size_t{4000} * 3000 * 3, 90)); }, jpeg_answer},
      {"WebP animated, 10000x10000 canvas, 64x48 frame",
       [] { return fx::webp_animated(side, side, 100, 200, 64, 48, fx::pattern(64, 48, 4)); }, jpeg_answer},
      {"WebP animated, 10000x10000 frame",
       [] { return fx::webp_animated(side, side, 0, 0, side, side, Bytes(std::size_t{side} * side * 4, 200)); },
       jpeg_answer},
      {"ICO of an interlaced 10000x10000 RGBA PNG",
       [] { return fx::ico_with_png(fx::png_interlaced(side, side, 6, Bytes(std::size_t{side} * side * 4, 120)), 0, 0); },
       jpeg_answer},
      {"PNG interlaced 10000x8000 16-bit RGB", [] { return fx::png_header_only(side, 8000, 2, 16, true, 600'000); },
       kLoad + "PNG: decoding it would hold the even rows of an interlaced picture of 10000x8000 Rgb16 pixels at once"},
  }, kBudgetKiB, kLargestFile);
}

// Files chosen in the picture dialog, up to 64 MiB and 50 megapixels, and AVIF files whose
// container and stream disagree.
std::vector<Case> chosen_pictures() {
  const std::string jpeg_answer(kJpegAnswer);
  std::vector<Case> cases = with_bound({
      {"chosen JPEG 7000x7000", [] { return fx::jpeg(7000, 7000, 3, Bytes(std::size_t{7000} * 7000 * 3, 90)); }, jpeg_answer},
      {"chosen PNG interlaced 7000x7000 RGBA",
       [] { return fx::png_interlaced(7000, 7000, 6, Bytes(std::size_t{7000} * 7000 * 4, 120)); }, jpeg_answer},
      {"chosen AVIF 4000x3000", [] { return fx::avif_red(4000, 3000); }, jpeg_answer},
      {"chosen AVIF declaring 64x64 over 16384x16384 frames",
       [] {
         fx::AvifForm form;
         form.declared_width = 64;
         form.declared_height = 64;
         form.av1 = fx::av1_still(64, 64, 81, 90, 240, 16384, 16384);
         return fx::avif(form);
       },
       "Image too large: 16384x16384"},
      {"chosen PNG of 90 bytes declaring 7000x7000", [] { return fx::png_header_only(7000, 7000, 2, 8, false, 45); },
       kLoad + "PNG: unexpected end of data"},
  }, kBudgetKiB, kMaxChosenFileBytes);
  for (Case& c : cases) c.chosen = true;
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SmallFilesNamingLargePictures, PeakMemory, testing::ValuesIn(small_files_naming_large_pictures()),
                         test_name);
INSTANTIATE_TEST_SUITE_P(TiffStripsAndTilesRefused, PeakMemory,
                         testing::ValuesIn(decoded(tiff_strips_and_tiles(), false)), test_name);
INSTANTIATE_TEST_SUITE_P(LargeWorkingBuffersRefused, PeakMemory,
                         testing::ValuesIn(decoded(large_working_buffers(), false)), test_name);
#ifndef __SANITIZE_ADDRESS__
INSTANTIATE_TEST_SUITE_P(LargestPictures, PeakMemory, testing::ValuesIn(decoded(largest_pictures(), true)), test_name);
INSTANTIATE_TEST_SUITE_P(TiffStripsAndTiles, PeakMemory, testing::ValuesIn(decoded(tiff_strips_and_tiles(), true)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(LargeWorkingBuffers, PeakMemory, testing::ValuesIn(decoded(large_working_buffers(), true)),
                         test_name);
INSTANTIATE_TEST_SUITE_P(ChosenPictures, PeakMemory, testing::ValuesIn(chosen_pictures()), test_name);
#endif

}  // namespace
}  // namespace tkm

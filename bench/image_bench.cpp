// process_image on a 4000x3000 JPEG and PNG into the 200 box, next to libvips' thumbnail run in
// this process (shrink-on-load, Lanczos3, JPEG at Q 75) and ImageMagick and the vips program
// resizing the same files in the same run. Pictures are made at start-up in a temp directory.
//
//   build/bench/tkm_bench_image --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "image/decode.hpp"
#include "image/process_image.hpp"
#include "image/resize.hpp"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

// Photo-like content: smooth gradients, soft rings and a little grain, so that the PNG stays
// under the command's argument limit the way a real photo of this size would not always.
Bytes photo_like_rgb() {
  Bytes rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t grain = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const double dx = x - 2600.0, dy = y - 1200.0;
      const double ring = 40.0 * std::sin(std::sqrt(dx * dx + dy * dy) / 60.0);
      grain = grain * 1664525u + 1013904223u;
      const int noise = static_cast<int>(grain >> 31);
      std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      px[0] = static_cast<std::uint8_t>(std::clamp(60.0 + x * 0.03 + ring + noise, 0.0, 255.0));
      px[1] = static_cast<std::uint8_t>(std::clamp(90.0 + y * 0.04 - ring / 2 + noise, 0.0, 255.0));
      px[2] = static_cast<std::uint8_t>(std::clamp(160.0 - x * 0.01 - y * 0.02 + noise, 0.0, 255.0));
    }
  }
  return rgb;
}

Bytes encode_jpeg(const Bytes& rgb) {
  tjhandle h = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  tjCompress2(h, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &buffer, &size, TJSAMP_420, 90, TJFLAG_ACCURATEDCT);
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(h);
  return out;
}

Bytes encode_png(const Bytes& rgb) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[y * kWidth * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Fixtures {
  std::filesystem::path dir;
  Bytes jpeg, png;
  std::string jpeg_url, png_url;

  Fixtures() {
    dir = std::filesystem::temp_directory_path() / ("tkm-image-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes rgb = photo_like_rgb();
    jpeg = encode_jpeg(rgb);
    png = encode_png(rgb);
    std::ofstream(dir / "photo.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    std::ofstream(dir / "photo.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    jpeg_url = "data:image/jpeg;base64," + tkm::base64_encode(jpeg);
    png_url = "data:image/png;base64," + tkm::base64_encode(png);
    std::fprintf(stderr, "fixtures in %s: JPEG %zu bytes, PNG %zu bytes (argument %zu bytes)\n", dir.c_str(),
                 jpeg.size(), png.size(), png_url.size());
  }
  ~Fixtures() { std::filesystem::remove_all(dir); }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

const std::string& url_of(int format) { return format == 0 ? fixtures().jpeg_url : fixtures().png_url; }
std::string file_of(int format) { return (fixtures().dir / (format == 0 ? "photo.jpg" : "photo.png")).string(); }

void BM_ProcessImage(benchmark::State& state, int format) {
  const std::string& url = url_of(format);
  for (auto _ : state) {
    auto answer = tkm::process_image(url);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

void BM_DecodeOnly(benchmark::State& state, int format) {
  const Bytes& file = format == 0 ? fixtures().jpeg : fixtures().png;
  for (auto _ : state) benchmark::DoNotOptimize(tkm::image::decode_image(file));
}

void BM_Lanczos3Only(benchmark::State& state) {
  auto decoded = tkm::image::decode_image(fixtures().jpeg);
  const auto to = tkm::image::fit_into_box(kWidth, kHeight, 200);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tkm::image::resize_lanczos3(decoded->pixels, {kWidth, kHeight}, 3, to));
  }
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run_tool(benchmark::State& state, const std::vector<std::string>& command, const std::string& output) {
  if (::access(command[0].c_str(), X_OK) != 0) {
    state.SkipWithError((command[0] + " is not installed").c_str());
    return;
  }
  for (auto _ : state) {
    if (run(command) != 0) {
      state.SkipWithError("the tool failed");
      break;
    }
  }
  std::filesystem::remove(output);
}

// libvips in this process: the thumbnail from the file's bytes (a JPEG decoded at reduced scale
// in the DCT, then Lanczos3), saved as a JPEG at Q 75 to memory, the work process_image does.
// Its operation cache is off, or later iterations would be answered from it. Argument `threads`:
// 1 as process_image runs, 0 for libvips' own default (a worker a core).
void BM_VipsThumbnailInProcess(benchmark::State& state, int format, int threads) {
  static const bool started = [] {
    if (VIPS_INIT("tkm_bench_image") != 0) return false;
    vips_cache_set_max(0);
    return true;
  }();
  if (!started) {
    state.SkipWithError("libvips did not start");
    return;
  }
  vips_concurrency_set(threads);
  const Bytes& file = format == 0 ? fixtures().jpeg : fixtures().png;
  for (auto _ : state) {
    VipsImage* thumbnail = nullptr;
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(file.data()), file.size(), &thumbnail, 200, "height", 200,
                              nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    void* jpeg = nullptr;
    std::size_t size = 0;
    const int rc = vips_jpegsave_buffer(thumbnail, &jpeg, &size, "Q", 75, nullptr);
    g_object_unref(thumbnail);
    if (rc != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    g_free(jpeg);
  }
}

// ImageMagick 6, the real binary (not a wrapper on PATH).
void BM_ImageMagick(benchmark::State& state, int format) {
  const std::string in = file_of(format);
  const std::string out = (fixtures().dir / "im-out.jpg").string();
  run_tool(state, {"/usr/bin/convert-im6.q16", in, "-filter", "Lanczos", "-resize", "200x200", "-quality", "75", out},
           out);
}

// libvips: plain resize (no shrink-on-load) with the Lanczos3 kernel, JPEG at Q 75.
void BM_Vips(benchmark::State& state, int format) {
  const std::string in = file_of(format);
  const std::string out = (fixtures().dir / "vips-out.jpg").string();
  run_tool(state, {"/usr/bin/vips", "resize", in, out + "[Q=75]", "0.05", "--kernel", "lanczos3"}, out);
}

// What starting the vips program costs, to read the figures above fairly.
void BM_VipsStartOnly(benchmark::State& state) {
  run_tool(state, {"/usr/bin/vips", "--version"}, "/nonexistent");
}

}  // namespace

// Argument 0: the JPEG, 1: the PNG.
#define TKM_PER_FORMAT(bench)                                                                  \
  BENCHMARK_CAPTURE(bench, jpeg_4000x3000, 0)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(bench, png_4000x3000, 1)->Unit(benchmark::kMillisecond)->UseRealTime()

// In-process runs also report the CPU time of every thread of the process (libvips works on
// threads of its own even at a concurrency of 1), which a loaded machine disturbs less than the
// wall clock.
#define TKM_IN_PROCESS(bench, name, ...)                                                                   \
  BENCHMARK_CAPTURE(bench, name, __VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()

TKM_IN_PROCESS(BM_ProcessImage, jpeg_4000x3000, 0);
TKM_IN_PROCESS(BM_ProcessImage, png_4000x3000, 1);
TKM_IN_PROCESS(BM_VipsThumbnailInProcess, jpeg_4000x3000_1_thread, 0, 1);
TKM_IN_PROCESS(BM_VipsThumbnailInProcess, png_4000x3000_1_thread, 1, 1);
TKM_IN_PROCESS(BM_VipsThumbnailInProcess, jpeg_4000x3000_default_threads, 0, 0);
TKM_IN_PROCESS(BM_VipsThumbnailInProcess, png_4000x3000_default_threads, 1, 0);
TKM_PER_FORMAT(BM_ImageMagick);
TKM_PER_FORMAT(BM_Vips);
BENCHMARK(BM_VipsStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
TKM_PER_FORMAT(BM_DecodeOnly);
BENCHMARK(BM_Lanczos3Only)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

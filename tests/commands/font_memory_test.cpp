// The font size cap and the memory a font read holds, measured in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "base/base64.hpp"
#include "commands/fonts.hpp"
#include "support/child_process.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

// The sanitizers' allocator and shadow memory make the peak their own figure.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMeasurable = false;
#else
constexpr bool kMeasurable = true;
#endif
#else
constexpr bool kMeasurable = true;
#endif

// The process's peak resident memory so far, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Runs `body` in a child whose peak is reset first; returns the peak growth in bytes and the
// body's text.
std::pair<std::uint64_t, std::string> peak_growth_of(const std::function<std::string()>& body) {
  const std::string answer = testing_support::text_from_child([&] {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    std::uint64_t before = peak_resident();
    std::string text = body();
    return std::to_string(peak_resident() - before) + " " + text;
  });
  auto space = answer.find(' ');
  return {std::stoull(answer.substr(0, space)), answer.substr(space + 1)};
}

void make_sparse_file(const fs::path& path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

class FontMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::fresh_test_directory("tkm-font-memory");
    paths_ = AppPaths{dir_ / "config", dir_ / "data"};
    fonts_ = *fonts::get_fonts_dir(paths_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, fonts_;
  AppPaths paths_;
};

TEST_F(FontMemoryTest, ReadingAFontHoldsTheFileAndItsBase64TextOnly) {
  if (!kMeasurable) GTEST_SKIP() << "peak memory is measured in the plain build";
  constexpr std::uint64_t kSize = 60ull << 20;
  make_sparse_file(fonts_ / "large.ttf", kSize);
  auto [growth, text] = peak_growth_of([&] {
    auto font = fonts::get_font_base64(paths_, "large.ttf");
    return font ? std::to_string(font->size()) : font.error();
  });
  const std::uint64_t held = kSize + base64_encoded_size(kSize);
  EXPECT_EQ(text, std::to_string(base64_encoded_size(kSize) + std::string("data:font/ttf;base64,").size()));
  std::printf("get_font_base64 of a 60 MiB font: peak growth %.1f MiB (file + Base64 text = %.1f MiB)\n",
              growth / 1048576.0, held / 1048576.0);
  EXPECT_LT(growth, held + (8ull << 20));
}

TEST_F(FontMemoryTest, FontsAbove64MiBAreRefusedAtImportAndOnReadingWithoutTakingTheirSize) {
  make_sparse_file(fonts_ / "huge.ttf", fonts::kMaxFontBytes + 1);
  make_sparse_file(dir_ / "huge-source.ttf", fonts::kMaxFontBytes + 1);
  auto [read_growth, read_text] = peak_growth_of([&] { return fonts::get_font_base64(paths_, "huge.ttf").error(); });
  EXPECT_EQ(read_text, "Font file is larger than 64 MiB");
  auto [import_growth, import_text] = peak_growth_of([&] {
    auto imported = fonts::import_font(paths_, (dir_ / "huge-source.ttf").string());
    return imported ? "imported" : imported.error();
  });
  EXPECT_EQ(import_text, "Font file is larger than 64 MiB");
  EXPECT_FALSE(fs::exists(fonts_ / "huge-source.ttf"));
  std::printf("refusing a font of 64 MiB + 1 byte: peak growth %.1f MiB on reading, %.1f MiB at import\n",
              read_growth / 1048576.0, import_growth / 1048576.0);
  if (kMeasurable) {
    EXPECT_LT(read_growth, 4ull << 20);
    EXPECT_LT(import_growth, 4ull << 20);
  }
  // Exactly at the cap is a font like any other.
  make_sparse_file(dir_ / "at-cap.ttf", fonts::kMaxFontBytes);
  EXPECT_TRUE(fonts::import_font(paths_, (dir_ / "at-cap.ttf").string()));
}

}  // namespace
}  // namespace tkm

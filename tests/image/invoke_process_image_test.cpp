// process_image through tkm-invoke, the command-line driver of the real dispatcher: the sizes
// of the box table and the error texts as the interface receives them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tkm::image::fixtures;
using fx::Bytes;

// When the output starts with neither "OK " nor "ERR ", `ok` stays false and `text` is the raw
// output, so a failed assertion shows it.
struct InvokeResult {
  bool ok = false;
  std::string text;  // the answer or the error, JSON string unquoted
};

std::string unquote_json_string(const std::string& json) {
  std::string out;
  // Starts after the opening quote and stops before the closing one; adding to `i` rather than
  // subtracting from size() keeps an empty string from wrapping round.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] == '\\' && i + 2 < json.size()) {
      ++i;
      out += json[i] == 'n' ? '\n' : json[i] == 'r' ? '\r' : json[i];
    } else {
      out += json[i];
    }
  }
  return out;
}

InvokeResult invoke_process_image(const std::string& image_data) {
  // The process id keeps test processes running side by side apart; calls within one process reuse
  // the path one after another.
  const fs::path home = fs::temp_directory_path() / ("tkm-image-invoke-" + std::to_string(::getpid()));
  // Base64 and the texts used here hold no quote characters: plain quoting is enough.
  const std::string command = "env XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
                              (home / "data").string() + "' " TKM_INVOKE_PATH " process_image '{\"imageData\":\"" +
                              image_data + "\"}' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 65536> buffer;
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
  ::pclose(pipe);
  // Only after pclose, which waits for the command to end, so nothing is still writing there.
  fs::remove_all(home);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  InvokeResult result;
  if (out.rfind("OK ", 0) == 0) {
    result.ok = true;
    result.text = unquote_json_string(out.substr(3));
  } else if (out.rfind("ERR ", 0) == 0) {
    result.text = unquote_json_string(out.substr(4));
  } else {
    result.text = out;
  }
  return result;
}

// Stripes in 1-bit grey: tiny files even at 10000 x 10000, so they fit a command line.
Bytes striped_png(std::uint32_t width, std::uint32_t height) {
  // One bit a pixel, rounded up to whole bytes: a width of 333 takes 42.
  const std::size_t stride = (width + 7) / 8;
  Bytes bits(stride * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::size_t i = 0; i < stride; ++i) bits[y * stride + i] = (y / 8) % 2 ? 0xF0 : 0x0F;
  return fx::png(width, height, 0, 1, bits, 9);
}

// The expected sizes agree with cutting the shorter side to a whole number first and deriving the
// longer from it: 1920x1080 gives 112.5, so 112, then 112 * 1920 / 1080 = 199. At 10000x49 the
// height of 0.98 becomes 0, and the answer is 1x1.
TEST(InvokeProcessImage, AnswersTheBoxTableSizes) {
  struct Case { std::uint32_t w, h; int out_w, out_h; };
  const Case cases[] = {{200, 200, 200, 200}, {201, 201, 200, 200}, {640, 480, 200, 150},
                        {1920, 1080, 199, 112}, {1000, 333, 198, 66}, {333, 1000, 66, 198},
                        {10000, 10000, 200, 200}, {10000, 50, 200, 1}, {10000, 49, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const InvokeResult r = invoke_process_image(fx::data_url("image/png", striped_png(c.w, c.h)));
    // Stops the test here, since an error text holds no JPEG to decode.
    ASSERT_TRUE(r.ok) << r.text;
    const Bytes jpeg = fx::jpeg_from_answer(r.text);
    const fx::JpegFacts facts = fx::read_jpeg_facts(jpeg);
    EXPECT_EQ(facts.width, c.out_w);
    EXPECT_EQ(facts.height, c.out_h);
    EXPECT_EQ(facts.components, 1);
    EXPECT_TRUE(facts.baseline);
    EXPECT_TRUE(facts.jfif);
    EXPECT_TRUE(facts.all_sampled_1x1);
    // Must hold before the first table is indexed below.
    ASSERT_EQ(facts.quant_tables.size(), 1u);
    EXPECT_EQ(facts.quant_tables[0][0], 8);  // (16 * 50 + 50) / 100
  }
}

TEST(InvokeProcessImage, AnswersErrorTextsUnchanged) {
  struct Case { std::string input, error; };
  // The Base64 cases each break one rule: a space at offset 4; a fifth character carrying only 6
  // bits; three characters without their "="; and "R" (17, binary 010001) before "==", whose low
  // four bits should be zero. The last two are valid PNGs, one a pixel too wide, the other 16-bit
  // grey (4 * 4 * 2 = 32 bytes), which loads and fails only at encoding.
  const Case cases[] = {
      {"data:image/png;base64,", "Failed to load image: The image format could not be determined"},
      {"QUJD RUZ", "Failed to decode base64: Invalid byte 32, offset 4."},
      {"QUJDR", "Failed to decode base64: Encoded text cannot have a 6-bit remainder."},
      {"QUI", "Failed to decode base64: Invalid padding"},
      {"QR==", "Failed to decode base64: Invalid last symbol 82, offset 1."},
      {fx::base64(striped_png(10001, 1)), "Image dimensions too large: 10001x1 (max: 10000x10000)"},
      {fx::base64(fx::png(4, 4, 0, 16, Bytes(32, 1))), "Failed to encode image: The color type L16 is not supported for JPEG"},
  };
  for (const Case& c : cases) {
    const InvokeResult r = invoke_process_image(c.input);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error);
  }
}

}  // namespace

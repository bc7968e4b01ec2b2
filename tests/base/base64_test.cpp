/*
 * Checks a Base64 encoder and its strict decoder from three sides: known pairs in both directions,
 * round trips over growing data, and inputs that must be refused. The expected error texts name
 * the byte and its offset, so the refusal table also fixes which fault is reported when an input
 * has several.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace tkm {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  struct Case { std::string_view plain, encoded; };
  // The explicit length 4 keeps the trailing NUL, which a plain literal would lose. The bytes ff
  // fe fd give the 6-bit values 63, 63, 59 and 61, so this case also covers the symbol '/'.
  for (const Case& c : {Case{"", ""}, Case{"A", "QQ=="}, Case{"AB", "QUI="}, Case{"ABC", "QUJD"},
                        Case{std::string_view("\xff\xfe\xfd\x00", 4), "//79AA=="}, Case{"hello world!", "aGVsbG8gd29ybGQh"}}) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.encoded);
    auto decoded = base64_decode_strict(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.plain));
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 300; ++n) {
    auto decoded = base64_decode_strict(base64_encode(data));
    ASSERT_TRUE(decoded) << n;
    ASSERT_EQ(*decoded, data) << n;
    // 37 is odd, so 256 steps in a row give every byte value once; the lengths checked run from 0
    // to 299.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64, StrictDecoderRefusesWithExactTexts) {
  struct Case { std::string_view input, error; };
  // Unused low bits of the last symbol must be zero: J is 9 (001001) and QUJ= uses only its upper
  // four bits, so the left-over 01 is refused, while I (001000) leaves 00 and QUI lacks only its
  // padding.
  const Case cases[] = {
      {"QUJD\n", "Invalid byte 10, offset 4."},                      // remainder 1, last byte foreign
      {"QUJDR", "Encoded text cannot have a 6-bit remainder."},
      {"QU JD", "Encoded text cannot have a 6-bit remainder."},      // the length is tested first
      {"QUJD=", "Encoded text cannot have a 6-bit remainder."},
      {"QUJDQUJD=", "Encoded text cannot have a 6-bit remainder."},
      {"QUJD\r\nRUZH", "Invalid byte 13, offset 4."},                // line breaks are not skipped
      {"QUJD RUZ", "Invalid byte 32, offset 4."},
      {"QUJD\xc3\xa9", "Invalid byte 195, offset 4."},
      {"=QUJ", "Invalid byte 61, offset 0."},
      {"Q===", "Invalid byte 61, offset 1."},
      {"QU=D", "Invalid byte 61, offset 2."},                        // padding followed by a symbol
      {"QUJD====", "Invalid byte 61, offset 4."},
      {"QUJD=UJDQUJD", "Invalid byte 61, offset 4."},
      {"QUJDQUJD=UJD", "Invalid byte 61, offset 8."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJDQUJDQR==", "Invalid last symbol 82, offset 9."},
      {"QUI", "Invalid padding"},                                   // padding missing
      {"QQ=", "Invalid padding"},
      {"QUJDQQ", "Invalid padding"},
      {"QQ==QQ==", "Invalid byte 61, offset 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto decoded = base64_decode_strict(c.input);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace tkm

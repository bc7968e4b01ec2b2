/*
 * Checks the helpers that work from a font's file name alone: the display name, the refusal of
 * unsuitable names, and the extension and MIME type. The inputs are plain strings in tables, so no
 * font file is needed, and a failing row prints its file name.
 */
#include "commands/fonts.hpp"

#include <gtest/gtest.h>

namespace tkm::fonts {
namespace {

// The last dot ends the name, so "a.b.c.ttf" gives "A.b.c" and "Roboto", which has no dot, gives
// "". A run of separators splits once, and letters after a word's first keep their case.
TEST(FontNames, DisplayNameFromFileName) {
  struct Case {
    std::string filename, name;
  } cases[] = {
      {"my-cool_font.ttf", "My Cool Font"},
      {"Roboto-BoldItalic.woff2", "Roboto BoldItalic"},
      {"open sans  regular.otf", "Open Sans Regular"},
      {"JetBrains_Mono-Light.ttf", "JetBrains Mono Light"},
      {"a.b.c.ttf", "A.b.c"},
      {"font.", "Font"},
      {"Roboto", ""},
      {"-_--_.ttf", ""},
      {"  lead and trail  .ttf", "Lead And Trail"},
      {"\xC3\x9F" "er.ttf", "SSer"},                            // sharp s: full upper-case mapping
      {"\xC3\xA9t\xC3\xA9.otf", "\xC3\x89t\xC3\xA9"},           // été -> Été, the rest unchanged
      {"\xEF\xAC\x80" "ab.ttf", "FFab"},                         // the ligature ﬀ upper-cases to FF
      {"a\xE3\x80\x80" "b.ttf", "A B"},                          // ideographic space splits words
      {".Inter.ttf", ".Inter"},
      {"mIXed-CASE.ttf", "MIXed CASE"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_font_name(c.filename), c.name) << c.filename;
}

TEST(FontNames, ValidationRefusesPathsHiddenNamesAndNul) {
  // The NUL case passes its length, 4 + 1 + 4 = 9, because a plain literal would end at "evil".
  const std::string bad[] = {"", "../secret.ttf", "a/b.ttf", "a\\b.ttf", ".hidden.ttf", "a..b.ttf", "..",
                             std::string("evil\0.ttf", 9)};
  for (const auto& name : bad) {
    auto result = validate_font_filename(name);
    // ASSERT stops here on a wrongly accepted name, since the next line reads the error.
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Invalid font filename");
  }
  for (const char* name : {"Inter.ttf", "no extension", "sp ace.otf", "\xC3\xA9.woff", "a.b.ttf"}) {
    EXPECT_TRUE(validate_font_filename(name)) << name;
  }
}

TEST(FontNames, ExtensionsAndMimeTypes) {
  struct Case {
    const char* filename;
    bool font;
    const char* mime;
  } cases[] = {
      {"Inter.TTF", true, "font/ttf"},      {"x.Woff2", true, "font/woff2"}, {"a.otf", true, "font/otf"},
      {"a.woff", true, "font/woff"},        {"notes.txt", false, "application/octet-stream"},
      {"ttf", false, "application/octet-stream"}, {".ttf", false, "application/octet-stream"},
      {"a.", false, "application/octet-stream"},  {"font.ttf.zip", false, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_font_extension(c.filename), c.font) << c.filename;
    EXPECT_EQ(font_mime_type(c.filename), c.mime) << c.filename;
  }
}

}  // namespace
}  // namespace tkm::fonts

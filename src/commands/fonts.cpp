/*
 * Keeps the user's imported fonts as plain files in one "fonts" folder under the app data
 * directory, with no index beside them: the folder's content is the list. Display names and MIME
 * types are worked out from the file name alone, and the font data is never inspected. Calls that
 * take a file name check it before joining it to the folder, so it can only name a direct entry
 * there. Failures come back as error texts in the Result.
 */
#include "commands/fonts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace tkm::fonts {
namespace {

namespace fs = std::filesystem;

// The span only views the string's buffer, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const std::uint8_t> as_bytes_span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

constexpr const char* kInvalidFilename = "Invalid font filename";
constexpr const char* kFontMissing = "Font file does not exist";
constexpr const char* kFontTooLarge = "Font file is larger than 64 MiB";
constexpr const char* kNotRegularSource = "the source path is neither a regular file nor a symlink to a regular file";

// stat follows symbolic links, so a link whose target is gone counts as missing. Any other stat
// failure, such as a folder that may not be searched, reads as missing too.
bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The text after the last "." of a file name; none when there is no "." or the only one leads.
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last dot of ".." is at index 1, so the leading-dot test below would let it through with an
  // empty extension. A name such as "font." does give an empty extension, which matches no font
  // type.
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The root locale keeps the result independent of the user's language; Turkish rules, for
// instance, would lower "I" to a dotless letter.
std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::optional<std::string> lower_extension(std::string_view name) {
  auto extension = extension_of(name);
  if (!extension) return std::nullopt;
  return lower_case(utf8_lossy(*extension));
}

// Last component of a path written as text ("a/b.ttf/" gives "b.ttf"); none for "/" or "..".
std::optional<std::string> last_component(std::string_view path) {
  // Empty parts and "." are skipped, so "a//b.ttf/." still gives "b.ttf". A ".." is remembered
  // like a name and refused only when it ends up last: "../b.ttf" is fine, "a/.." is not.
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}


}  // namespace

// Creates the folder on first use, so even listing fonts or asking for the path may write to the
// disk. The other calls here rely on this and don't create it themselves.
Result<fs::path> get_fonts_dir(const AppPaths& paths) {
  auto data = app_data_dir(paths);
  if (!data) return failure("Failed to get app data dir: " + data.error());
  fs::path dir = *data / "fonts";
  if (!exists_following_links(dir)) {
    if (auto made = create_dir_all(dir); !made) return failure("Failed to create fonts directory: " + made.error());
  }
  return dir;
}

// Refuses whatever could lead out of the fonts folder or name a hidden file. The ".." test covers
// the whole text, so "my..font.ttf" is refused as well.
Result<void> validate_font_filename(std::string_view filename) {
  // NUL would cut the name short in the system's calls.
  if (filename.empty() || filename.find('/') != std::string_view::npos ||
      filename.find('\\') != std::string_view::npos || filename.find("..") != std::string_view::npos ||
      filename.front() == '.' || has_nul(filename)) {
    return failure(kInvalidFilename);
  }
  return {};
}

// Builds the display name: the last extension is dropped, "-" and "_" become spaces, and each word
// gets a capital first letter. "open-sans_bold.ttf" gives "Open Sans Bold". A name without a dot
// gives an empty string.
std::string extract_font_name(std::string_view filename) {
  auto dot = filename.rfind('.');
  std::string stem(dot == std::string_view::npos ? std::string_view() : filename.substr(0, dot));
  std::replace(stem.begin(), stem.end(), '-', ' ');
  std::replace(stem.begin(), stem.end(), '_', ' ');

  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(stem.data(), static_cast<int32_t>(stem.size())));
  icu::UnicodeString name;
  bool in_word = false;
  bool first_word = true;
  // Steps by code point, not by UTF-16 unit, so a character outside the basic plane is not split
  // into two halves.
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    int32_t next = text.moveIndex32(i, 1);
    if (u_isUWhiteSpace(c)) {
      in_word = false;
    } else if (!in_word) {
      // The space is written only when a further word starts, so runs of separators shrink to one
      // and none is left at either end: "_a--b_" gives "A B".
      if (!first_word) name.append(static_cast<UChar>(u' '));
      first_word = false;
      in_word = true;
      // Upper-casing goes through a string because one character may become several, as "ß"
      // becomes "SS". The rest of the word is copied unchanged, so "openSANS" gives "OpenSANS".
      name.append(icu::UnicodeString(c).toUpper(icu::Locale::getRoot()));
    } else {
      name.append(c);
    }
    i = next;
  }
  std::string out;
  name.toUTF8String(out);
  return out;
}

bool has_font_extension(std::string_view filename) {
  auto extension = lower_extension(filename);
  return extension && (*extension == "ttf" || *extension == "otf" || *extension == "woff" || *extension == "woff2");
}

// Goes by the extension in any letter case. The fallback type matters because get_font_base64 does
// not ask for a font extension first.
std::string_view font_mime_type(std::string_view filename) {
  auto extension = lower_extension(filename);
  if (!extension) return "application/octet-stream";
  if (*extension == "ttf") return "font/ttf";
  if (*extension == "otf") return "font/otf";
  if (*extension == "woff") return "font/woff";
  if (*extension == "woff2") return "font/woff2";
  return "application/octet-stream";
}

Result<std::vector<CustomFont>> list_fonts(const AppPaths& paths) {
  auto dir = get_fonts_dir(paths);
  if (!dir) return failure(std::move(dir).error());
  std::vector<CustomFont> fonts;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir->c_str()), &::closedir);
  // A folder that can't be opened gives an empty list, not an error.
  if (!listing) return fonts;
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    // stat looks through links, so a link to a regular file is listed, while folders and dangling
    // links are skipped.
    if (::stat((*dir / entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!has_font_extension(raw)) continue;
    std::string filename = utf8_lossy(raw);
    fonts.push_back(CustomFont{extract_font_name(filename), filename});
  }
  // Sorted by display name, not file name. Fonts with equal names, such as "a-b.ttf" and
  // "a_b.ttf", keep the order in which the folder returned them.
  std::stable_sort(fonts.begin(), fonts.end(), [](const CustomFont& a, const CustomFont& b) { return a.name < b.name; });
  return fonts;
}

Result<CustomFont> import_font(const AppPaths& paths, std::string_view source_path) {
  auto dir = get_fonts_dir(paths);
  if (!dir) return failure(std::move(dir).error());
  // A path holding NUL names no file the system could open.
  fs::path source{std::string(source_path)};
  if (has_nul(source_path) || !exists_following_links(source)) return failure("Source file does not exist");
  auto filename = last_component(source_path);
  if (!filename || !has_font_extension(*filename)) {
    return failure("Invalid font file format. Supported: TTF, OTF, WOFF, WOFF2");
  }
  // The last component has no "/", but it may still start with a dot or hold a backslash or "..".
  // Checking it here means an imported font has a name that delete_font and get_font_base64
  // accept.
  if (auto valid = validate_font_filename(*filename); !valid) return failure(std::move(valid).error());
  // The target takes the source's own file name, so two sources that end in the same name share
  // one file in the folder.
  if (auto copied = copy_file_replacing(source, *dir / *filename, kMaxFontBytes); !copied) {
    if (copied.kind() == ErrorKind::too_large) return failure(kFontTooLarge);
    // A directory is "not a regular file" here too, as the text names both.
    bool not_regular = copied.kind() == ErrorKind::not_regular_file;
    return failure("Failed to copy font file: " + (not_regular ? std::string(kNotRegularSource) : std::move(copied).error()));
  }
  return CustomFont{extract_font_name(*filename), *filename};
}

// The name is checked before the folder is touched. For a symbolic link, unlink removes the link
// and leaves its target alone.
Result<void> delete_font(const AppPaths& paths, std::string_view filename) {
  if (auto valid = validate_font_filename(filename); !valid) return valid;
  auto dir = get_fonts_dir(paths);
  if (!dir) return failure(std::move(dir).error());
  fs::path path = *dir / std::string(filename);
  if (!exists_following_links(path)) return failure(kFontMissing);
  // unlink never removes a directory (it fails with "Is a directory").
  if (::unlink(path.c_str()) != 0) return failure("Failed to delete font: " + os_error_text(errno));
  return {};
}

// Returns the whole font as a data URL, for example "data:font/ttf;base64," followed by the
// encoded bytes. The size limit is the one used on import, so a file put into the folder by other
// means is held to it too.
Result<std::string> get_font_base64(const AppPaths& paths, std::string_view filename) {
  if (auto valid = validate_font_filename(filename); !valid) return failure(std::move(valid).error());
  auto dir = get_fonts_dir(paths);
  if (!dir) return failure(std::move(dir).error());
  fs::path path = *dir / std::string(filename);
  if (!exists_following_links(path)) return failure(kFontMissing);
  auto bytes = read_file_bytes(path, ReadFrom::regular_only, kMaxFontBytes);
  if (!bytes) {
    if (bytes.kind() == ErrorKind::too_large) return failure(kFontTooLarge);
    return failure("Failed to read font file: " + bytes.error());
  }
  // The answer is sized once and encoded into: the font is held as its bytes and its text only.
  std::string answer = "data:" + std::string(font_mime_type(filename)) + ";base64,";
  answer.reserve(answer.size() + base64_encoded_size(bytes->size()));
  base64_append(answer, as_bytes_span(*bytes));
  return answer;
}

Result<std::string> get_fonts_path(const AppPaths& paths) {
  auto dir = get_fonts_dir(paths);
  if (!dir) return failure(std::move(dir).error());
  return path_text(*dir);
}

}  // namespace tkm::fonts

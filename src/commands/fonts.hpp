// Custom fonts: plain files in the flat directory "fonts" of the per-user data directory.
// A font is known by its file name; its display name is made from that name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "models/stored.hpp"

namespace tkm::fonts {

// Fonts above this size are refused at import and on reading ("Font file is larger than 64 MiB"):
// a real font is a few MiB, and reading one holds the file and its Base64 text at once.
inline constexpr std::uint64_t kMaxFontBytes = 64ull * 1024 * 1024;

// <data dir>/fonts, created with its parents when nothing exists there.
Result<std::filesystem::path> get_fonts_dir(const AppPaths& paths);
// Refuses empty names, "/", "\", "..", a leading "." and NUL: "Invalid font filename".
Result<void> validate_font_filename(std::string_view filename);
// "my-cool_font.ttf" -> "My Cool Font" (full Unicode upper-casing of each word's first letter).
std::string extract_font_name(std::string_view filename);
// True when the lower-cased extension is ttf, otf, woff or woff2.
bool has_font_extension(std::string_view filename);
// "font/ttf", "font/otf", "font/woff", "font/woff2" or "application/octet-stream".
std::string_view font_mime_type(std::string_view filename);

// The command bodies.
Result<std::vector<CustomFont>> list_fonts(const AppPaths& paths);
Result<CustomFont> import_font(const AppPaths& paths, std::string_view source_path);
Result<void> delete_font(const AppPaths& paths, std::string_view filename);
Result<std::string> get_font_base64(const AppPaths& paths, std::string_view filename);
Result<std::string> get_fonts_path(const AppPaths& paths);

}  // namespace tkm::fonts

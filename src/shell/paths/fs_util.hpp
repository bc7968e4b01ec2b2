// Small file-system helpers shared by the stored files, the session log and the commands.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace tkm {

// "<English description> (os error N)", e.g. "No such file or directory (os error 2)".
// English whatever the locale, so texts stay the same after GTK has called setlocale.
std::string os_error_text(int error_number);

// Creates `dir` and every missing parent (mode 0777 before the umask). An existing directory
// is fine; an existing non-directory fails with "File exists (os error 17)".
Result<void> create_dir_all(const std::filesystem::path& dir);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

bool is_valid_utf8(std::string_view bytes);

// Writes every byte to `fd`, looping over short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace tkm

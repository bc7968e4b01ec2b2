// Whole-file reads and crash-safe whole-file writes for the stored files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace tkm {

enum class ReadFrom {
  any_file,      // whatever open() gives (a directory fails with "Is a directory (os error 21)")
  regular_only,  // FIFOs, devices and sockets are refused without blocking on them
};

// Error text for a path that is not a regular file when ReadFrom::regular_only.
inline constexpr const char* kNotRegularFile = "the path is not a regular file";

// The whole file as bytes; errors are "<description> (os error N)".
Result<std::string> read_file_bytes(const std::filesystem::path& path, ReadFrom from = ReadFrom::any_file);

// The whole file as UTF-8 text; other bytes fail with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, ReadFrom from = ReadFrom::any_file);

// Replaces the file at `path` with `bytes` so that a crash, a full disk or a failed write
// leaves either the old file whole or the new one whole:
// a temporary file in the same directory is written fully, flushed to disk and renamed over
// the target. A symbolic link is followed and its target replaced; an existing file keeps
// its permission bits. The parent directory is not created (a missing one fails with
// "No such file or directory (os error 2)"). Writes to one path are serialised in-process.
// Errors are "<description> (os error N)".
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tkm

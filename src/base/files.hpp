// Files: whole-file reads, crash-safe whole-file writes, directories and descriptors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tkm {

// Owns one open descriptor and closes it once. close() errors matter only on a write path,
// which calls close_checked itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_;
};

// Closes the descriptor and reports a failed close (EINTR counts as closed).
Result<void> close_checked(Descriptor& descriptor);

// Writes every byte to `fd`, looping over short writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);

// Creates `dir` and every missing parent (mode 0777 before the umask). An existing directory
// is fine; an existing non-directory fails with "File exists (os error 17)".
Result<void> create_dir_all(const std::filesystem::path& dir);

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

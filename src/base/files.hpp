// Files: whole-file reads, crash-safe whole-file writes, directories and descriptors.
#pragma once

#include <cstdint>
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

// No bound on a read's size.
inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The whole file as bytes, held once (read into a buffer sized from the file's length).
// Errors are "<description> (os error N)"; more than `max_bytes` fails with ErrorKind::too_large
// and "the file is larger than N MiB" (or "N bytes") before more than the bound is read.
Result<std::string> read_file_bytes(const std::filesystem::path& path, ReadFrom from = ReadFrom::any_file,
                                    std::uint64_t max_bytes = kNoLimit);

// The whole file as UTF-8 text; other bytes fail with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path, ReadFrom from = ReadFrom::any_file,
                                   std::uint64_t max_bytes = kNoLimit);

// Replaces the file at `path` with `bytes` so that a crash, a full disk or a failed write
// leaves either the old file whole or the new one whole:
// a temporary file ".NAME.tmp-PID-..." in the same directory is written fully, flushed to
// disk and renamed over the target, and the rename is flushed too. A symbolic link is
// followed and its target replaced; an existing file keeps its permission bits and group.
// The parent directory is not created (a missing one fails with "No such file or directory
// (os error 2)"). Writes to one path are serialised in-process. Errors are "<description>
// (os error N)". After a successful save, the temporary files that interrupted saves of the
// same target left behind (their writer process has ended) are removed.
//
// Where no temporary file can be made beside the target (a writable file in a read-only
// folder), the file is written in place: the new length is reserved first, so a full disk
// fails before the old content is touched, then it is overwritten and cut to the new length.
// That fallback is not crash-safe: a crash while it writes leaves old and new bytes mixed.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Copies the regular file `source` (FIFOs and devices are refused without blocking, as is one
// larger than `max_bytes`) over `destination` the way write_file_replacing replaces a file;
// the copy takes the source's permission bits. Copying a file onto itself changes nothing.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 std::uint64_t max_bytes = kNoLimit);

// Removes the temporary files that interrupted saves of `target` left beside it, or of any
// file in `directory`; those of a writer process that still runs are kept.
Result<void> remove_stale_temporaries(const std::filesystem::path& target);
Result<void> remove_stale_temporaries_in(const std::filesystem::path& directory);

}  // namespace tkm

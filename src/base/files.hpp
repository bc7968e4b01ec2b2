// Files: whole-file reads, crash-safe whole-file writes, directories and descriptors.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// The bytes that this process's saves (write_file_replacing, copy_file_replacing) have
// written so far, counted as each chunk of at most 1 MiB reaches its file; a save waits while
// the disk is more than 8 MiB behind it. It grows while a save writes, at the pace of the
// disk, and stands still while a save waits on a file that does not answer (a network folder
// that stopped): the window's close tells the two apart by it.
std::uint64_t saved_bytes_so_far();

// Creates `dir` and every missing parent (mode 0777 before the umask). An existing directory
// is fine; an existing non-directory fails with "File exists (os error 17)".
Result<void> create_dir_all(const std::filesystem::path& dir);

enum class ReadFrom {
  any_file,      // whatever open() gives (a directory fails with "Is a directory (os error 21)")
  regular_only,  // FIFOs, devices and sockets are refused without blocking on them
};

// Error text for a FIFO, device or socket where a regular file is needed (its kind is
// ErrorKind::not_regular_file, as is that of "Is a directory (os error 21)").
inline constexpr const char* kNotRegularFile = "the path is not a regular file";

// No bound on a read's size.
inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The most a text file read whole may hold: a playlist, config.json, autosave.json, or what the
// interface's file plug-in reads. Pictures make a playlist large, but never this large; the
// bound keeps a runaway file (or /proc, or a device) from taking all the memory.
inline constexpr std::uint64_t kMaxTextFileBytes = 512ull * 1024 * 1024;

// The whole file as bytes, held once (read into a buffer sized from the file's length).
// Errors are "<description> (os error N)"; more than `max_bytes` fails with ErrorKind::too_large
// and "the file is larger than N MiB" (or "N bytes") before more than the bound is read.
Result<std::string> read_file_bytes(const std::filesystem::path& path, ReadFrom from = ReadFrom::any_file,
                                    std::uint64_t max_bytes = kNoLimit);

// The whole file as UTF-8 text; other bytes fail with "stream did not contain valid UTF-8"
// (ErrorKind::invalid_utf8).
Result<std::string> read_text_file(const std::filesystem::path& path, ReadFrom from = ReadFrom::any_file,
                                   std::uint64_t max_bytes = kNoLimit);

// One written state of a file: the file (its device and inode), its length and the last
// change of its content, to the nanosecond. A file removed, replaced, rewritten, emptied or put
// back from a copy has another; one left alone keeps it.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the regular file at `path` (a symbolic link followed) as it stands, or none
// where no regular file is there. Errors other than a missing file or folder are
// "<description> (os error N)".
Result<std::optional<FileVersion>> version_of_file(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that a crash, a full disk or a failed write
// leaves either the old file whole or the new one whole:
// a temporary file ".NAME.tmp-PID-..." in the same directory is written fully, flushed to
// disk and renamed over the target, and the rename is flushed too. A symbolic link is
// followed and its target replaced; an existing file keeps its permission bits and group.
// The parent directory is not created (a missing one fails with "No such file or directory
// (os error 2)"). A FIFO, device or socket at the path is refused with kNotRegularFile before
// it is opened. Writes to one file are serialised in-process, whatever path names it (see
// SaveLock). Errors are "<description> (os error N)". After a successful save, the temporary
// files that interrupted saves of the same target left behind (their writer process has ended)
// are removed; no save still being written, in this process or another, loses its own. The
// temporary name is shortened when the target's name is long, so that any name the file
// system takes can be saved.
//
// Where no temporary file can be made beside the target (a writable file in a read-only
// folder), the file is written in place: the new length is reserved first, so a full disk
// fails before the old content is touched, then it is overwritten and cut to the new length.
// That fallback is not crash-safe: a crash while it writes leaves old and new bytes mixed; on a
// file system that cannot reserve space (EOPNOTSUPP: sshfs and other FUSE mounts, NFSv3) it
// writes without a reservation, so a full disk there fails it half-way. A reservation that
// fails leaves the file as it was (its length and modification time included).
//
// Answers the version of the file written, as version_of_file gives it until the file changes.
Result<FileVersion> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Copies the regular file `source` (FIFOs and devices are refused without blocking, as is one
// larger than `max_bytes`) over `destination` the way write_file_replacing replaces a file;
// the copy takes the source's permission bits. Copying a file onto itself changes nothing.
Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 std::uint64_t max_bytes = kNoLimit);

// Holds the save lock of one file, however its path is spelt (symbolic links followed, its
// folder known by device and inode): write_file_replacing and copy_file_replacing of that file
// in this process, under any path, wait while it is held; saves of other files
// never do. A lock exists only while someone holds or waits for it, so a save that hangs (a
// stalled disk or network folder) holds back the saves of its own file and nothing else.
// A reader that judges a file and then acts on it (set_aside_unreadable) holds it across both,
// so that no save lands in between.
class SaveLock {
 public:
  explicit SaveLock(const std::filesystem::path& path);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  // The path as given.
  const std::filesystem::path& path() const { return path_; }

  struct Entry;

 private:
  std::filesystem::path path_;
  std::string key_;
  Entry* entry_;
};

// Whether a failed read says that what is at the path cannot be read as text: a folder, FIFO,
// device or socket in its place, bytes that are not UTF-8, more bytes than the bound. A stored
// file whose read failed so (or whose text is not what it should hold) is set aside; any other
// failed read (EACCES, EIO, EMFILE...) says nothing of the file, which is left where it is.
bool is_unreadable_content(ErrorKind kind);

// Whether a stored file read again still holds content that cannot be read as what it should
// be: given the text as read_text_file(path, ReadFrom::regular_only, kMaxTextFileBytes) gives it.
using StillUnreadable = std::function<bool(const Result<std::string>& text)>;

// What set_aside_unreadable did.
struct SetAside {
  Failure answer;        // the text to answer (see set_aside_unreadable)
  bool moved = false;    // the file was renamed aside: the next save writes over nothing of the user's
  bool changed = false;  // the file changed since it was judged and is left: read and judge it again
};

// For a stored file whose content cannot be read: renames the regular file at the held lock's
// path (the target of a symbolic link, not the link) to "NAME.unreadable-YYYYMMDD-HHMMSS"
// beside it, the local time of `now` ("-2", "-3"... appended when that name is taken; nothing
// is ever replaced), so that the file is kept for the user instead of being overwritten by the
// next save. Only a regular file is set aside: a folder, FIFO, device or socket in its place
// is left where it is. The file is read again first and set aside only when `still_unreadable`
// says so of what it holds now, and only if no other program replaced or rewrote it meanwhile
// (checked after the rename too: a file taken so is given its name back); otherwise nothing is
// moved and `changed` is set. The answer is `cause`, then "; the file was kept as PATH",
// "; it was left where it is: only a regular file is set aside", "; it could not be set aside:
// it changed while it was read", or "; it could not be set aside: <description> (os error N)".
SetAside set_aside_unreadable(const SaveLock& held, std::string cause, const StillUnreadable& still_unreadable,
                              std::chrono::system_clock::time_point now);

// How often a stored file that another program keeps changing (`changed` above) is read and
// judged again before it is left where it is.
inline constexpr int kSetAsideJudgements = 3;

// Removes the temporary files that interrupted saves of `target` left beside it, or of any
// file in `directory`; those of a writer process that still runs, and those of this process's
// saves still being written, are kept.
Result<void> remove_stale_temporaries(const std::filesystem::path& target);
Result<void> remove_stale_temporaries_in(const std::filesystem::path& directory);

}  // namespace tkm

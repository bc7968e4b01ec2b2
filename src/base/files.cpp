#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

// Follows a chain of symbolic links at `path` (not in its parents) to the file it names,
// which may not exist yet.
Result<fs::path> follow_links(fs::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(4096, '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return os_failure(errno);
    target.resize(static_cast<std::size_t>(length));
    fs::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return os_failure(ELOOP);
}

// One lock per path (by hash), so two writes to one file never interleave.
std::mutex& lock_for(const fs::path& path) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(path.native()) % locks.size()];
}

std::string temporary_name(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t salt = std::random_device{}() ^
                       static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%llx-%llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)), static_cast<unsigned long long>(salt & 0xffffff));
  return "." + target.filename().native() + suffix;
}

// The plain way: open the target itself, truncate and write. Used where a rename cannot
// take the file's place (a FIFO or device, or a directory we may not create files in).
Result<void> write_in_place(const fs::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_failure(errno);
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  return close_checked(fd);
}

}  // namespace

void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> close_checked(Descriptor& descriptor) {
  if (::close(descriptor.release()) != 0 && errno != EINTR) return os_failure(errno);
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (written == 0) return os_failure(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> create_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    error = errno;
  }
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return os_failure(error);
}

Result<std::string> read_file_bytes(const fs::path& path, ReadFrom from) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (from == ReadFrom::regular_only) flags |= O_NONBLOCK;  // opening a FIFO must not wait for a writer
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (from == ReadFrom::regular_only && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    return failure(kNotRegularFile);
  }
  std::string bytes;
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<std::string> read_text_file(const fs::path& path, ReadFrom from) {
  auto bytes = read_file_bytes(path, from);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return failure("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> write_file_replacing(const fs::path& requested, std::string_view bytes) {
  auto resolved = follow_links(requested);
  if (!resolved) return failure(std::move(resolved).error());
  const fs::path& path = *resolved;
  std::lock_guard guard(lock_for(path));

  struct stat old {};
  bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return os_failure(EISDIR);
  if (exists && !S_ISREG(old.st_mode)) return write_in_place(path, bytes);
  // A file the user may not write stays protected, as a plain write would leave it.
  if (exists && ::access(path.c_str(), W_OK) != 0) return os_failure(errno);

  fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temporary = directory / temporary_name(path);
  mode_t mode = exists ? (old.st_mode & 07777) : 0666;
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    int error = errno;
    // A writable file in a directory where no new file may be made: write it where it is.
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) return write_in_place(path, bytes);
    return os_failure(error);
  }
  auto discard = [&](Failure why) {
    ::unlink(temporary.c_str());
    return why;
  };
  if (exists) {
    if (::fchmod(fd.get(), mode) != 0) return discard(os_failure(errno));
    // Keep the group (and the owner, when allowed); not being allowed is no failure.
    [[maybe_unused]] int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (auto written = write_all(fd.get(), bytes); !written) return discard(failure(std::move(written).error()));
  if (::fsync(fd.get()) != 0) return discard(os_failure(errno));
  if (auto closed = close_checked(fd); !closed) return discard(failure(std::move(closed).error()));
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    // Another user's writable file in a sticky directory may be written but not replaced.
    if (exists && (error == EPERM || error == EACCES)) return write_in_place(path, bytes);
    return os_failure(error);
  }
  // Make the rename itself durable; a directory that cannot be synced changes nothing above.
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace tkm

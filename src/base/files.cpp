#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.hpp"
#include "base/utf8.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp-";

fs::path directory_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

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

// The longest name a file in `directory` may have (NAME_MAX where the system does not say).
std::size_t longest_name_in(const fs::path& directory) {
  long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// The most a temporary name adds to its stem: "." before it, then ".tmp-", a process id of up
// to ten digits, "-", a counter of up to 16 hex digits, "-" and six hex digits of salt.
constexpr std::size_t kTemporaryExtra = 1 + kTemporaryMark.size() + 10 + 1 + 16 + 1 + 6;

// The target's name as its temporary names carry it: whole when it fits, else its first bytes
// (cut where a UTF-8 character begins), so that the temporary name fits wherever the target's
// does. Always the same for one name in one folder, so later saves find what earlier ones left.
std::string temporary_stem(std::string_view name, std::size_t longest_name) {
  std::size_t room = longest_name > kTemporaryExtra ? longest_name - kTemporaryExtra : 1;
  if (name.size() <= room) return std::string(name);
  std::size_t cut = room;
  while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

// The temporary files this process is writing now, by name. Names are unique in the process
// (the counter), so the name alone tells one save's file from another's: a save that cleans up
// after its own file must not take the file of a save still running here, whether of the same
// file reached through another spelling or of another file whose temporary names start alike.
struct TemporariesInFlight {
  std::mutex mutex;
  std::unordered_set<std::string> names;
};
TemporariesInFlight& temporaries_in_flight() {
  static auto* in_flight = new TemporariesInFlight;  // never torn down: a save may run at exit
  return *in_flight;
}

bool is_in_flight(const std::string& name) {
  TemporariesInFlight& in_flight = temporaries_in_flight();
  std::lock_guard lock(in_flight.mutex);
  return in_flight.names.contains(name);
}

// Marks a temporary name as being written from before its file is made until it is renamed
// or removed.
class InFlight {
 public:
  explicit InFlight(std::string name) : name_(std::move(name)) {
    TemporariesInFlight& in_flight = temporaries_in_flight();
    std::lock_guard lock(in_flight.mutex);
    in_flight.names.insert(name_);
  }
  ~InFlight() {
    TemporariesInFlight& in_flight = temporaries_in_flight();
    std::lock_guard lock(in_flight.mutex);
    in_flight.names.erase(name_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// ".STEM.tmp-PID-COUNTER-SALT": the process id lets a later save tell a temporary file of a
// writer that still runs from one an interrupted save left behind; the counter tells the saves
// of this process apart.
std::string temporary_name(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t salt = std::random_device{}() ^
                       static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "%.*s%d-%llx-%llx", static_cast<int>(kTemporaryMark.size()),
                kTemporaryMark.data(), static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)), static_cast<unsigned long long>(salt & 0xffffff));
  return "." + temporary_stem(target.filename().native(), longest_name_in(directory_of(target))) + suffix;
}

// The target name and writer process of a temporary file name, when it is one.
struct TemporaryOf {
  std::string target;
  pid_t writer;
};
std::optional<TemporaryOf> parse_temporary_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark <= 1) return std::nullopt;
  std::string_view rest = name.substr(mark + kTemporaryMark.size());
  std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return TemporaryOf{std::string(name.substr(1, mark - 1)), static_cast<pid_t>(pid)};
}

// A save that has ended left the file behind: one of a process that has ended, or one of
// this process that is no longer being written.
bool writer_has_ended(pid_t writer, const std::string& name) {
  if (writer == ::getpid()) return !is_in_flight(name);
  return writer <= 0 || (::kill(writer, 0) != 0 && errno == ESRCH);
}

FileVersion version_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The version of the file open at `fd` once everything written to it is on disk.
Result<FileVersion> version_of_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_failure(errno);
  return version_of(st);
}

// What saved_bytes_so_far() answers.
constinit std::atomic<std::uint64_t> saved_bytes{0};

// A save hands its file to the disk this much at a time, and waits for the disk once more than
// kSaveInFlightBytes of it are on their way there.
constexpr off_t kSaveChunkBytes = 1 << 20;
constexpr off_t kSaveInFlightBytes = 8 << 20;

// Writes a save's bytes into its file from its start, a chunk at a time: each chunk is handed
// to the disk once written, and the writing waits while the disk is more than a few chunks
// behind. The save then goes at the disk's pace and its closing flush has little left to do,
// where one flush of the whole file would show nothing for seconds on a slow disk. Each chunk
// counts in saved_bytes once written.
class SaveWriter {
 public:
  explicit SaveWriter(int fd) : fd_(fd) {}

  Result<void> append(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto room = static_cast<std::size_t>(kSaveChunkBytes - (written_ - handed_));
      const std::string_view chunk = bytes.substr(0, room);
      if (auto done = write_all(fd_, chunk); !done) return done;
      bytes.remove_prefix(chunk.size());
      written_ += static_cast<off_t>(chunk.size());
      saved_bytes.fetch_add(chunk.size(), std::memory_order_relaxed);
      if (written_ - handed_ == kSaveChunkBytes) hand_to_disk();
    }
    return {};
  }

 private:
  void hand_to_disk() {
    // Failures change nothing here (a file system that cannot do it, a pipe): the flush that
    // ends the save reports what matters.
    ::sync_file_range(fd_, handed_, written_ - handed_, SYNC_FILE_RANGE_WRITE);
    handed_ = written_;
    if (handed_ - taken_ <= kSaveInFlightBytes) return;
    const off_t behind = handed_ - kSaveInFlightBytes;
    ::sync_file_range(fd_, taken_, behind - taken_,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    taken_ = behind;
  }

  int fd_;
  off_t written_ = 0;  // bytes written
  off_t handed_ = 0;   // of which handed to the disk
  off_t taken_ = 0;    // of which the disk has taken
};

void sync_directory(const fs::path& directory) {
  // Make a rename durable; a directory that cannot be synced changes nothing already done.
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}


// Writes a new file beside `path` through `fill` and renames it over `path`, so that `path`
// names the old content or the new one, whole, whatever happens. `fill` writes into the
// descriptor; a failure discards the temporary file.
// `mode` is set exactly when `exact_mode`, else it goes through the umask as for any new file;
// `old` is the replaced file, whose group and owner are kept. The error number of a failed
// open or rename goes to `error`. Answers the version of the file now at `path`.
using Fill = std::function<Result<void>(int fd)>;
Result<FileVersion> replace_through_temporary(const fs::path& path, mode_t mode, bool exact_mode, const struct stat* old,
                                       const Fill& fill, int* error) {
  fs::path directory = directory_of(path);
  InFlight writing(temporary_name(path));
  fs::path temporary = directory / writing.name();
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) {
    *error = errno;
    return os_failure(errno);
  }
  auto discard = [&](Failure why) {
    ::unlink(temporary.c_str());
    return why;
  };
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return discard(os_failure(errno));
  // Keep the group (and the owner, when allowed); not being allowed is no failure.
  if (old != nullptr && ::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
    // Another owner cannot be given away by an ordinary user: the file becomes the saver's.
  }
  if (auto filled = fill(fd.get()); !filled) return discard(std::move(filled).failure());
  if (::fsync(fd.get()) != 0) return discard(os_failure(errno));
  // Taken before the rename, which moves the file under its name and changes neither.
  auto version = version_of_open(fd.get());
  if (!version) return discard(std::move(version).failure());
  if (auto closed = close_checked(fd); !closed) return discard(std::move(closed).failure());
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = errno;
    return discard(os_failure(errno));
  }
  sync_directory(directory);
  return version;
}

// Where no file can be made beside the target (a writable file in a read-only folder): the
// new length is reserved first, so a full disk fails before one old byte is touched; then
// the file is overwritten and cut to the new length. A crash in between leaves a mix.
Result<FileVersion> write_in_place(const fs::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  struct stat old {};
  if (::fstat(fd.get(), &old) != 0) return os_failure(errno);
  if (!bytes.empty()) {
    // Reserved without changing the length: a reservation that fails part way on a full disk
    // keeps what it got (ext4), which must not lengthen the old file with NULs.
    int reserved;
    while ((reserved = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()))) != 0 &&
           errno == EINTR) {
    }
    // A file system that cannot reserve space (FUSE mounts such as sshfs, NFSv3) says so:
    // the writes below then fail on a full disk as they must. Not posix_fallocate: where the
    // call is missing, its emulation reads the file, which this write-only descriptor cannot.
    if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      const int error = errno;
      // What the failed reservation got past the end goes back to the disk (a cut to the same
      // length frees it), and the file gets its old time back: it is as it was.
      if (::ftruncate(fd.get(), old.st_size) == 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
        ::futimens(fd.get(), times);
      }
      return os_failure(error);
    }
  }
  if (auto written = SaveWriter(fd.get()).append(bytes); !written) return std::move(written).failure();
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return os_failure(errno);
  if (::fsync(fd.get()) != 0) return os_failure(errno);
  auto version = version_of_open(fd.get());
  if (!version) return version;
  if (auto closed = close_checked(fd); !closed) return std::move(closed).failure();
  return version;
}

bool is_fallback_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

Result<void> remove_temporaries(const fs::path& directory, const std::string* target) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
  if (!listing) return os_failure(errno);
  std::optional<std::string> stem;
  if (target != nullptr) stem = temporary_stem(*target, longest_name_in(directory));
  while (dirent* entry = ::readdir(listing.get())) {
    auto temporary = parse_temporary_name(entry->d_name);
    if (!temporary || (stem && temporary->target != *stem)) continue;
    if (!writer_has_ended(temporary->writer, entry->d_name)) continue;
    if (::unlinkat(::dirfd(listing.get()), entry->d_name, 0) != 0 && errno != ENOENT) return os_failure(errno);
  }
  return {};
}

std::string too_large_text(std::uint64_t max_bytes) {
  if (max_bytes > 0 && max_bytes % (1024 * 1024) == 0) return "the file is larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB";
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

// A read that would wait: only a stream opened without blocking says so, never a regular file
// (/proc/kmsg looks like one, but waits for the kernel's next message).
Failure read_failure(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK) return failure(ErrorKind::not_regular_file, kNotRegularFile);
  return os_failure(error);
}

// The rest of an open file, `size` bytes as its length said, or more when it grows (within
// `max_bytes`).
Result<std::string> read_open_file(int fd, std::uint64_t size, std::uint64_t max_bytes) {
  // Read straight into the answer, sized once from the file's length: the file's bytes are
  // held once. A file that grows while it is read is still bounded.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // Full as the length said: one byte more tells the end from a file that grew (or one
      // whose length says nothing, as in /proc), which then grows the buffer within the bound.
      char probe;
      ssize_t more = ::read(fd, &probe, 1);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) return read_failure(errno);
      if (more == 0) break;
      if (filled + 1 > max_bytes) return failure(ErrorKind::too_large, too_large_text(max_bytes));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(bytes.size() * 2, 65536), max_bytes)));
      bytes[filled++] = probe;
      continue;
    }
    ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failure(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::string> as_text(Result<std::string> bytes) {
  if (bytes && !is_valid_utf8(*bytes)) return failure(ErrorKind::invalid_utf8, "stream did not contain valid UTF-8");
  return bytes;
}

Result<Descriptor> open_for_reading(const fs::path& path, ReadFrom from, std::uint64_t max_bytes,
                                    std::uint64_t* size) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (from == ReadFrom::regular_only) flags |= O_NONBLOCK;  // opening a FIFO must not wait for a writer
  Descriptor fd(::open(path.c_str(), flags));
  if (!fd.valid()) return os_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (from == ReadFrom::regular_only && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    return failure(ErrorKind::not_regular_file, kNotRegularFile);
  }
  *size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (*size > max_bytes) return failure(ErrorKind::too_large, too_large_text(max_bytes));
  return fd;
}

}  // namespace

struct SaveLock::Entry {
  std::mutex mutex;
  std::size_t users = 0;  // holders and waiters
};

namespace {

// The save locks in use, by path. Entries live in the map's nodes, which never move; an entry
// goes when its last holder or waiter lets go. Never torn down: a save may still run while
// the process exits.
struct SaveLocks {
  std::mutex mutex;
  std::unordered_map<std::string, SaveLock::Entry> entries;
};
SaveLocks& save_locks() {
  static auto* locks = new SaveLocks;
  return *locks;
}

// One file, one key, however its path is spelt: links followed, then the folder known by its
// device and inode (a symbolic link to a folder, a bind mount or "." and ".." name the same
// one) with the name in it. A folder that cannot be looked at (it does not exist, so no save
// into it can succeed) is known by its normalised absolute path.
std::string lock_key(const fs::path& path) {
  auto resolved = follow_links(path);
  fs::path target = resolved ? *resolved : path;
  struct stat folder {};
  if (::stat(directory_of(target).c_str(), &folder) == 0) {
    return std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" + target.filename().native();
  }
  std::error_code error;
  fs::path absolute = fs::absolute(target, error);
  return (error ? target : absolute).lexically_normal().native();
}

// "YYYYMMDD-HHMMSS" in local time.
std::string local_stamp(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

// Renames `from` to `to` unless something is at `to`.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace flag: look first (a race here can only lose to a
  // name made in the same second by another process).
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The same length and last change of content: nothing was written into the file between the two looks.
bool same_content_version(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Gives the name back to a file that set_aside_unreadable took by mistake (another file had
// been renamed over the one it judged). When the name has been taken again meanwhile, the
// file taken had been replaced at its name twice over: it goes, as the rename that replaced
// it would have removed it had it not been moved.
void put_back(const fs::path& aside, const fs::path& path) {
  if (rename_without_replacing(aside, path) == EEXIST) ::unlink(aside.c_str());
}

}  // namespace

SaveLock::SaveLock(const fs::path& path) : path_(path), key_(lock_key(path)) {
  SaveLocks& locks = save_locks();
  {
    std::lock_guard registry(locks.mutex);
    entry_ = &locks.entries[key_];
    ++entry_->users;
  }
  entry_->mutex.lock();
}

SaveLock::~SaveLock() {
  entry_->mutex.unlock();
  SaveLocks& locks = save_locks();
  std::lock_guard registry(locks.mutex);
  if (--entry_->users == 0) locks.entries.erase(key_);
}

bool is_unreadable_content(ErrorKind kind) {
  return kind == ErrorKind::not_regular_file || kind == ErrorKind::invalid_utf8 || kind == ErrorKind::too_large;
}

SetAside set_aside_unreadable(const SaveLock& held, std::string cause, const StillUnreadable& still_unreadable,
                              std::chrono::system_clock::time_point now) {
  auto not_set_aside = [&](std::string why) {
    return SetAside{failure(std::move(cause) + "; it could not be set aside: " + why), false, false};
  };
  auto changed = [&] {
    return SetAside{failure(std::move(cause) + "; it could not be set aside: it changed while it was read"), false, true};
  };
  // A link stays where the user put it; the file it names is what cannot be read.
  auto resolved = follow_links(held.path());
  if (!resolved) return not_set_aside(resolved.error());
  const fs::path path = *resolved;
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) return errno == ENOENT ? changed() : not_set_aside(os_error_text(errno));
  if (S_ISLNK(found.st_mode)) return changed();  // made a link since the links were followed
  // A folder, a FIFO or a device in the file's place (or where its link leads) is not the
  // program's stored file: renaming it would take something else from where it belongs.
  if (!S_ISREG(found.st_mode)) {
    return SetAside{failure(std::move(cause) + "; it was left where it is: only a regular file is set aside"), false,
                    false};
  }
  // Read again: another program may have replaced or rewritten the file since it was judged,
  // and a file that reads well now is not set aside.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT || errno == ELOOP ? changed() : not_set_aside(os_error_text(errno));
  struct stat judged {};
  if (::fstat(fd.get(), &judged) != 0) return not_set_aside(os_error_text(errno));
  if (!same_file(judged, found)) return changed();
  const std::uint64_t size = static_cast<std::uint64_t>(judged.st_size);
  Result<std::string> text = size > kMaxTextFileBytes
                                 ? Result<std::string>(failure(ErrorKind::too_large, too_large_text(kMaxTextFileBytes)))
                                 : as_text(read_open_file(fd.get(), size, kMaxTextFileBytes));
  if (!still_unreadable(text)) return changed();
  // Renamed, then checked: the name may have been given to another file meanwhile (a rename
  // over it), or the file rewritten. Then what was taken goes back, and the file is judged again.
  auto unchanged = [&](const fs::path& at) {
    struct stat named {}, open {};
    return ::lstat(at.c_str(), &named) == 0 && same_file(named, judged) && ::fstat(fd.get(), &open) == 0 &&
           same_content_version(open, judged);
  };
  if (!unchanged(path)) return changed();
  const std::string kept = path.filename().native() + ".unreadable-" + local_stamp(now);
  int error = EEXIST;
  for (int attempt = 1; attempt <= 100 && error == EEXIST; ++attempt) {
    fs::path aside = directory_of(path) / (attempt == 1 ? kept : kept + "-" + std::to_string(attempt));
    error = rename_without_replacing(path, aside);
    if (error != 0) continue;
    if (!unchanged(aside)) {
      put_back(aside, path);
      return changed();
    }
    sync_directory(directory_of(path));
    return {failure(std::move(cause) + "; the file was kept as " + path_text(aside)), true, false};
  }
  return not_set_aside(os_error_text(error));
}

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

std::uint64_t saved_bytes_so_far() { return saved_bytes.load(std::memory_order_relaxed); }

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

Result<std::string> read_file_bytes(const fs::path& path, ReadFrom from, std::uint64_t max_bytes) {
  std::uint64_t size = 0;
  auto fd = open_for_reading(path, from, max_bytes, &size);
  if (!fd) return std::move(fd).failure();
  return read_open_file(fd->get(), size, max_bytes);
}

Result<std::string> read_text_file(const fs::path& path, ReadFrom from, std::uint64_t max_bytes) {
  return as_text(read_file_bytes(path, from, max_bytes));
}

Result<FileVersion> write_file_replacing(const fs::path& requested, std::string_view bytes) {
  auto resolved = follow_links(requested);
  if (!resolved) return std::move(resolved).failure();
  const fs::path& path = *resolved;
  SaveLock guard(path);

  struct stat old {};
  bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return os_failure(EISDIR);
  // A FIFO would hold the save until something reads its other end; a device is no file to keep.
  if (exists && !S_ISREG(old.st_mode)) return failure(ErrorKind::not_regular_file, kNotRegularFile);
  // A file the user may not write stays protected, as a plain write would leave it.
  if (exists && ::access(path.c_str(), W_OK) != 0) return os_failure(errno);

  int error = 0;
  auto replaced = replace_through_temporary(path, exists ? (old.st_mode & 07777) : 0666, exists, exists ? &old : nullptr,
                                            [&](int fd) { return SaveWriter(fd).append(bytes); }, &error);
  // A writable file in a folder where no new file may be made, or another user's writable
  // file in a sticky folder (written, not replaced): write it where it is.
  if (!replaced && exists && is_fallback_error(error)) return write_in_place(path, bytes);
  if (!replaced) return replaced;
  // This save is whole on disk: what earlier interrupted saves of the same file left goes.
  [[maybe_unused]] auto cleaned = remove_temporaries(directory_of(path), &path.filename().native());
  return replaced;
}

Result<std::optional<FileVersion>> version_of_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileVersion>();
    return os_failure(errno);
  }
  if (!S_ISREG(st.st_mode)) return std::optional<FileVersion>();
  return std::optional<FileVersion>(version_of(st));
}

Result<void> copy_file_replacing(const fs::path& source, const fs::path& destination, std::uint64_t max_bytes) {
  std::uint64_t size = 0;
  auto in = open_for_reading(source, ReadFrom::regular_only, max_bytes, &size);
  if (!in) return std::move(in).failure();
  struct stat from {};
  if (::fstat(in->get(), &from) != 0) return os_failure(errno);
  struct stat to {};
  if (::stat(destination.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
    return {};  // copying a file onto itself: it is already there
  }
  SaveLock guard(destination);
  int error = 0;
  auto copied = replace_through_temporary(
      destination, from.st_mode & 07777, true, nullptr,
      [&](int out) -> Result<void> {
        SaveWriter writer(out);
        std::unique_ptr<char[]> buffer(new char[1 << 16]);
        std::uint64_t total = 0;
        for (;;) {
          ssize_t got = ::read(in->get(), buffer.get(), 1 << 16);
          if (got < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
          }
          if (got == 0) return {};
          total += static_cast<std::uint64_t>(got);
          if (total > max_bytes) return failure(ErrorKind::too_large, too_large_text(max_bytes));
          if (auto written = writer.append(std::string_view(buffer.get(), static_cast<std::size_t>(got))); !written) {
            return written;
          }
        }
      },
      &error);
  if (!copied) return std::move(copied).failure();
  [[maybe_unused]] auto cleaned = remove_temporaries(directory_of(destination), &destination.filename().native());
  return {};
}

Result<void> remove_stale_temporaries(const fs::path& target) {
  return remove_temporaries(directory_of(target), &target.filename().native());
}

Result<void> remove_stale_temporaries_in(const fs::path& directory) { return remove_temporaries(directory, nullptr); }

}  // namespace tkm

// Saves where the disk is full or the folder is read-only, stale temporary files of
// interrupted saves, bounded reads and the crash-safe copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "support/as_nobody.hpp"
#include "support/child_process.hpp"
#include "support/hung_folder.hpp"
#include "support/refused_calls.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

using testing_support::read_all;

using testing_support::as_nobody;
using testing_support::kNobody;

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error();
}

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A fresh tmpfs of `bytes` at `dir`, unmounted at the end; skips the test where mounting is
// not allowed.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, std::size_t bytes) : dir_(dir) {
    fs::create_directories(dir);
    std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Runs `body` in a child process with a mount namespace of its own, where a fresh ext4 file
// system of `bytes`, made in an image file in `dir`, is mounted through a loop device at
// `dir`/disk; answers the text `body` gave, or "skip: " and why where no such disk can be made.
// ext4 is what keeps part of a reservation that fails on a full disk, which tmpfs gives back.
std::string on_a_small_ext4_disk(const fs::path& dir, std::size_t bytes,
                                 const std::function<std::string(const fs::path& disk)>& body) {
  const fs::path image = dir / "ext4.img";
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  return testing_support::text_from_child([&]() -> std::string {
    if (std::string why = testing_support::enter_private_mount_namespace(); !why.empty()) return "skip: " + why;
    std::ofstream(image).close();
    fs::resize_file(image, bytes);
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(("mkfs.ext4 -q -F -m 0 '" + image.string() + "'" + quiet).c_str()) != 0) {
      return "skip: mkfs.ext4 is not available here";
    }
    if (std::system(("mount -o loop '" + image.string() + "' '" + disk.string() + "'" + quiet).c_str()) != 0) {
      return "skip: an image cannot be mounted through a loop device here";
    }
    std::string text = body(disk);
    ::umount2(disk.c_str(), MNT_DETACH);
    return text;
  });
}

// Sets or clears the immutable flag of a file or folder: nobody, root included, may then add
// a file to the folder.
bool set_immutable(const fs::path& path, bool immutable) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing_support::fresh_test_directory("tkm-file-safety"); }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FileSafetyTest, InPlaceSaveIntoAReadOnlyFolderFailsOnAFullDiskBeforeTouchingTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk and acting as another user need root";
  fs::path disk = dir_ / "disk";
  SmallDisk small(disk, 1 << 20);
  if (!small.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // A folder nobody may not add files to, holding a file nobody may write.
  fs::path folder = disk / "sets";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  fs::path target = folder / "set.json";
  const std::string old_content(300 << 10, 'o');
  write_bytes(target, old_content);
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  // Fill the disk so that 400 KiB more do not fit.
  write_bytes(disk / "filler", std::string((1 << 20) - (300 << 10) - (200 << 10), 'f'));

  struct Case {
    std::size_t new_size;
    std::string expected;  // "ok" or the error
  };
  const std::vector<Case> cases = {
      {700 << 10, "No space left on device (os error 28)"},  // does not fit: the old file stays whole
      {100 << 10, "ok"},                                     // fits: written in place and cut to size
      {0, "ok"},
  };
  std::string before = old_content;
  for (const Case& c : cases) {
    const std::string content(c.new_size, 'n');
    std::string result = as_nobody([&] { return outcome(write_file_replacing(target, content)); });
    EXPECT_EQ(result, c.expected) << c.new_size;
    std::string now = read_all(target);
    if (c.expected == "ok") before = content;
    EXPECT_EQ(now.size(), before.size()) << c.new_size;
    EXPECT_TRUE(now == before) << c.new_size;
    EXPECT_EQ(names(folder), std::vector<std::string>{"set.json"}) << "no temporary file could be made there";
  }
}

// ext4 on a full disk keeps what a reservation got before it failed: the file must neither grow
// (padded with NULs, it could no longer be read as the set) nor keep the space it took.
TEST_F(FileSafetyTest, InPlaceSaveOnAFullExt4DiskLeavesTheOldFileExactlyAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image and making a folder immutable need root";
  const std::string old_content(300 << 10, 'o');
  std::string seen = on_a_small_ext4_disk(dir_, 16 << 20, [&](const fs::path& disk) -> std::string {
    // A writable file in a folder where no file may be made: saved in place.
    fs::path folder = disk / "sets";
    fs::create_directories(folder);
    fs::path target = folder / "set.json";
    write_bytes(target, old_content);
    if (!set_immutable(folder, true)) return "skip: the folder cannot be made immutable";
    // The disk filled, then 256 KiB given back: a save of 1 MiB gets part of its reservation,
    // then fails.
    {
      Descriptor filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string chunk(64 << 10, 'f');
      while (filler.valid() && write_all(filler.get(), chunk)) {
      }
      struct stat filled {};
      if (!filler.valid() || ::fsync(filler.get()) != 0 || ::fstat(filler.get(), &filled) != 0 ||
          ::ftruncate(filler.get(), filled.st_size - (256 << 10)) != 0 || ::fsync(filler.get()) != 0) {
        return "the disk could not be filled";
      }
    }
    std::string text;
    std::string expected_content = old_content;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{100} << 10}) {
      struct stat before {}, after {};
      ::stat(target.c_str(), &before);
      const std::string content(size, 'n');
      std::string result = outcome(write_file_replacing(target, content));
      ::stat(target.c_str(), &after);
      text += std::to_string(size) + ": " + result;
      if (result != "ok") {
        text += read_all(target) == expected_content ? "; content kept" : "; content changed";
        text += after.st_size == before.st_size ? "; length kept" : "; length " + std::to_string(after.st_size);
        text += after.st_blocks == before.st_blocks ? "; space given back" : "; space kept";
        text += after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
                    ? "; time kept"
                    : "; time changed";
      } else {
        expected_content = content;
        text += read_all(target) == content ? "; written" : "; not written";
      }
      text += names(folder) == std::vector<std::string>{"set.json"} ? "\n" : "; a temporary file was left\n";
    }
    set_immutable(folder, false);
    return text;
  });
  if (seen.starts_with("skip: ")) GTEST_SKIP() << seen.substr(6);
  EXPECT_EQ(seen,
            "1048576: No space left on device (os error 28); content kept; length kept; space given back; time kept\n"
            "102400: ok; written\n");
}

// sshfs, other FUSE mounts and NFSv3 answer fallocate with EOPNOTSUPP: a seccomp filter in the
// saving child answers so here.
TEST_F(FileSafetyTest, InPlaceSaveWorksWhereTheFileSystemCannotReserveSpace) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  fs::path folder = dir_ / "sets";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);  // nobody may not add a file here
  fs::path target = folder / "set.json";
  for (mode_t mode : {0600, 0200}) {  // the second one nobody may write but not read
    write_bytes(target, std::string(5000, 'o'));
    ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    // Longer than the old file and several of the chunks a save is written in, then shorter.
    for (std::size_t size : {std::size_t{(5 << 19) + 7}, std::size_t{12000}, std::size_t{100}}) {
      const std::string content(size, 'n');
      std::string result = as_nobody([&] {
        std::string refused = testing_support::refuse_calls_in_this_thread({{SYS_fallocate, EOPNOTSUPP}});
        if (!refused.empty()) return refused;
        int probe = ::memfd_create("probe", MFD_CLOEXEC);  // a file that takes reservations
        bool refused_here = ::fallocate(probe, 0, 0, 1) != 0 && errno == EOPNOTSUPP;
        ::close(probe);
        if (!refused_here) return std::string("fallocate was not refused");
        return outcome(write_file_replacing(target, content));
      });
      EXPECT_EQ(result, "ok") << std::oct << mode << " " << std::dec << size;
      EXPECT_TRUE(read_all(target) == content) << std::oct << mode << " " << std::dec << size;
      EXPECT_EQ(names(folder), std::vector<std::string>{"set.json"});
    }
  }
}

TEST_F(FileSafetyTest, ReplacingSaveOnAFullDiskLeavesTheOldFileAndNoTemporary) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  fs::path disk = dir_ / "disk";
  SmallDisk small(disk, 1 << 20);
  if (!small.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  fs::path target = disk / "autosave.json";
  const std::string old_content(400 << 10, 'o');
  write_bytes(target, old_content);
  EXPECT_EQ(outcome(write_file_replacing(target, std::string(700 << 10, 'n'))), "No space left on device (os error 28)");
  EXPECT_EQ(read_all(target), old_content);
  EXPECT_EQ(names(disk), std::vector<std::string>{"autosave.json"});
}

TEST_F(FileSafetyTest, ASaveRemovesTheStaleTemporariesOfItsTargetOnly) {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), own = std::to_string(::getpid()), live = "1";
  struct Case {
    std::string name;
    bool after_save, after_sweep;  // still there after saving a.json, after sweeping the folder
  };
  const std::vector<Case> cases = {
      {".a.json.tmp-" + dead + "-0-1f", false, false},   // an interrupted save of the target
      {".a.json.tmp-" + own + "-7-2e", false, false},    // this process holds the target's lock
      {".a.json.tmp-" + live + "-0-3d", true, true},     // a writer that still runs
      {".b.json.tmp-" + dead + "-0-4c", true, false},    // another target's
      {".a.json.tmp-x-0-5b", true, true},                // not a name this program makes
      {"a.json.tmp-" + dead + "-0-6a", true, true},
  };
  for (const Case& c : cases) write_bytes(dir_ / c.name, "partial");
  ASSERT_TRUE(write_file_replacing(dir_ / "a.json", "{}"));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.after_save) << c.name;
  ASSERT_TRUE(remove_stale_temporaries_in(dir_));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.after_sweep) << c.name;
  EXPECT_EQ(read_all(dir_ / "a.json"), "{}");
}

TEST_F(FileSafetyTest, BoundedReadsRefuseWhatIsLargerThanTheBound) {
  struct Case {
    std::size_t size;
    std::uint64_t bound;
    bool ok;
  };
  for (const Case& c : {Case{0, 0, true}, Case{10, 10, true}, Case{11, 10, false}, Case{200000, 200000, true},
                        Case{200001, 200000, false}}) {
    write_bytes(dir_ / "f", std::string(c.size, 'x'));
    auto read = read_file_bytes(dir_ / "f", ReadFrom::regular_only, c.bound);
    EXPECT_EQ(read.ok(), c.ok) << c.size;
    if (read) {
      EXPECT_EQ(read->size(), c.size);
    } else {
      EXPECT_EQ(read.kind(), ErrorKind::too_large);
    }
  }
  EXPECT_EQ(read_file_bytes(dir_ / "f", ReadFrom::regular_only, 100000).error(), "the file is larger than 100000 bytes");
  EXPECT_EQ(read_file_bytes(dir_ / "f", ReadFrom::regular_only, 0).error(), "the file is larger than 0 bytes");
  // A file whose length says nothing is bounded as it is read.
  auto proc = read_file_bytes("/proc/self/maps", ReadFrom::regular_only, 16);
  EXPECT_EQ(proc.kind(), ErrorKind::too_large);
  EXPECT_EQ(read_file_bytes(dir_ / "missing").kind(), ErrorKind::not_found);
}

TEST_F(FileSafetyTest, CopyReplacesWholeTakesTheSourceModeAndRefusesFifosAndLargeFiles) {
  fs::path source = dir_ / "source.ttf", destination = dir_ / "fonts.ttf";
  write_bytes(source, std::string(100000, 's'));
  ::chmod(source.c_str(), 0640);
  write_bytes(destination, "old");
  ASSERT_TRUE(copy_file_replacing(source, destination));
  EXPECT_EQ(read_all(destination), std::string(100000, 's'));
  struct stat st {};
  ::stat(destination.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(copy_file_replacing(destination, destination)) << "a file onto itself";

  write_bytes(destination, "old");
  EXPECT_EQ(copy_file_replacing(source, destination, 99999).kind(), ErrorKind::too_large);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(copy_file_replacing(dir_ / "fifo", destination).error(), kNotRegularFile);
  EXPECT_EQ(read_all(destination), "old");
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"fifo", "fonts.ttf", "source.ttf"}));
}

}  // namespace
}  // namespace tkm

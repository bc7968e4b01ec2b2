#include "base/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

using testing_support::read_all;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::fresh_test_directory("tkm-fileio");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir_)) result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

  fs::path dir_;
};

TEST_F(FileIoTest, WritesANewFileAndReplacesAnOldOneWhole) {
  fs::path target = dir_ / "list.json";
  ASSERT_TRUE(write_file_replacing(target, "first version, long"));
  EXPECT_EQ(read_all(target), "first version, long");
  ASSERT_TRUE(write_file_replacing(target, "second"));
  EXPECT_EQ(read_all(target), "second");
  ASSERT_TRUE(write_file_replacing(target, ""));
  EXPECT_EQ(read_all(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"list.json"}) << "no temporary file is left behind";
}

TEST_F(FileIoTest, KeepsTheModeOfTheReplacedFile) {
  fs::path target = dir_ / "config.json";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_replacing(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileIoTest, FollowsASymbolicLinkAndReplacesItsTarget) {
  fs::create_directories(dir_ / "real");
  fs::path real = dir_ / "real" / "set.json";
  std::ofstream(real) << "old";
  fs::create_symlink("real/set.json", dir_ / "link.json");
  ASSERT_TRUE(write_file_replacing(dir_ / "link.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(read_all(real), "new");
  // A dangling link creates the file it names.
  fs::create_symlink("real/later.json", dir_ / "dangling.json");
  ASSERT_TRUE(write_file_replacing(dir_ / "dangling.json", "made"));
  EXPECT_EQ(read_all(dir_ / "real" / "later.json"), "made");
}

TEST_F(FileIoTest, MissingDirectoryAndDirectoryTargetFailWithSystemTexts) {
  auto missing = write_file_replacing(dir_ / "no-such-dir" / "x.json", "data");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));
  fs::create_directories(dir_ / "taken.json");
  auto directory = write_file_replacing(dir_ / "taken.json", "data");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
}

TEST_F(FileIoTest, InterruptedWriteLeavesTheOldFileWhole) {
  fs::path target = dir_ / "playlist.json";
  std::string old_content = "{\n  \"id\": \"keep me\"\n}";
  std::ofstream(target) << old_content;
  // The write of the new content fails half-way: the file-size limit stops it after 4 KiB,
  // as a full disk would.
  Result<void> result;
  {
    testing_support::FileSizeLimit small(4096);
    ASSERT_TRUE(small.applied());
    result = write_file_replacing(target, std::string(1 << 20, 'x'));
  }

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(read_all(target), old_content);
  EXPECT_EQ(names(), std::vector<std::string>{"playlist.json"}) << "the partial temporary file is removed";
}

TEST_F(FileIoTest, KilledWriterLeavesTheOldFileWhole) {
  fs::path target = dir_ / "autosave.json";
  std::string old_content(1000, 'o');
  std::ofstream(target) << old_content;
  // A child process replaces the file with a large content and is killed while writing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::write(ready[1], "x", 1);
    for (;;) (void)write_file_replacing(target, std::string(64 << 20, 'n'));
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::usleep(20000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  std::string now = read_all(target);
  EXPECT_TRUE(now == old_content || now == std::string(64 << 20, 'n')) << "size " << now.size();
}

TEST_F(FileIoTest, ConcurrentWritesToOnePathLeaveOneWholeContent) {
  fs::path target = dir_ / "config.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file_replacing(target, std::string(10000 + t, 'a' + t)));
    });
  }
  for (auto& writer : writers) writer.join();
  std::string content = read_all(target);
  ASSERT_GE(content.size(), 10000u);
  EXPECT_EQ(content, std::string(content.size(), content[0]));
  EXPECT_EQ(content.size(), 10000u + static_cast<unsigned>(content[0] - 'a'));
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(FileIoTest, ReadsTextAndReportsSystemAndUtf8Errors) {
  std::ofstream(dir_ / "ok.json") << "caf\xC3\xA9";
  std::ofstream(dir_ / "latin1.json") << "caf\xE9";
  fs::create_directories(dir_ / "dir.json");
  EXPECT_EQ(read_text_file(dir_ / "ok.json").value(), "caf\xC3\xA9");
  EXPECT_EQ(read_text_file(dir_ / "latin1.json").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_bytes(dir_ / "latin1.json").value(), "caf\xE9");
  EXPECT_EQ(read_text_file(dir_ / "missing.json").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(dir_ / "dir.json").error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text_file(dir_ / "dir.json", ReadFrom::regular_only).error(), "Is a directory (os error 21)");
}

TEST_F(FileIoTest, RegularOnlyRefusesFifosAndDevicesWithoutBlocking) {
  fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_file_bytes(fifo, ReadFrom::regular_only).error(), kNotRegularFile);
  EXPECT_EQ(read_file_bytes("/dev/zero", ReadFrom::regular_only).error(), kNotRegularFile);
  EXPECT_EQ(read_file_bytes("/dev/null", ReadFrom::regular_only).error(), kNotRegularFile);
}

}  // namespace
}  // namespace tkm

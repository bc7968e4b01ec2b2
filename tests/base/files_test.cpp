/*
 * Exercises saving, copying, reading and setting aside files against a real folder, including
 * links, FIFOs, devices, names at the length limit and failing writes. The tests look at the
 * outcome from outside: the content read back, the exact error text and kind, and the full listing
 * of the folder, which shows a temporary file left behind. The later tests run saves from several
 * threads and hold a SaveLock by hand to show which saves wait for each other and which do not.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

using testing_support::read_all;

// Gives each test a folder of its own, so a listing holds nothing but what that test made.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::fresh_test_directory("tkm-fileio");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted because a directory iterator gives its entries in no fixed order. It lists one level
  // only, hidden files included.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir_)) result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

  fs::path dir_;
};

// The contents shrink from 19 bytes to 6 to 0: a save that wrote over the old bytes without
// cutting the file would leave "secondversion, long".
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

// A save is written and handed to the disk 1 MiB at a time, and counted as it goes: what the
// window's close watches to tell a save that writes from one that hangs.
TEST_F(FileIoTest, ASaveOfManyChunksIsWrittenWholeAndCountedAsItGoes) {
  std::string content((3 << 20) + 123, '\0');
  // The i / 4096 term keeps the chunks apart: a letter and the one 1 MiB after it differ by 20
  // places, as 'a' at 0 and 'u' at 1048576. A chunk written twice or out of order therefore shows
  // in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const fs::path target = dir_ / "set.json";
  const fs::path copy = dir_ / "copy.json";
  // Three full chunks with a tail of 123 bytes, exactly one chunk, and far less than one.
  for (const std::string& bytes : {content, content.substr(0, 1 << 20), std::string("short")}) {
    // The counter keeps running from one save to the next, so only differences are compared.
    const std::uint64_t before = saved_bytes_so_far();
    ASSERT_TRUE(write_file_replacing(target, bytes));
    EXPECT_TRUE(read_all(target) == bytes) << bytes.size();
    EXPECT_EQ(saved_bytes_so_far() - before, bytes.size());
    ASSERT_TRUE(copy_file_replacing(target, copy));
    EXPECT_TRUE(read_all(copy) == bytes) << bytes.size();
    // The copy counts its bytes as well, which makes twice the size since before the save.
    EXPECT_EQ(saved_bytes_so_far() - before, 2 * bytes.size());
  }
}

TEST_F(FileIoTest, KeepsTheModeOfTheReplacedFile) {
  fs::path target = dir_ / "config.json";
  std::ofstream(target) << "old";
  // An explicit chmod, because the mode of a newly made file depends on the umask.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_replacing(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileIoTest, FollowsASymbolicLinkAndReplacesItsTarget) {
  fs::create_directories(dir_ / "real");
  fs::path real = dir_ / "real" / "set.json";
  std::ofstream(real) << "old";
  // The link text is relative, so it must be resolved from the folder of the link, not from the
  // working directory.
  fs::create_symlink("real/set.json", dir_ / "link.json");
  ASSERT_TRUE(write_file_replacing(dir_ / "link.json", "new"));
  // Renaming a new file over the link's own name would turn the link into a plain file and leave
  // the real one old.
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
  // A save makes the file but not the folders above it.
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
  std::string error;
  {
    testing_support::FileSizeLimit small(4096);
    // Without the limit in force the write would succeed and the test would show nothing about a
    // failing one.
    ASSERT_TRUE(small.applied());
    auto result = write_file_replacing(target, std::string(1 << 20, 'x'));
    ASSERT_FALSE(result);
    // Copied out because the result ends with the braces, as does the limit object, before the
    // checks below.
    error = result.error();
  }

  EXPECT_EQ(error, "File too large (os error 27)");
  EXPECT_EQ(read_all(target), old_content);
  EXPECT_EQ(names(), std::vector<std::string>{"playlist.json"}) << "the partial temporary file is removed";
}

TEST_F(FileIoTest, ConcurrentWritesToOnePathLeaveOneWholeContent) {
  fs::path target = dir_ / "config.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      // Length and letter belong together: writer 3 saves 10003 times 'd'. An ASSERT in here ends
      // only this thread's function, not the test.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file_replacing(target, std::string(10000 + t, 'a' + t)));
    });
  }
  for (auto& writer : writers) writer.join();
  std::string content = read_all(target);
  // Must stop the test on an empty file, since content[0] is read next. Which writer comes last is
  // open, so the first letter tells which length to expect.
  ASSERT_GE(content.size(), 10000u);
  EXPECT_EQ(content, std::string(content.size(), content[0]));
  EXPECT_EQ(content.size(), 10000u + static_cast<unsigned>(content[0] - 'a'));
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(FileIoTest, ReadsTextAndReportsSystemAndUtf8Errors) {
  std::ofstream(dir_ / "ok.json") << "caf\xC3\xA9";
  // E9 alone starts a three-byte UTF-8 sequence that never continues, so the text read refuses it
  // while the byte read below returns it as it is.
  std::ofstream(dir_ / "latin1.json") << "caf\xE9";
  fs::create_directories(dir_ / "dir.json");
  EXPECT_EQ(read_text_file(dir_ / "ok.json").value(), "caf\xC3\xA9");
  EXPECT_EQ(read_file_bytes(dir_ / "latin1.json").value(), "caf\xE9");
  // Callers tell these apart by their kinds; the texts are what users see.
  struct Case {
    // The reads run while the array is being built, so the files and the folder must exist before
    // it.
    Result<std::string> read;
    std::string text;
    ErrorKind kind;
  } cases[] = {
      {read_text_file(dir_ / "latin1.json"), "stream did not contain valid UTF-8", ErrorKind::invalid_utf8},
      {read_text_file(dir_ / "missing.json"), "No such file or directory (os error 2)", ErrorKind::not_found},
      {read_text_file(dir_ / "dir.json"), "Is a directory (os error 21)", ErrorKind::not_regular_file},
      {read_text_file(dir_ / "dir.json", ReadFrom::regular_only), "Is a directory (os error 21)",
       ErrorKind::not_regular_file},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.read.ok()) << c.text;
    EXPECT_EQ(c.read.error(), c.text);
    EXPECT_EQ(c.read.kind(), c.kind) << c.text;
  }
}

TEST_F(FileIoTest, RegularOnlyRefusesFifosAndDevicesWithoutBlocking) {
  fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO for reading waits for a writer, /dev/zero never ends, and /dev/null
  // would pass for an empty file.
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    auto read = read_file_bytes(path, ReadFrom::regular_only);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), kNotRegularFile);
    EXPECT_EQ(read.kind(), ErrorKind::not_regular_file);
  }
}

TEST_F(FileIoTest, SavesRefuseFifosAndDevicesAtOnce) {
  fs::path fifo = dir_ / "set.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader is waiting, so a save that wrote into the FIFO would go through instead of blocking.
  Descriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // O_NONBLOCK lets the read end open at once though there is no writer yet.
  ASSERT_TRUE(reader.valid());
  for (const fs::path& target : {fifo, fs::path("/dev/null")}) {
    auto saved = write_file_replacing(target, "{}");
    ASSERT_FALSE(saved) << target;
    EXPECT_EQ(saved.error(), kNotRegularFile);
    EXPECT_EQ(saved.kind(), ErrorKind::not_regular_file);
  }
  char byte;
  // Bytes written by a save would give 1 here, and a writer still holding the FIFO open would give
  // -1.
  EXPECT_EQ(::read(reader.get(), &byte, 1), 0) << "no writer ever opened the FIFO";
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  // lstat shows the name itself, which must not have been replaced by a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names(), std::vector<std::string>{"set.json"});
}

TEST_F(FileIoTest, SavesUnderAnyNameTheFileSystemTakes) {
  const long longest = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 40);
  // The 2 is the next character and the 5 is ".json". With a limit of 255 the loop stops at 250
  // bytes, so the whole name is exactly 255 long.
  std::string accents;  // two-byte characters up to the limit: a temporary name cut short stays UTF-8
  while (accents.size() + 2 + 5 <= static_cast<std::size_t>(longest)) accents += "\xC3\xA9";
  // Names at the limit leave no room for the parts a temporary name adds. The third starts with
  // one two-byte character and goes on in single bytes, unlike the second.
  const std::string names_to_save[] = {
      std::string(static_cast<std::size_t>(longest) - 5, 'x') + ".json",
      accents + ".json",
      "\xC3\xA9" + std::string(static_cast<std::size_t>(longest) - 7, 'y') + ".json",
      std::string(236, 'p') + ".json",
      "short.json",
  };
  for (const std::string& name : names_to_save) {
    ASSERT_LE(name.size(), static_cast<std::size_t>(longest));
    ASSERT_TRUE(write_file_replacing(dir_ / name, "first")) << name.size() << " bytes";
    // The first save creates the file and this one replaces it, so both ways are tried for each
    // name.
    auto second = write_file_replacing(dir_ / name, "second");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_all(dir_ / name), "second");
    EXPECT_EQ(names(), std::vector<std::string>{name}) << "no temporary file is left behind";
    fs::remove(dir_ / name);
  }
  // One byte over the limit: only the temporary name may be cut short, and the target's own name
  // must be refused.
  auto too_long = write_file_replacing(dir_ / (std::string(static_cast<std::size_t>(longest) + 1, 'z')), "x");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "File name too long (os error 36)");
}

TEST_F(FileIoTest, TwoSavesNeverDeleteEachOthersTemporaryFile) {
  const long longest = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  // The longest names below have 230 + 9 = 239 bytes, so they fit on their own.
  ASSERT_GT(longest, 240);
  fs::create_directories(dir_ / "sets");
  fs::create_directory_symlink("sets", dir_ / "linked");
  const std::string shared_start(230, 's');
  struct Case {
    const char* what;
    fs::path first, second;  // saved at once from two threads
  };
  const Case cases[] = {
      {"one file through a folder and a link to it", dir_ / "sets" / "set.json", dir_ / "linked" / "set.json"},
      {"two names whose temporary names are cut to the same start", dir_ / "sets" / (shared_start + "-one.json"),
       dir_ / "sets" / (shared_start + "-two.json")},
  };
  for (const Case& c : cases) {
    // Failures are counted rather than asserted, so both writers go on to the end and keep
    // competing, and the message can show which of them failed.
    std::atomic<int> failures[2] = {0, 0};
    std::string last_error;
    std::mutex error_mutex;
    auto save = [&](int writer, const fs::path& path) {
      for (int i = 0; i < 150; ++i) {
        if (auto saved = write_file_replacing(path, std::string(5000 + writer, 'a' + writer)); !saved) {
          ++failures[writer];
          std::lock_guard lock(error_mutex);
          last_error = saved.error();
        }
      }
    };
    std::thread one(save, 0, c.first), two(save, 1, c.second);
    // Both threads must have ended before last_error is read without its mutex and the files are
    // checked.
    one.join();
    two.join();
    EXPECT_EQ(failures[0] + failures[1], 0) << c.what << ": " << failures[0] << " and " << failures[1]
                                            << " failed, the last with " << last_error;
    // In the first case both paths lead to the same file, so it is read twice and either writer
    // may have won.
    for (const fs::path& path : {c.first, c.second}) {
      std::string content = read_all(path);
      ASSERT_FALSE(content.empty()) << c.what;
      EXPECT_EQ(content, std::string(content.size(), content[0])) << c.what;
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "sets")) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << c.what << ": " << entry.path();
      // Empties the folder for the next case.
      fs::remove(entry.path());
    }
  }
}

TEST_F(FileIoTest, AHeldSaveLockHoldsBackTheSavesOfItsFileUnderEverySpelling) {
  fs::create_directories(dir_ / "sets");
  fs::create_directory_symlink("sets", dir_ / "linked");
  fs::create_symlink("sets/set.json", dir_ / "set-link.json");
  const fs::path spellings[] = {dir_ / "linked" / "set.json", dir_ / "set-link.json",
                                dir_ / "linked" / ".." / "sets" / "set.json"};
  for (const fs::path& spelling : spellings) {
    // An optional, so that the lock can be released in the middle of the loop body.
    std::optional<SaveLock> held(std::in_place, dir_ / "sets" / "set.json");
    // launch::async is needed: a deferred task would not start until get(), and wait_for would not
    // answer timeout.
    auto saved = std::async(std::launch::async, [&] { return write_file_replacing(spelling, "saved"); });
    // A save that does not wait lands within a few milliseconds; one that waits never lands
    // while the lock is held, so this bound can only let a fault pass, never fail a sound save.
    EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << spelling;
    // Has to come before get(), which would otherwise wait forever.
    held.reset();
    EXPECT_TRUE(saved.get()) << spelling;
    EXPECT_EQ(read_all(dir_ / "sets" / "set.json"), "saved");
    // The next spelling starts without the file, so set-link.json is a dangling link when it is
    // saved through and must still lead to the same lock.
    fs::remove(dir_ / "sets" / "set.json");
  }
}

TEST_F(FileIoTest, AHeldSaveLockHoldsBackNoSaveOfAnotherFile) {
  // Stands for a save of hung.json that never ends (a stalled disk or network folder).
  SaveLock hung(dir_ / "hung.json");
  // Were locks shared between files, some of these saves would wait for it forever.
  std::thread saver([&] {
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(write_file_replacing(dir_ / ("set-" + std::to_string(i) + ".json"), "{}"));
    ASSERT_TRUE(copy_file_replacing(dir_ / "set-0.json", dir_ / "copy.json"));
  });
  // A save caught behind the held lock shows as a join that never returns, not as a failed check.
  saver.join();
  // 500 sets and the copy; holding the lock for hung.json adds no entry to the folder.
  EXPECT_EQ(names().size(), 501u);
}

TEST_F(FileIoTest, UnreadableFilesAreSetAsideUnderNamesThatNeverReplaceOneAnother) {
  // One time for all the calls gives them the same stamp, so only the added number can keep the
  // names apart.
  const auto now = std::chrono::system_clock::now();
  // Stands for a second look at the file that finds it just as unreadable.
  const StillUnreadable still_unreadable = [](const Result<std::string>&) { return true; };
  const std::string said = "broken; the file was kept as ";
  const std::string prefix = said + (dir_ / "config.json.unreadable-").string();
  std::vector<std::string> kept;
  for (std::string content : {"first", "second", "third"}) {
    std::ofstream(dir_ / "config.json") << content;
    // Held for one round only; the lock taken after the loop would otherwise wait for this one.
    SaveLock held(dir_ / "config.json");
    Failure answer = set_aside_unreadable(held, "broken", still_unreadable, now).answer;
    // rfind with position 0 tests for a prefix. It must hold before the path is cut out of the
    // message by length.
    ASSERT_EQ(answer.message.rfind(prefix, 0), 0u) << answer.message;
    fs::path aside = answer.message.substr(said.size());
    EXPECT_EQ(read_all(aside), content);
    kept.push_back(aside.filename().string());
  }
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(config\.json\.unreadable-[0-9]{8}-[0-9]{6})"))) << kept[0];
  // The first file gets the bare stamp and numbering starts at 2.
  EXPECT_EQ(kept[1], kept[0] + "-2");
  EXPECT_EQ(kept[2], kept[0] + "-3");
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));

  // The third round moved config.json away, so this call finds nothing under the name and reports
  // a change instead of a new place.
  SaveLock held(dir_ / "config.json");
  SetAside gone = set_aside_unreadable(held, "broken", still_unreadable, now);
  EXPECT_EQ(gone.answer.message, "broken; it could not be set aside: it changed while it was read");
  EXPECT_TRUE(gone.changed);
}

}  // namespace
}  // namespace tkm

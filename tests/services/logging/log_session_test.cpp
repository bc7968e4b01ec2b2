/*
 * Runs log sessions against a temporary data directory and a clock the tests set by hand, then
 * compares the file and the echo on standard output. The fixture fixes the time zone and directory
 * before a session is created, since both shape the file's name and content. Tests move now_
 * between entries, and the session reads it through a callback. The last two tests force failures
 * by blocking the directory, the file or its growth.
 */
#include "services/logging/log_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <tkm/identity.hpp>

#include "support/file_size_limit.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = LogSession::TimePoint;

using testing_support::read_all;

// A final newline does not produce an extra empty line, and empty text gives no lines, so the
// result can be compared with a plain list of entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// 2025-03-09 21:07:05.042 UTC, shown in local time with TZ=UTC.
TimePoint session_start() { return TimePoint(std::chrono::seconds(1741554425)) + 42ms; }

// A temporary XDG_DATA_HOME with TZ=UTC; the clock is set by the test.
class LogSessionTest : public ::testing::Test {
 protected:
  // The environment must be set before open(), which reads the data directory from it.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    root_ = testing_support::fresh_test_directory("tkm-log");
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    now_ = session_start();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns null after recording a failure, so callers must assert the pointer before using it.
  // The clock callback captures the fixture, which therefore has to outlive the session.
  std::unique_ptr<LogSession> open() {
    auto session = LogSession::create(app_paths_from_environment(), [this] { return now_; });
    EXPECT_TRUE(session) << (session ? "" : session.error());
    return session ? std::move(*session) : nullptr;
  }

  fs::path log_dir() const { return root_ / identity::identifier / "logs"; }

  // Skips the header: rule, title, rule, start time, file path, rule and an empty line make seven.
  // The file must hold at least these, or the iterator would start past the end.
  std::vector<std::string> entries(const LogSession& session) {
    auto lines = lines_of(read_all(session.log_path()));
    return std::vector<std::string>(lines.begin() + 7, lines.end());
  }

  fs::path root_;
  TimePoint now_;
};

TEST_F(LogSessionTest, FileNameAndSevenHeaderLines) {
  // Capturing starts before the session is opened because the start message is printed during
  // creation.
  testing::internal::CaptureStdout();
  auto session = open();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(session);
  // The name carries the start time down to the second, so the 42 ms show up in the header but not
  // here.
  fs::path expected = log_dir() / "tkm_log_20250309210705.log";
  EXPECT_EQ(session->log_path(), expected);
  EXPECT_EQ(session->get_log_path(), expected.string());
  EXPECT_EQ(out, "Log session started: " + expected.string() + "\n");

  std::string rule(80, '=');
  EXPECT_EQ(read_all(expected), rule + "\nTracklume - Session Log\n" + rule +
                                    "\nSession started: 2025-03-09 21:07:05.042\nLog file: " + expected.string() +
                                    "\n" + rule + "\n\n");
}

// An entry carries the time of day and the time since the start. 4 ms after 21:07:05.042 gives
// 21:07:05.046 and +00:00:00.004; after 25 h 3 min the time of day is 22:10:05 while the hours go
// on to 25. Empty details still add the separator, absent ones do not. Line breaks become visible
// escapes, which keeps an entry on one line; backslashes, tabs and brackets pass unchanged.
TEST_F(LogSessionTest, EntryFormatLevelsDetailsAndEscaping) {
  auto session = open();
  ASSERT_TRUE(session);
  struct Case {
    std::chrono::milliseconds after;
    const char* level;
    std::string category, message;
    std::optional<std::string> details;
    std::string line;
  } cases[] = {
      {4ms, "INFO", "APP", "Application started", "Version 0.7.1",
       "[21:07:05.046] [+00:00:00.004] [INFO] [APP] Application started - Version 0.7.1"},
      {1500ms, "WARN", "UI", "no details", std::nullopt, "[21:07:06.542] [+00:00:01.500] [WARN] [UI] no details"},
      {2000ms, "ERROR", "UI", "empty details", "", "[21:07:07.042] [+00:00:02.000] [ERROR] [UI] empty details - "},
      {2001ms, "ACTION", "Play", "a\nb", "x\r\ny", "[21:07:07.043] [+00:00:02.001] [ACTION] [Play] a\\nb - x\\r\\ny"},
      {2002ms, "INFO", "a]b", "already \\n escaped\ttab", std::nullopt,
       "[21:07:07.044] [+00:00:02.002] [INFO] [a]b] already \\n escaped\ttab"},
      {std::chrono::hours(25) + std::chrono::minutes(3), "INFO", "C", "25h", std::nullopt,
       "[22:10:05.042] [+25:03:00.000] [INFO] [C] 25h"},
      {std::chrono::hours(100), "INFO", "C", "100h", std::nullopt, "[01:07:05.042] [+100:00:00.000] [INFO] [C] 100h"},
  };
  // Starts after the session is opened, so the start message is not among the echoed lines.
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // The offsets count from the start, not from the entry before.
    now_ = session_start() + c.after;
    std::optional<std::string_view> details;
    if (c.details) details = *c.details;
    ASSERT_TRUE(session->log(c.level, c.category, c.message, details));
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.line);
  EXPECT_EQ(entries(*session), expected);
  EXPECT_EQ(lines_of(out), expected) << "every entry is echoed on standard output, in file order";
}

TEST_F(LogSessionTest, TimeOfDayWrapsAtMidnightWhileElapsedDoesNot) {
  now_ = TimePoint(std::chrono::seconds(1741564799)) + 999ms;  // 23:59:59.999
  auto session = open();
  ASSERT_TRUE(session);
  // One millisecond crosses midnight: the time of day returns to zero while the elapsed time reads
  // 1 ms.
  now_ += 1ms;
  ASSERT_TRUE(session->log("INFO", "C", "m", std::nullopt));
  EXPECT_EQ(entries(*session), std::vector<std::string>{"[00:00:00.000] [+00:00:00.001] [INFO] [C] m"});
}

// Parts below a millisecond are cut, not rounded, so 999999 ns is still zero. The hours widen past
// two digits, and a negative span gets one sign in front of the whole text.
TEST(LogElapsed, FormatsHoursMinutesSecondsAndMillis) {
  EXPECT_EQ(format_elapsed(0ns), "00:00:00.000");
  EXPECT_EQ(format_elapsed(999999ns), "00:00:00.000");
  EXPECT_EQ(format_elapsed(61s + 7ms), "00:01:01.007");
  EXPECT_EQ(format_elapsed(std::chrono::hours(100)), "100:00:00.000");
  EXPECT_EQ(format_elapsed(-1500ms), "-00:00:01.500") << "a clock set back before the start";
}

// Names differ by the second, so with the clock standing still both sessions get the same path.
// The later one empties the file, even with the first session still open.
TEST_F(LogSessionTest, SecondStartInTheSameSecondEmptiesTheFile) {
  auto first = open();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->log("INFO", "C", "first run", std::nullopt));
  auto second = open();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->log_path(), first->log_path());
  EXPECT_TRUE(entries(*second).empty());
}

// The clock is not moved while the threads run, so they just read now_, and the time part of every
// entry has the same width. A line of another length would mean that two entries were mixed.
TEST_F(LogSessionTest, ConcurrentEntriesNeverInterleave) {
  auto session = open();
  ASSERT_TRUE(session);
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // A failed assertion leaves the lambda and so ends this thread's loop, not the test; the
      // count below then reveals the missing entries.
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(session->log("INFO", "T" + std::to_string(t), std::string(100, 'x'), "d"));
    });
  }
  for (auto& thread : threads) thread.join();
  std::string out = testing::internal::GetCapturedStdout();
  auto lines = entries(*session);
  ASSERT_EQ(lines.size(), 800u);
  // 100 is the message and 4 is " - d", the separator with the one-letter details.
  for (const auto& line : lines) EXPECT_EQ(line.size(), std::string("[21:07:05.042] [+00:00:00.000] [INFO] [T0] ").size() + 100 + 4);
  // The echo must have the file's order, which would break if another thread could get in between
  // writing an entry and echoing it.
  EXPECT_EQ(lines_of(out), lines);
}

TEST_F(LogSessionTest, FailuresNameTheirStep) {
  {
    auto session = LogSession::create(AppPaths{});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Failed to get log directory: unknown path");
  }
  {
    // The data directory is taken by a file, so the log directory cannot be made.
    std::ofstream(root_ / identity::identifier) << "x";
    auto session = LogSession::create(app_paths_from_environment());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Failed to create log directory: Not a directory (os error 20)");
    // Frees the name again, since the next block needs a real directory there.
    fs::remove(root_ / identity::identifier);
  }
  {
    // A directory in the log file's place.
    fs::create_directories(log_dir() / "tkm_log_20250309210705.log");
    // The clock is passed here because the blocked file name is made from session_start().
    auto session = LogSession::create(app_paths_from_environment(), [this] { return now_; });
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Failed to create log file: Is a directory (os error 21)");
  }
}

TEST_F(LogSessionTest, AFailedEntryIsReportedNotEchoedAndTheSessionGoesOn) {
  auto session = open();
  ASSERT_TRUE(session);
  // The file may not grow: the entry's write fails as on a full disk.
  Result<void> failed;
  std::string out;
  {
    // The limit equals the present size, so not one byte of the entry fits.
    testing_support::FileSizeLimit full(fs::file_size(session->log_path()));
    ASSERT_TRUE(full.applied());
    testing::internal::CaptureStdout();
    // The result and output are stored outside the block and checked after the limit has ended.
    failed = session->log("INFO", "C", "lost", std::nullopt);
    out = testing::internal::GetCapturedStdout();
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to write log entry: File too large (os error 27)");
  EXPECT_EQ(out, "");
  ASSERT_TRUE(session->log("INFO", "C", "kept", std::nullopt));
  // The failed entry leaves no partial text behind, and the same session writes the next one
  // normally.
  EXPECT_EQ(entries(*session), std::vector<std::string>{"[21:07:05.042] [+00:00:00.000] [INFO] [C] kept"});
}

}  // namespace
}  // namespace tkm

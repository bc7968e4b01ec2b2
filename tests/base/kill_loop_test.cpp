// A save killed at random moments, a few dozen times: the file always holds one whole
// content, and the next save leaves no temporary file behind. Label "slow" (it writes some
// hundreds of megabytes); the plain ctest runs it, the sanitizer run skips it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "base/files.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLarge = 6 << 20;
constexpr std::size_t kSmall = 1000;
constexpr int kKills = 30;

// One content per letter, large and small in turn, so that a write cut short shows in the
// length as well as in the letters.
std::string content_of(char letter) { return std::string((letter - 'a') % 2 == 0 ? kLarge : kSmall, letter); }

bool whole(const std::string& content) {
  return !content.empty() && content == content_of(content.front());
}

std::size_t temporaries(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().filename().string().find(".tmp-") != std::string::npos;
  return count;
}

// A short name, and one as long as the file system takes, whose temporary names must be cut.
class KilledSaves : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KilledSaves, LeaveOneWholeContentAndTheNextSaveRemovesTheirTemporaries) {
  fs::path dir = testing_support::fresh_test_directory("tkm-kill-loop");
  const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  const std::size_t length = GetParam() == 0 ? static_cast<std::size_t>(longest) : GetParam();
  fs::path target = dir / (std::string(length - 5, 'n') + ".json");
  ASSERT_TRUE(write_file_replacing(target, content_of('a')));
  std::mt19937 random(12345);
  int interrupted = 0;  // kills that left a temporary file: the save was cut mid-way
  auto start = std::chrono::steady_clock::now();
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      (void)::write(ready[1], "x", 1);
      for (char letter = 'b';; letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
        (void)write_file_replacing(target, content_of(letter));
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<useconds_t>(2000, 60000)(random));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    interrupted += temporaries(dir) > 0;
    std::string now = testing_support::read_all(target);
    ASSERT_TRUE(whole(now)) << "kill " << kill << ": " << now.size() << " bytes";
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d kills of saves of a %zu-byte name in %.1f s; %d left a temporary file\n", kKills,
              target.filename().native().size(), seconds, interrupted);
  EXPECT_GT(interrupted, 0) << "no kill landed during a write: the loop tests nothing";
  ASSERT_TRUE(write_file_replacing(target, content_of('z')));
  EXPECT_EQ(temporaries(dir), 0u);
  EXPECT_TRUE(whole(testing_support::read_all(target)));
  fs::remove_all(dir);
}

// 0: the longest name the file system takes.
INSTANTIATE_TEST_SUITE_P(Names, KilledSaves, ::testing::Values(std::size_t{13}, std::size_t{0}),
                         [](const auto& info) { return info.param == 0 ? "Longest" : "Short"; });

}  // namespace
}  // namespace tkm

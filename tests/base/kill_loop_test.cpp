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

constexpr std::size_t kSize = 6 << 20;
constexpr int kKills = 40;

// One content per letter: whole when it has the size and a single letter throughout.
bool whole(const std::string& content) {
  return content.size() == kSize && content.find_first_not_of(content.front()) == std::string::npos;
}

std::size_t temporaries(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().filename().string().find(".tmp-") != std::string::npos;
  return count;
}

TEST(KilledSaves, LeaveOneWholeContentAndTheNextSaveRemovesTheirTemporaries) {
  fs::path dir = testing_support::fresh_test_directory("tkm-kill-loop");
  fs::path target = dir / "autosave.json";
  ASSERT_TRUE(write_file_replacing(target, std::string(kSize, 'A')));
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
      for (char letter = 'a';; letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
        (void)write_file_replacing(target, std::string(kSize, letter));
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
  std::printf("%d kills of a %zu MiB save in %.1f s; %d left a temporary file\n", kKills, kSize >> 20, seconds,
              interrupted);
  EXPECT_GT(interrupted, 0) << "no kill landed during a write: the loop tests nothing";
  ASSERT_TRUE(write_file_replacing(target, std::string(kSize, 'Z')));
  EXPECT_EQ(temporaries(dir), 0u);
  EXPECT_TRUE(whole(testing_support::read_all(target)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tkm

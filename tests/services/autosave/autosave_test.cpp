/*
 * Checks the time text of an autosave and the place of its file: the fraction grows just as far as
 * the value needs, and asking for the path creates its directory.
 */
#include "services/autosave/autosave.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <tkm/identity.hpp>

namespace tkm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fraction has no digits or three, six or nine: 42 ms gives .042, and one more microsecond
// gives .042001.
TEST(SavedAt, Rfc3339InUtcWithTheShortestExactFraction) {
  auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1741554425));  // 2025-03-09T21:07:05Z
  struct Case {
    std::chrono::nanoseconds offset;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-09T21:07:05+00:00"},
      {42ms, "2025-03-09T21:07:05.042+00:00"},
      {std::chrono::microseconds(42001), "2025-03-09T21:07:05.042001+00:00"},
      {42000001ns, "2025-03-09T21:07:05.042000001+00:00"},
      {std::chrono::hours(3) - 1ns, "2025-03-10T00:07:04.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(base + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.offset)), c.text);
  }
}

TEST(StoredPaths, AutosaveLiesInTheCreatedConfigDirectory) {
  fs::path root = fs::temp_directory_path() / ("tkm-stored-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // Neither "deep" nor "config" exists yet, so the missing parents must be created too.
  AppPaths paths{root / "deep" / "config", root / "data"};
  fs::path dir = root / "deep" / "config" / identity::identifier;
  auto path = get_autosave_path(paths);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / "autosave.json");
  EXPECT_TRUE(fs::is_directory(dir));
  // Asking for the path makes the directory but not the file.
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(get_autosave_path(AppPaths{}).error(), "unknown path");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tkm

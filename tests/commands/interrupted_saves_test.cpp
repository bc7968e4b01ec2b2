// At start, what interrupted saves of the program's own files left behind goes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "commands/config.hpp"
#include "support/test_directory.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

TEST(InterruptedSaves, TheirTemporaryFilesOfOurOwnFilesAreRemovedAtStart) {
  // The two roots lie in a fresh directory, so the program's real files are not involved.
  fs::path root = testing_support::fresh_test_directory("tkm-interrupted");
  AppPaths paths{root / "config", root / "data"};
  fs::path config_dir = *app_config_dir(paths), fonts_dir = *app_data_dir(paths) / "fonts";
  fs::create_directories(config_dir);
  fs::create_directories(fonts_dir);
  // The child exits at once and is reaped by waitpid, so its number names a process that has
  // ended, as after an interrupted save.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string pid = std::to_string(ended);
  const fs::path removed[] = {config_dir / (".config.json.tmp-" + pid + "-0-1"),
                              config_dir / (".autosave.json.tmp-" + pid + "-3-2"),
                              fonts_dir / (".Club.ttf.tmp-" + pid + "-0-3")};
  // These must survive: a temporary file of a name that is not the program's own, the two finished
  // files, and a temporary file of process 1, which is still running.
  const fs::path kept[] = {config_dir / (".notes.txt.tmp-" + pid + "-0-4"), config_dir / "config.json",
                           fonts_dir / "Club.ttf", config_dir / ".autosave.json.tmp-1-0-5"};
  for (const auto& path : removed) std::ofstream(path) << "partial";
  for (const auto& path : kept) std::ofstream(path) << "whole";
  // The files of both lists exist before this single call, so it has to tell them apart by name.
  config::remove_interrupted_saves(paths);
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  fs::remove_all(root);
}

}  // namespace
}  // namespace tkm

/*
 * Checks how the per-user directories follow from the environment, together with the base helpers
 * for error texts, recursive directory creation and UTF-8 repair. The directory tests set
 * variables through a scoped guard, read them once into an AppPaths, and then ask for the config,
 * data and log directories from that value alone. Each answer is either a path or an error text,
 * and failures are compared as exact strings. Tests that touch the disk work in a temporary
 * directory named after the process id, emptied before use and removed at the end.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include <tkm/identity.hpp>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  // The old value is saved before the change, with a flag that tells an unset variable from one
  // set to the empty string. A null value unsets the variable.
  void set(const char* name, const char* value) {
    // The old text is copied at once, because the pointer from getenv may not survive the setenv
    // below.
    if (const char* old = std::getenv(name)) saved_.emplace_back(name, std::string(old), true);
    else saved_.emplace_back(name, std::string(), false);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Undone newest first: if a test sets one name twice, the oldest saved value is written last
    // and stays.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      auto& [name, value, had] = *it;
      if (had) ::setenv(name.c_str(), value.c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

TEST(AppPaths, DirectoriesComeFromXdgVariablesAndTheIdentifier) {
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("XDG_DATA_HOME", "/data");
  env.set("HOME", "/home/dj");
  AppPaths paths = app_paths_from_environment();
  EXPECT_EQ(app_config_dir(paths).value(), fs::path("/cfg") / identity::identifier);
  EXPECT_EQ(app_data_dir(paths).value(), fs::path("/data") / identity::identifier);
  EXPECT_EQ(app_log_dir(paths).value(), fs::path("/data") / identity::identifier / "logs");
}

TEST(AppPaths, MissingOrRelativeXdgVariablesFallBackToHome) {
  struct Case {
    const char* config;
    const char* data;
  } cases[] = {{nullptr, nullptr}, {"", ""}, {"relative/cfg", "relative/data"}};
  // The guard lives for one round, so each case starts from the outer environment and not from the
  // values of the case before.
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.config);
    env.set("XDG_DATA_HOME", c.data);
    env.set("HOME", "/home/dj");
    AppPaths paths = app_paths_from_environment();
    EXPECT_EQ(app_config_dir(paths).value(), fs::path("/home/dj/.config") / identity::identifier);
    // The log directory lies under the data directory, so this also checks the fallback for
    // XDG_DATA_HOME.
    EXPECT_EQ(app_log_dir(paths).value(), fs::path("/home/dj/.local/share") / identity::identifier / "logs");
  }
}

TEST(AppPaths, UndeterminedBaseFailsWithUnknownPath) {
  AppPaths paths;  // no base directories
  EXPECT_EQ(app_config_dir(paths).error(), "unknown path");
  EXPECT_EQ(app_data_dir(paths).error(), "unknown path");
  EXPECT_EQ(app_log_dir(paths).error(), "unknown path");
}

TEST(AppPaths, IdentifierIsOneDirectoryName) {
  std::string id = identity::identifier;
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find('/'), std::string::npos);
  // A path equals its own filename only when it has a single component, so joining the identifier
  // to a base adds one level.
  EXPECT_EQ(fs::path(id).filename(), fs::path(id));
}

TEST(AppPaths, ConfigFileLiesInTheCreatedConfigDirectory) {
  fs::path root = fs::temp_directory_path() / ("tkm-config-file-" + std::to_string(::getpid()));
  fs::remove_all(root);
  AppPaths paths{root / "deep" / "config", root / "data"};
  fs::path dir = root / "deep" / "config" / identity::identifier;
  auto first = app_config_file(paths, "config.json");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "config.json");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(*first)) << "only the directory is made";
  EXPECT_EQ(app_config_file(paths, "config.json").value(), *first) << "an existing directory is fine";
  EXPECT_EQ(app_config_file(AppPaths{}, "config.json").error(), "unknown path");
  fs::remove_all(root);
}

TEST(OsErrorText, IsTheEnglishDescriptionWithTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(CreateDirAll, MakesParentsAcceptsExistingAndRefusesAFile) {
  fs::path root = fs::temp_directory_path() / ("tkm-paths-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::path deep = root / "a" / "b" / "c";
  ASSERT_TRUE(create_dir_all(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_dir_all(deep)) << "an existing directory is fine";
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(create_dir_all(root / "file").error(), "File exists (os error 17)");
  // A file in the place of a parent gives ENOTDIR, while a file at the final place gives EEXIST.
  EXPECT_EQ(create_dir_all(root / "file" / "sub").error(), "Not a directory (os error 20)");
  fs::remove_all(root);
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // The literal with \xFF is split before the b because b is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                     // truncated sequence: one replacement
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: byte by byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // A text is valid exactly when the repair leaves it unchanged, so one table checks both
    // functions.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace tkm

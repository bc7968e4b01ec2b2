/*
 * Splits path handling in two: app_paths_from_environment consults the environment and the user
 * database, and the other functions work from the AppPaths they are given. A base that was not
 * found travels as an empty optional and turns into an error in under_identifier, so building an
 * AppPaths cannot itself report failure. The log directory and the configuration file build on the
 * data and configuration directories and pass their errors on.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <tkm/identity.hpp>

#include "base/files.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnknownPath = "unknown path";

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked. The strings of `entry`
  // lie in `buffer`, which must live until pw_dir is copied into the path.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> xdg_base(const char* variable, const char* home_relative) {
  if (auto path = absolute_env(variable)) return path;
  if (auto home = home_dir()) return *home / home_relative;
  return std::nullopt;
}

Result<fs::path> under_identifier(const std::optional<fs::path>& base) {
  if (!base) return failure(kUnknownPath);
  return *base / identity::identifier;
}

}  // namespace

AppPaths app_paths_from_environment() {
  return AppPaths{xdg_base("XDG_CONFIG_HOME", ".config"), xdg_base("XDG_DATA_HOME", ".local/share")};
}

Result<fs::path> app_config_dir(const AppPaths& paths) { return under_identifier(paths.config_home); }

Result<fs::path> app_data_dir(const AppPaths& paths) { return under_identifier(paths.data_home); }

Result<fs::path> app_log_dir(const AppPaths& paths) {
  auto data = app_data_dir(paths);
  if (!data) return data;
  return *data / "logs";
}

Result<fs::path> app_config_file(const AppPaths& paths, std::string_view name) {
  auto dir = app_config_dir(paths);
  if (!dir) return dir;
  // Passes the failure on whole, so its kind survives along with the text.
  if (auto made = create_dir_all(*dir); !made) return std::move(made).failure();
  return *dir / name;
}

}  // namespace tkm

// The application's per-user directories, derived from the application identifier.
//
// The base directories are taken once from the environment (XDG variables, else the home
// directory); only app_config_file creates anything (the configuration directory). A base
// that cannot be determined fails with "unknown path".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace tkm {

struct AppPaths {
  std::optional<std::filesystem::path> config_home;  // $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::filesystem::path> data_home;    // $XDG_DATA_HOME, else ~/.local/share
};

// Reads XDG_CONFIG_HOME, XDG_DATA_HOME and HOME (a relative XDG value is ignored, as the
// XDG rules ask); falls back to the password database for the home directory.
AppPaths app_paths_from_environment();

// config_home / identifier
Result<std::filesystem::path> app_config_dir(const AppPaths& paths);
// data_home / identifier
Result<std::filesystem::path> app_data_dir(const AppPaths& paths);
// data_home / identifier / "logs"
Result<std::filesystem::path> app_log_dir(const AppPaths& paths);

// config_home / identifier / name; creates the directory (with its parents) when missing,
// the file not.
Result<std::filesystem::path> app_config_file(const AppPaths& paths, std::string_view name);

}  // namespace tkm

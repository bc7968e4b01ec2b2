// Loading and saving config.json in the per-user configuration directory.
#pragma once

#include <filesystem>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "models/config.hpp"

namespace tkm::config {

// <config dir>/config.json; the directory is created when missing.
Result<std::filesystem::path> get_config_path(const AppPaths& paths);

// The stored configuration, or the defaults while config.json does not exist (nothing is
// written then). A file that cannot be read or parsed (or is no regular file) fails, and is set
// aside as "config.json.unreadable-YYYYMMDD-HHMMSS" first, so that the defaults the interface
// then saves never overwrite it; the error text ends with where it was kept.
Result<Config> load_config(const AppPaths& paths);
// Removes the temporary files that interrupted saves left beside config.json and
// autosave.json and in the fonts folder (those of writers that have ended). Run at start.
void remove_interrupted_saves(const AppPaths& paths);

// Replaces config.json whole with the two-space indented configuration.
Result<void> save_config(const AppPaths& paths, const Config& config);

}  // namespace tkm::config

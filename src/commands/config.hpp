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
// written then). A file whose content cannot be read as a configuration (not UTF-8, not a
// Config, no regular file) fails, and a regular file is set aside as
// "config.json.unreadable-YYYYMMDD-HHMMSS" first (the target of a symbolic link, not the link;
// only when it still cannot be read, read again: see set_aside_unreadable), so that the defaults
// the interface then saves never overwrite it; the error text ends with where it was kept, or
// why it was left (a folder, FIFO or device is never moved). A read that fails for
// another reason (no permission, an I/O error) fails with its text and leaves the file. A file
// that could not be read and is still there (not set aside, or not to be) is held back: until a
// later load reads it or finds none, save_config refuses to write over it.
Result<Config> load_config(const AppPaths& paths);
// Removes the temporary files that interrupted saves left beside config.json and
// autosave.json and in the fonts folder (those of writers that have ended). Run at start.
void remove_interrupted_saves(const AppPaths& paths);

// Replaces config.json whole with the two-space indented configuration; fails without writing
// while config.json is held back (see load_config).
Result<void> save_config(const AppPaths& paths, const Config& config);

}  // namespace tkm::config

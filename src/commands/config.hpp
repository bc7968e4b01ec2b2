// Loading and saving config.json in the per-user configuration directory.
#pragma once

#include "json/result.hpp"
#include "models/config.hpp"
#include "shell/paths/app_paths.hpp"

namespace tkm::config {

// The stored configuration, or the defaults while config.json does not exist (nothing is
// written then). A file that cannot be read or parsed fails; it is never replaced by defaults.
Result<Config> load_config(const AppPaths& paths);
// Replaces config.json whole with the two-space indented configuration.
Result<void> save_config(const AppPaths& paths, const Config& config);

}  // namespace tkm::config

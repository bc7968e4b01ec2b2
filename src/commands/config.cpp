#include "commands/config.hpp"

#include <sys/stat.h>

#include <chrono>

#include "base/files.hpp"
#include "services/autosave/autosave.hpp"

namespace tkm::config {

Result<std::filesystem::path> get_config_path(const AppPaths& paths) { return app_config_file(paths, "config.json"); }

Result<Config> load_config(const AppPaths& paths) {
  auto path = get_config_path(paths);
  if (!path) return std::move(path).failure();
  // Held while the file is judged and, when unreadable, set aside: no save lands in between.
  SaveLock held(*path);
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return Config::make_default();
  auto text = read_text_file(*path, ReadFrom::regular_only, kMaxTextFileBytes);
  if (!text && text.kind() == ErrorKind::not_found) return Config::make_default();  // removed meanwhile
  Result<Config> config = text ? Config::from_json(std::string_view(*text)) : Result<Config>(std::move(text).failure());
  if (config) return config;
  // The interface goes on with the defaults and saves them later: the user's file is kept.
  return set_aside_unreadable(held, std::move(config).error(), std::chrono::system_clock::now());
}

Result<void> save_config(const AppPaths& paths, const Config& config) {
  auto path = get_config_path(paths);
  if (!path) return std::move(path).failure();
  return write_file_replacing(*path, to_json_pretty(config));
}

void remove_interrupted_saves(const AppPaths& paths) {
  // Best effort: a folder that cannot be listed holds nothing to remove yet.
  if (auto config = get_config_path(paths)) (void)remove_stale_temporaries(*config);
  if (auto autosave = get_autosave_path(paths)) (void)remove_stale_temporaries(*autosave);
  if (auto data = app_data_dir(paths)) (void)remove_stale_temporaries_in(*data / "fonts");
}

}  // namespace tkm::config

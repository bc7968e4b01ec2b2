#include "commands/config.hpp"

#include <sys/stat.h>

#include "base/files.hpp"
#include "services/autosave/autosave.hpp"

namespace tkm::config {

Result<std::filesystem::path> get_config_path(const AppPaths& paths) { return app_config_file(paths, "config.json"); }

Result<Config> load_config(const AppPaths& paths) {
  auto path = get_config_path(paths);
  if (!path) return failure(std::move(path).error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return Config::make_default();
  auto text = read_text_file(*path);
  if (!text) return failure(std::move(text).error());
  return Config::from_json(std::string_view(*text));
}

Result<void> save_config(const AppPaths& paths, const Config& config) {
  auto path = get_config_path(paths);
  if (!path) return failure(std::move(path).error());
  return write_file_replacing(*path, to_json_pretty(config));
}

void remove_interrupted_saves(const AppPaths& paths) {
  // Best effort: a folder that cannot be listed holds nothing to remove yet.
  if (auto config = get_config_path(paths)) (void)remove_stale_temporaries(*config);
  if (auto autosave = get_autosave_path(paths)) (void)remove_stale_temporaries(*autosave);
  if (auto data = app_data_dir(paths)) (void)remove_stale_temporaries_in(*data / "fonts");
}

}  // namespace tkm::config

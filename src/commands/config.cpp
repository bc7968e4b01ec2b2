#include "commands/config.hpp"

#include <sys/stat.h>

#include "base/files.hpp"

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

}  // namespace tkm::config

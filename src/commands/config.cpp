#include "commands/config.hpp"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "services/autosave/autosave.hpp"

namespace tkm::config {

Result<std::filesystem::path> get_config_path(const AppPaths& paths) { return app_config_file(paths, "config.json"); }

namespace {

// The config.json files that a load of this run could not read and could not set aside, with
// why: the interface runs on the defaults then, and a save would write them over the user's
// file. A later load that reads the file, or finds none, lifts the hold.
struct HeldBack {
  std::mutex mutex;
  std::map<std::filesystem::path, std::string> causes;
};
HeldBack& held_back() {
  static auto* held = new HeldBack;  // never torn down: a save may run at exit
  return *held;
}

void hold_back(const std::filesystem::path& path, std::optional<std::string> cause) {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  if (cause) {
    held.causes[path] = std::move(*cause);
  } else {
    held.causes.erase(path);
  }
}

std::optional<std::string> held_back_cause(const std::filesystem::path& path) {
  HeldBack& held = held_back();
  std::lock_guard lock(held.mutex);
  auto found = held.causes.find(path);
  if (found == held.causes.end()) return std::nullopt;
  return found->second;
}

bool still_unreadable(const Result<std::string>& text) {
  return text ? !Config::from_json(std::string_view(*text)) : is_unreadable_content(text.kind());
}

// The stored configuration, the defaults when there is none, or why it could not be read;
// `left_in_place` tells a file that could not be read and is still there.
Result<Config> read_config(const std::filesystem::path& path, const SaveLock& held, bool* left_in_place) {
  *left_in_place = false;
  for (int judgement = 1;; ++judgement) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Config::make_default();
    auto text = read_text_file(path, ReadFrom::regular_only, kMaxTextFileBytes);
    if (!text && text.kind() == ErrorKind::not_found) return Config::make_default();  // removed meanwhile
    // A read that failed for another reason than the file's content (no permission, an I/O
    // error, no descriptor left) says nothing of the file: it stays where it is.
    if (!text && !is_unreadable_content(text.kind())) {
      *left_in_place = true;
      return std::move(text).failure();
    }
    Result<Config> config = text ? Config::from_json(std::string_view(*text)) : Result<Config>(std::move(text).failure());
    if (config) return config;
    // The interface goes on with the defaults and saves them later: the user's file is kept.
    SetAside aside = set_aside_unreadable(held, std::move(config).error(), still_unreadable, std::chrono::system_clock::now());
    if (aside.changed && judgement < kSetAsideJudgements) continue;
    *left_in_place = !aside.moved;
    return std::move(aside.answer);
  }
}

}  // namespace

Result<Config> load_config(const AppPaths& paths) {
  auto path = get_config_path(paths);
  if (!path) return std::move(path).failure();
  // Held while the file is judged and, when unreadable, set aside: no save lands in between.
  SaveLock held(*path);
  bool left_in_place = false;
  Result<Config> config = read_config(*path, held, &left_in_place);
  hold_back(*path, left_in_place ? std::optional<std::string>(config.error()) : std::nullopt);
  return config;
}

Result<void> save_config(const AppPaths& paths, const Config& config) {
  auto path = get_config_path(paths);
  if (!path) return std::move(path).failure();
  if (auto cause = held_back_cause(*path)) {
    return failure("The settings are not saved: config.json could not be read, and it is not written over (" + *cause +
                   ")");
  }
  if (auto written = write_file_replacing(*path, to_json_pretty(config)); !written) return std::move(written).failure();
  return {};
}

void remove_interrupted_saves(const AppPaths& paths) {
  // Best effort: a folder that cannot be listed holds nothing to remove yet.
  if (auto config = get_config_path(paths)) (void)remove_stale_temporaries(*config);
  if (auto autosave = get_autosave_path(paths)) (void)remove_stale_temporaries(*autosave);
  if (auto data = app_data_dir(paths)) (void)remove_stale_temporaries_in(*data / "fonts");
}

}  // namespace tkm::config

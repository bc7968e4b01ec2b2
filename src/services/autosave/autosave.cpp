#include "services/autosave/autosave.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/errors.hpp"
#include "base/files.hpp"

namespace tkm {
namespace {

namespace fs = std::filesystem;

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool still_unreadable(const Result<std::string>& text) {
  return text ? !AutosaveData::from_json(std::string_view(*text)) : is_unreadable_content(text.kind());
}

}  // namespace

Result<fs::path> get_autosave_path(const AppPaths& paths) { return app_config_file(paths, "autosave.json"); }

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  long long nanos = (since_epoch - seconds).count();
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char buffer[80];
  std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text(buffer, length);
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
    text += fraction;
  }
  return text + "+00:00";
}

namespace autosave {

Result<bool> has_autosave(const AppPaths& paths) {
  auto path = get_autosave_path(paths);
  if (!path) return failure(std::move(path).error());
  return has_metadata(*path);
}

Result<std::optional<AutosaveData>> load_autosave(const AppPaths& paths) {
  auto path = get_autosave_path(paths);
  if (!path) return failure(std::move(path).error());
  // Held while the file is judged and, when unreadable, set aside: no autosave lands in between.
  SaveLock held(*path);
  for (int judgement = 1;; ++judgement) {
    if (!has_metadata(*path)) return std::optional<AutosaveData>();
    auto text = read_text_file(*path, ReadFrom::regular_only, kMaxTextFileBytes);
    if (!text && text.kind() == ErrorKind::not_found) return std::optional<AutosaveData>();  // removed meanwhile
    // An autosave whose content cannot be read is set aside, so that it neither fails every
    // later start nor is overwritten by the next autosave. A read that failed for another reason
    // leaves it; this session's autosaves then go over it, as they do over one that could not be
    // set aside: the running session's work comes first.
    if (!text && !is_unreadable_content(text.kind())) return failure("Failed to read autosave: " + text.error());
    std::string cause;
    if (text) {
      auto data = AutosaveData::from_json(std::string_view(*text));
      if (data) return std::optional<AutosaveData>(std::move(*data));
      cause = "Failed to parse autosave: " + data.error();
    } else {
      cause = "Failed to read autosave: " + text.error();
    }
    SetAside aside = set_aside_unreadable(held, std::move(cause), still_unreadable, std::chrono::system_clock::now());
    if (aside.changed && judgement < kSetAsideJudgements) continue;
    return std::move(aside.answer);
  }
}

Result<void> save_autosave(const AppPaths& paths, Playlist playlist, std::optional<std::string> original_path) {
  auto path = get_autosave_path(paths);
  if (!path) return failure(std::move(path).error());
  AutosaveData data{std::move(playlist), std::move(original_path), rfc3339_utc(std::chrono::system_clock::now())};
  if (auto written = write_file_replacing(*path, to_json_pretty(data)); !written) {
    return failure("Failed to write autosave: " + written.error());
  }
  return {};
}

Result<void> delete_autosave(const AppPaths& paths) {
  auto path = get_autosave_path(paths);
  if (!path) return failure(std::move(path).error());
  if (!has_metadata(*path)) return {};
  if (::unlink(path->c_str()) != 0) return failure("Failed to delete autosave: " + os_error_text(errno));
  return {};
}

}  // namespace autosave
}  // namespace tkm

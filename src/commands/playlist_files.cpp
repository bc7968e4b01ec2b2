/*
 * Loads, saves and identifies playlist files, with each failure handed back as a Result. The
 * loading functions share read_playlist_text, then parse with Playlist::from_json. Saving and
 * playlist_file_version both build their text through version_text, so a caller can compare the
 * two to learn whether the file has changed since its save.
 */
#include "commands/playlist_files.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "json/read.hpp"
#include "models/validation.hpp"

namespace tkm::playlist {
namespace {

// A path with NUL would be cut short by the system: it names no file that can be opened.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Regular files only, of at most kMaxTextFileBytes: a FIFO, a device or /proc would hold the
// worker, or fill the memory, instead of answering.
Result<std::string> read_playlist_text(std::string_view path) {
  if (has_nul(path)) return failure(os_error_text(ENOENT));
  return read_text_file(std::filesystem::path(std::string(path)), ReadFrom::regular_only, kMaxTextFileBytes);
}

}  // namespace

Result<Playlist> load_playlist(std::string_view path) {
  auto text = read_playlist_text(path);
  if (!text) return failure(std::move(text).error());
  return Playlist::from_json(std::string_view(*text));
}

// "device:inode:length:seconds.nanoseconds": compared whole, never read apart.
std::string version_text(const FileVersion& version) {
  char nanoseconds[16];
  // Padding to nine digits keeps the fraction true: 5000000 nanoseconds gives "005000000", where a
  // bare "5000000" would read as half a second. The buffer has room for the digits and the closing
  // NUL.
  std::snprintf(nanoseconds, sizeof nanoseconds, "%09lld", static_cast<long long>(version.modified_nanoseconds));
  return std::to_string(version.device) + ":" + std::to_string(version.inode) + ":" + std::to_string(version.size) +
         ":" + std::to_string(version.modified_seconds) + "." + nanoseconds;
}

Result<std::string> save_playlist(const Playlist& playlist, std::string_view path) {
  if (has_nul(path)) return failure(os_error_text(ENOENT));
  auto written = write_file_replacing(std::filesystem::path(std::string(path)), to_json_pretty(playlist));
  if (!written) return std::move(written).failure();
  // The version comes from the write itself; a second lookup by path could pick up a change made
  // by someone else in between.
  return version_text(*written);
}

Result<std::optional<std::string>> playlist_file_version(std::string_view path) {
  // Such a path counts as no file here, an empty answer and not the failure that loading or saving
  // gives.
  if (has_nul(path)) return std::optional<std::string>();
  auto version = version_of_file(std::filesystem::path(std::string(path)));
  if (!version) return std::move(version).failure();
  if (!*version) return std::optional<std::string>();
  return std::optional<std::string>(version_text(**version));
}

// An entry that cannot be read or parsed is skipped without an error, so the answer may be shorter
// than `paths`; repeated paths stay repeated.
std::vector<std::pair<std::string, std::string>> list_recent_playlists(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& path : paths) {
    auto text = read_playlist_text(path);
    if (!text) continue;
    auto playlist = Playlist::from_json(std::string_view(*text));
    if (!playlist) continue;
    entries.emplace_back(path, std::move(playlist->name));
  }
  return entries;
}

Result<LoadPlaylistResult> load_playlist_validated(std::string_view path) {
  auto text = read_playlist_text(path);
  if (!text) return failure("Cannot read file: " + text.error());
  auto playlist = Playlist::from_json(std::string_view(*text));
  if (!playlist) return failure("Invalid JSON format: " + playlist.error());
  // Validation must run before the playlist is moved into the answer. Its findings travel beside
  // the playlist and do not turn the load into a failure.
  ValidationResult validation = validate_playlist(*playlist);
  return LoadPlaylistResult{std::move(*playlist), std::move(validation)};
}

}  // namespace tkm::playlist

// autosave.json, the last automatic save of the playlist being edited, in the per-user
// configuration directory: its path and the four operations on it. Every path lookup creates
// the directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "models/playlist.hpp"
#include "models/stored.hpp"

namespace tkm {

Result<std::filesystem::path> get_autosave_path(const AppPaths& paths);

// "2025-03-09T21:07:05.042+00:00": fraction only when not zero, 3, 6 or 9 digits.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

namespace autosave {

Result<bool> has_autosave(const AppPaths& paths);
// Nothing when there is no autosave (no metadata for the path). One whose content cannot be
// read (not UTF-8, not an AutosaveData, no regular file) fails, and a regular file is set aside
// first as "autosave.json.unreadable-YYYYMMDD-HHMMSS" (the target of a symbolic link, not the
// link; only when it still cannot be read, read again: see set_aside_unreadable): the error
// text ends with where it was kept, and the next start finds no autosave; a folder, FIFO or
// device is never moved, and the text ends with why it was left. A read that
// fails for another reason (no permission, an I/O error) fails and leaves the file, which the
// next save_autosave replaces.
Result<std::optional<AutosaveData>> load_autosave(const AppPaths& paths);
// Replaces autosave.json whole (a failed write leaves the previous autosave).
Result<void> save_autosave(const AppPaths& paths, Playlist playlist, std::optional<std::string> original_path);
// Removing an absent autosave succeeds.
Result<void> delete_autosave(const AppPaths& paths);

}  // namespace autosave
}  // namespace tkm

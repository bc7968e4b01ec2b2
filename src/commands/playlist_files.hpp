// Playlist files at paths the user chose: read, validated read, crash-safe write, and the
// names of the recent playlists. Regular files only, read up to kMaxTextFileBytes; a FIFO or a
// device is refused at once. Blocking; run on a worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "models/playlist.hpp"
#include "models/stored.hpp"

namespace tkm::playlist {

Result<Playlist> load_playlist(std::string_view path);
// Answers the version of the file written: a text that playlist_file_version gives again for as
// long as the file stays as this save left it, and never for another file or another content.
Result<std::string> save_playlist(const Playlist& playlist, std::string_view path);
// The version of the regular file at `path` as it stands (see save_playlist), or none where
// there is no regular file; a file that cannot be looked at fails with the system's text.
Result<std::optional<std::string>> playlist_file_version(std::string_view path);
// (path, playlist name) for every path that names a readable regular playlist file, in order.
std::vector<std::pair<std::string, std::string>> list_recent_playlists(const std::vector<std::string>& paths);
Result<LoadPlaylistResult> load_playlist_validated(std::string_view path);


}  // namespace tkm::playlist

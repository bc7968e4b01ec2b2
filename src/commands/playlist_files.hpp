// Playlist files at paths the user chose: read, validated read, crash-safe write, and the
// names of the recent playlists. Regular files only, read up to kMaxTextFileBytes; a FIFO or a
// device is refused at once. Blocking; run on a worker.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "models/playlist.hpp"
#include "models/stored.hpp"

namespace tkm::playlist {

Result<Playlist> load_playlist(std::string_view path);
Result<void> save_playlist(const Playlist& playlist, std::string_view path);
// (path, playlist name) for every path that names a readable regular playlist file, in order.
std::vector<std::pair<std::string, std::string>> list_recent_playlists(const std::vector<std::string>& paths);
Result<LoadPlaylistResult> load_playlist_validated(std::string_view path);


}  // namespace tkm::playlist

// The command bodies, one function per command, named as the command. Each takes the shared
// state and then its data parameters; the table (command_table.hpp) names their JSON keys.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "commands/dispatcher.hpp"
#include "json/value.hpp"
#include "models/config.hpp"
#include "models/overlay.hpp"
#include "models/playlist.hpp"
#include "models/server_status.hpp"
#include "models/stored.hpp"
#include "models/validation.hpp"

namespace tkm::commands {

using Text = std::string;
using OptionalText = std::optional<std::string>;

Result<void> log_info(const SharedState& s, Text category, Text message, OptionalText details);
Result<void> log_warning(const SharedState& s, Text category, Text message, OptionalText details);
Result<void> log_error(const SharedState& s, Text category, Text message, OptionalText details);
Result<void> log_action(const SharedState& s, Text category, Text action, OptionalText details);
Text get_log_path(const SharedState& s);
WsServerStatus get_ws_status(const SharedState& s);
void broadcast_overlay_config(const SharedState& s, json::Value payload);

Result<Config> load_config(const SharedState& s);
Result<void> save_config(const SharedState& s, Config config);

Result<Playlist> load_playlist(const SharedState& s, Text path);
Result<LoadPlaylistResult> load_playlist_validated(const SharedState& s, Text path);
// The version of the file written (see playlist::save_playlist).
Result<Text> save_playlist(const SharedState& s, Playlist playlist, Text path);
// The version of the playlist file at `path` as it stands, null where there is none: a save
// that answered this same text left the file as it is.
Result<OptionalText> playlist_file_version(const SharedState& s, Text path);
// [path, playlist name] of each readable playlist among `paths`, in order.
std::vector<std::pair<Text, Text>> list_recent_playlists(const SharedState& s, std::vector<Text> paths);
Result<ValidationResult> validate_playlist_json(const SharedState& s, Text json);

Result<bool> has_autosave(const SharedState& s);
// null when there is no autosave.
Result<std::optional<AutosaveData>> load_autosave(const SharedState& s);
Result<void> save_autosave(const SharedState& s, Playlist playlist, OptionalText original_path);
Result<void> delete_autosave(const SharedState& s);

void broadcast_playing_update(const SharedState& s, std::vector<PlayingTrack> tracks);
void broadcast_deck_candidates(const SharedState& s, DeckCandidates candidates);
void broadcast_decks_config(const SharedState& s, std::vector<DeckInfo> decks);
void broadcast_recording_status(const SharedState& s, bool is_recording);
void broadcast_save_result(const SharedState& s, bool success, OptionalText message);

Result<std::vector<CustomFont>> list_fonts(const SharedState& s);
Result<CustomFont> import_font(const SharedState& s, Text source_path);
Result<void> delete_font(const SharedState& s, Text filename);
// The font file as a data URL: "data:" MIME type ";base64," and its Base64 text.
Result<Text> get_font_base64(const SharedState& s, Text filename);
Result<Text> get_fonts_path(const SharedState& s);

// A JPEG data URL of the picture shrunk into the thumbnail box.
Result<Text> process_image(const SharedState& s, Text image_data);
// A picture file chosen for a track, its bytes as the call's body: squared off into the JPEG the
// track stores, or refused (image/chosen_picture.hpp).
ChosenPicture picture_from_file(const SharedState& s, FileBytes file);

}  // namespace tkm::commands

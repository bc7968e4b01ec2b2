/*
 * Connects the commands to the modules that do the work: a body picks what its module needs from
 * the shared state, such as the paths, the log or the broadcaster, and hands the arguments on.
 * Data parameters are taken by value because run_row moves them in from its own tuple, so a body
 * owns them until it returns. Failures come back as Result values, which run_row turns into error
 * replies. The log, ws_state and broadcaster members are dereferenced unchecked, so they must be
 * set before a command that uses them runs.
 */
#include "commands/command_bodies.hpp"

#include <span>
#include <string_view>

#include "commands/config.hpp"
#include "commands/fonts.hpp"
#include "image/chosen_picture.hpp"
#include "image/process_image.hpp"
#include "commands/playlist_files.hpp"
#include "services/autosave/autosave.hpp"
#include "services/logging/log_session.hpp"
#include "services/websocket/broadcaster.hpp"

namespace tkm::commands {
namespace {

// Shared by the four log commands, which differ in the level text they pass. A failed write comes
// back to the caller as the command's error.
Result<void> log_entry(const SharedState& s, std::string_view level, const Text& category, const Text& message,
                       const OptionalText& details) {
  // The view borrows from `details`, a parameter of the calling command, so it holds until that
  // command returns. Absent details stay distinct from an empty text.
  std::optional<std::string_view> details_view;
  if (details) details_view = *details;
  return s.log->log(level, category, message, details_view);
}

}  // namespace

Result<void> log_info(const SharedState& s, Text category, Text message, OptionalText details) {
  return log_entry(s, "INFO", category, message, details);
}
Result<void> log_warning(const SharedState& s, Text category, Text message, OptionalText details) {
  return log_entry(s, "WARN", category, message, details);
}
Result<void> log_error(const SharedState& s, Text category, Text message, OptionalText details) {
  return log_entry(s, "ERROR", category, message, details);
}
Result<void> log_action(const SharedState& s, Text category, Text action, OptionalText details) {
  return log_entry(s, "ACTION", category, action, details);
}

Text get_log_path(const SharedState& s) { return s.log->get_log_path(); }

WsServerStatus get_ws_status(const SharedState& s) {
  const WsState& ws = *s.ws_state;
  // Three separate loads: the values need not form one snapshot.
  return {ws.ready.load(), ws.port.load(), ws.connected_clients.load()};
}

// Like the other broadcast commands it returns nothing, so its reply is null and tells the caller
// nothing about delivery.
void broadcast_overlay_config(const SharedState& s, json::Value payload) {
  s.broadcaster->broadcast_config_update(std::move(payload));
}

// The config:: qualifier is needed here: a plain load_config would find this function's own name
// first. The same goes for the playlist, autosave and font calls below.
Result<Config> load_config(const SharedState& s) { return config::load_config(s.paths); }
Result<void> save_config(const SharedState& s, Config config) { return config::save_config(s.paths, config); }

// The state goes unused, as the path comes from the caller, but run_row passes it to every body,
// so the parameter has to stay.
Result<Playlist> load_playlist(const SharedState&, Text path) { return playlist::load_playlist(path); }
Result<LoadPlaylistResult> load_playlist_validated(const SharedState&, Text path) {
  return playlist::load_playlist_validated(path);
}
Result<Text> save_playlist(const SharedState&, Playlist playlist, Text path) {
  return playlist::save_playlist(playlist, path);
}
Result<OptionalText> playlist_file_version(const SharedState&, Text path) { return playlist::playlist_file_version(path); }
std::vector<std::pair<Text, Text>> list_recent_playlists(const SharedState&, std::vector<Text> paths) {
  return playlist::list_recent_playlists(paths);
}
// Two kinds of outcome: text that cannot be read as a playlist fails the command, while a playlist
// that was read is answered with what validate_playlist returns.
Result<ValidationResult> validate_playlist_json(const SharedState&, Text json) {
  auto playlist = Playlist::from_json(std::string_view(json));
  // Builds a new failure from the text alone, so its kind becomes `other`.
  if (!playlist) return failure("Invalid JSON format: " + playlist.error());
  return validate_playlist(*playlist);
}

Result<bool> has_autosave(const SharedState& s) { return autosave::has_autosave(s.paths); }
Result<std::optional<AutosaveData>> load_autosave(const SharedState& s) { return autosave::load_autosave(s.paths); }
// Both arguments are moved on, since nothing here reads them afterwards.
Result<void> save_autosave(const SharedState& s, Playlist playlist, OptionalText original_path) {
  return autosave::save_autosave(s.paths, std::move(playlist), std::move(original_path));
}
Result<void> delete_autosave(const SharedState& s) { return autosave::delete_autosave(s.paths); }

void broadcast_playing_update(const SharedState& s, std::vector<PlayingTrack> tracks) {
  s.broadcaster->broadcast_playing(std::move(tracks));
}
void broadcast_deck_candidates(const SharedState& s, DeckCandidates candidates) {
  s.broadcaster->broadcast_deck_candidates(std::move(candidates));
}
void broadcast_decks_config(const SharedState& s, std::vector<DeckInfo> decks) {
  s.broadcaster->broadcast_decks_config(std::move(decks));
}
void broadcast_recording_status(const SharedState& s, bool is_recording) {
  s.broadcaster->broadcast_recording_status(is_recording);
}
void broadcast_save_result(const SharedState& s, bool success, OptionalText message) {
  s.broadcaster->broadcast_save_result(success, std::move(message));
}

Result<std::vector<CustomFont>> list_fonts(const SharedState& s) { return fonts::list_fonts(s.paths); }
Result<CustomFont> import_font(const SharedState& s, Text source_path) {
  return fonts::import_font(s.paths, source_path);
}
Result<void> delete_font(const SharedState& s, Text filename) { return fonts::delete_font(s.paths, filename); }
Result<Text> get_font_base64(const SharedState& s, Text filename) { return fonts::get_font_base64(s.paths, filename); }
Result<Text> get_fonts_path(const SharedState& s) { return fonts::get_fonts_path(s.paths); }

Result<Text> process_image(const SharedState&, Text image_data) { return tkm::process_image(image_data); }

// A refusal is part of a successful answer, not a failed Result: to_reply would keep just the
// error text, and the caller would lose the too-large flag.
ChosenPicture picture_from_file(const SharedState&, FileBytes file) {
  // The span owns nothing; it views `file`, which lives until the function returns.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size());
  auto squared = square_chosen_picture(bytes);
  if (squared) return {std::move(*squared), std::nullopt, false};
  // Read before the next line moves the error text out, so `squared` is not consulted after the
  // move.
  const bool too_large = squared.kind() == ErrorKind::too_large;
  return {std::nullopt, std::move(squared).error(), too_large};
}

}  // namespace tkm::commands

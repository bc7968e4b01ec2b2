// The command table: one row per command (name, where it runs, its body, its parameters' keys).
// Adding a command is adding its body (command_bodies.hpp) and one row here.
//
// The rows are one constexpr tuple, so the whole table can be walked at compile time:
//
//   for_each_command([](const auto& row) {
//     using Row = std::remove_cvref_t<decltype(row)>;
//     row.name; row.keys;          // the command name, its parameters' JSON keys
//     typename Row::params;        // std::tuple of the parameters' C++ types, in key order
//     typename Row::answer;        // the answered C++ type (void: null)
//   });
//
// The dispatcher looks rows up by name through command_index() (command_table.cpp).
#pragma once

#include <string_view>
#include <tuple>

#include "commands/command_bodies.hpp"
#include "commands/command_row.hpp"

namespace tkm {

namespace command_rows_detail {
using enum RunsOn;
using enum Lane;
namespace c = commands;

inline constexpr auto rows = std::tuple{
    command("log_info", ui_thread, pool, &c::log_info, "category", "message", "details"),
    command("log_warning", ui_thread, pool, &c::log_warning, "category", "message", "details"),
    command("log_error", ui_thread, pool, &c::log_error, "category", "message", "details"),
    command("log_action", ui_thread, pool, &c::log_action, "category", "action", "details"),
    command("get_log_path", ui_thread, pool, &c::get_log_path),
    command("get_ws_status", ui_thread, pool, &c::get_ws_status),
    command("broadcast_overlay_config", worker, overlay, &c::broadcast_overlay_config, "payload"),
    command("load_config", worker, config, &c::load_config),
    command("save_config", worker, config, &c::save_config, "config"),
    command("load_playlist", worker, files, &c::load_playlist, "path"),
    command("load_playlist_validated", worker, files, &c::load_playlist_validated, "path"),
    command("save_playlist", worker, saves, &c::save_playlist, "playlist", "path"),
    command("playlist_file_version", worker, files, &c::playlist_file_version, "path"),
    command("list_recent_playlists", worker, files, &c::list_recent_playlists, "paths"),
    command("validate_playlist_json", worker, pool, &c::validate_playlist_json, "json"),
    command("has_autosave", worker, autosave, &c::has_autosave),
    command("load_autosave", worker, autosave, &c::load_autosave),
    command("save_autosave", worker, autosave, &c::save_autosave, "playlist", "originalPath"),
    command("delete_autosave", worker, autosave, &c::delete_autosave),
    command("broadcast_playing_update", worker, overlay, &c::broadcast_playing_update, "tracks"),
    command("broadcast_deck_candidates", worker, overlay, &c::broadcast_deck_candidates, "candidates"),
    command("broadcast_decks_config", worker, overlay, &c::broadcast_decks_config, "decks"),
    command("broadcast_recording_status", worker, overlay, &c::broadcast_recording_status, "isRecording"),
    command("broadcast_save_result", worker, overlay, &c::broadcast_save_result, "success", "message"),
    command("list_fonts", worker, files, &c::list_fonts),
    command("import_font", worker, saves, &c::import_font, "sourcePath"),
    command("delete_font", worker, saves, &c::delete_font, "filename"),
    command("get_font_base64", worker, files, &c::get_font_base64, "filename"),
    command("get_fonts_path", worker, files, &c::get_fonts_path),
    command("process_image", worker, pictures, &c::process_image, "imageData"),
    command("picture_from_file", worker, pictures, &c::picture_from_file, "file"),
};
}  // namespace command_rows_detail

inline constexpr const auto& command_rows = command_rows_detail::rows;
inline constexpr std::size_t command_count = std::tuple_size_v<std::remove_cvref_t<decltype(command_rows)>>;

template <class Visitor>
constexpr void for_each_command(Visitor&& visit) {
  std::apply([&](const auto&... row) { (visit(row), ...); }, command_rows);
}

// A row as the dispatcher sees it: found by name, run without knowing its types.
struct Command {
  std::string_view name;
  RunsOn runs_on;
  Lane lane;
  CommandReply (*run)(const CallArgs& args, const SharedState& state);
};

// The row of exactly this name (byte for byte), or nullptr.
const Command* find_command(std::string_view name);

// Reads the parameters and runs the body; every failure, thrown ones included, becomes the
// reply's error text.
CommandReply run_command(const Command& command, const CallArgs& args, const SharedState& state);

}  // namespace tkm

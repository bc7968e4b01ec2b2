#include "commands/command_table.hpp"

#include <exception>

#include "commands/config.hpp"
#include "commands/fonts.hpp"
#include "commands/image/process_image.hpp"
#include "commands/playlist_files.hpp"
#include "json/read.hpp"
#include "models/models.hpp"
#include "services/autosave/autosave.hpp"
#include "services/logging/log_session.hpp"
#include "services/websocket/broadcaster.hpp"

namespace tkm {
namespace {

// ---- parameter readers ----

template <class T>
Result<std::any> read_as(const json::Value& value) {
  auto read = json::read<T>(value);
  if (!read) return failure(std::move(read).error());
  return std::any(std::move(*read));
}

Param text(std::string_view key) { return {key, false, &read_as<std::string>}; }
Param optional_text(std::string_view key) { return {key, true, &read_as<std::optional<std::string>>}; }
Param boolean(std::string_view key) { return {key, false, &read_as<bool>}; }
Param any_value(std::string_view key) { return {key, false, &read_as<json::Value>}; }
template <class T>
Param value_of(std::string_view key) {
  return {key, false, &read_as<T>};
}

// ---- answers ----

CommandReply answer(std::string json_text) { return {true, std::move(json_text)}; }
CommandReply answer_null() { return {true, "null"}; }
CommandReply reject(std::string text) { return {false, std::move(text)}; }

CommandReply answer_null_or(Result<void> result) {
  return result ? answer_null() : reject(std::move(result).error());
}

template <class T>
CommandReply answer_record_or(Result<T> result) {
  return result ? answer(to_json(*result)) : reject(std::move(result).error());
}

CommandReply answer_text_or(Result<std::string> result) {
  return result ? answer(json::write(*result)) : reject(std::move(result).error());
}

// ---- bodies ----

CommandReply log_entry(const SharedState& state, std::string_view level, Params& p) {
  std::optional<std::string_view> details;
  if (auto& text = p.optional_text(2)) details = *text;
  return answer_null_or(state.log->log(level, p.text(0), p.text(1), details));
}

CommandReply get_ws_status(Params&, const SharedState& state) {
  const WsState& ws = *state.ws_state;
  // Three separate loads: the values need not form one snapshot.
  WsServerStatus status{ws.ready.load(), ws.port.load(), ws.connected_clients.load()};
  return answer(to_json(status));
}

CommandReply load_autosave(Params&, const SharedState& state) {
  auto loaded = autosave::load_autosave(state.paths);
  if (!loaded) return reject(std::move(loaded).error());
  return *loaded ? answer(to_json(**loaded)) : answer_null();
}

CommandReply validate_playlist_json(Params& p, const SharedState&) {
  auto playlist = Playlist::from_json(std::string_view(p.text(0)));
  if (!playlist) return reject("Invalid JSON format: " + playlist.error());
  return answer(to_json(validate_playlist(*playlist)));
}

CommandReply list_fonts(Params&, const SharedState& state) {
  auto fonts = fonts::list_fonts(state.paths);
  if (!fonts) return reject(std::move(fonts).error());
  return answer(to_json(*fonts));
}

}  // namespace

const std::vector<Command>& command_table() {
  using enum RunsOn;
  static const std::vector<Command> table = {
      {"log_info", ui_thread, Lane::none, {text("category"), text("message"), optional_text("details")},
       [](Params& p, const SharedState& s) { return log_entry(s, "INFO", p); }},
      {"log_warning", ui_thread, Lane::none, {text("category"), text("message"), optional_text("details")},
       [](Params& p, const SharedState& s) { return log_entry(s, "WARN", p); }},
      {"log_error", ui_thread, Lane::none, {text("category"), text("message"), optional_text("details")},
       [](Params& p, const SharedState& s) { return log_entry(s, "ERROR", p); }},
      {"log_action", ui_thread, Lane::none, {text("category"), text("action"), optional_text("details")},
       [](Params& p, const SharedState& s) { return log_entry(s, "ACTION", p); }},
      {"get_log_path", ui_thread, Lane::none, {},
       [](Params&, const SharedState& s) { return answer(json::write(s.log->get_log_path())); }},
      {"get_ws_status", ui_thread, Lane::none, {}, &get_ws_status},
      {"broadcast_overlay_config", ui_thread, Lane::none, {any_value("payload")},
       [](Params& p, const SharedState& s) {
         s.broadcaster->broadcast_config_update(std::move(p.get<json::Value>(0)));
         return answer_null();
       }},
      {"load_config", worker, Lane::config, {},
       [](Params&, const SharedState& s) { return answer_record_or(config::load_config(s.paths)); }},
      {"save_config", worker, Lane::config, {value_of<Config>("config")},
       [](Params& p, const SharedState& s) { return answer_null_or(config::save_config(s.paths, p.get<Config>(0))); }},
      {"load_playlist", worker, Lane::none, {text("path")},
       [](Params& p, const SharedState&) { return answer_record_or(playlist::load_playlist_sync(p.text(0))); }},
      {"load_playlist_validated", worker, Lane::none, {text("path")},
       [](Params& p, const SharedState&) {
         return answer_record_or(playlist::load_playlist_validated_sync(p.text(0)));
       }},
      {"save_playlist", worker, Lane::none, {value_of<Playlist>("playlist"), text("path")},
       [](Params& p, const SharedState&) {
         return answer_null_or(playlist::save_playlist_sync(p.get<Playlist>(0), p.text(1)));
       }},
      {"list_recent_playlists", worker, Lane::none, {value_of<std::vector<std::string>>("paths")},
       [](Params& p, const SharedState&) {
         auto entries = playlist::list_recent_playlists_sync(p.get<std::vector<std::string>>(0));
         return answer(playlist::recent_playlists_json(entries));
       }},
      {"validate_playlist_json", worker, Lane::none, {text("json")}, &validate_playlist_json},
      {"has_autosave", worker, Lane::autosave, {},
       [](Params&, const SharedState& s) {
         auto has = autosave::has_autosave(s.paths);
         return has ? answer(*has ? "true" : "false") : reject(std::move(has).error());
       }},
      {"load_autosave", worker, Lane::autosave, {}, &load_autosave},
      {"save_autosave", worker, Lane::autosave, {value_of<Playlist>("playlist"), optional_text("originalPath")},
       [](Params& p, const SharedState& s) {
         return answer_null_or(
             autosave::save_autosave(s.paths, std::move(p.get<Playlist>(0)), std::move(p.optional_text(1))));
       }},
      {"delete_autosave", worker, Lane::autosave, {},
       [](Params&, const SharedState& s) { return answer_null_or(autosave::delete_autosave(s.paths)); }},
      {"broadcast_playing_update", worker, Lane::none, {value_of<std::vector<PlayingTrack>>("tracks")},
       [](Params& p, const SharedState& s) {
         s.broadcaster->broadcast_playing(std::move(p.get<std::vector<PlayingTrack>>(0)));
         return answer_null();
       }},
      {"broadcast_deck_candidates", worker, Lane::none, {value_of<DeckCandidates>("candidates")},
       [](Params& p, const SharedState& s) {
         s.broadcaster->broadcast_deck_candidates(std::move(p.get<DeckCandidates>(0)));
         return answer_null();
       }},
      {"broadcast_decks_config", worker, Lane::none, {value_of<std::vector<DeckInfo>>("decks")},
       [](Params& p, const SharedState& s) {
         s.broadcaster->broadcast_decks_config(std::move(p.get<std::vector<DeckInfo>>(0)));
         return answer_null();
       }},
      {"broadcast_recording_status", worker, Lane::none, {boolean("isRecording")},
       [](Params& p, const SharedState& s) {
         s.broadcaster->broadcast_recording_status(p.get<bool>(0));
         return answer_null();
       }},
      {"broadcast_save_result", worker, Lane::none, {boolean("success"), optional_text("message")},
       [](Params& p, const SharedState& s) {
         s.broadcaster->broadcast_save_result(p.get<bool>(0), std::move(p.optional_text(1)));
         return answer_null();
       }},
      {"list_fonts", worker, Lane::none, {}, &list_fonts},
      {"import_font", worker, Lane::none, {text("sourcePath")},
       [](Params& p, const SharedState& s) { return answer_record_or(fonts::import_font(s.paths, p.text(0))); }},
      {"delete_font", worker, Lane::none, {text("filename")},
       [](Params& p, const SharedState& s) { return answer_null_or(fonts::delete_font(s.paths, p.text(0))); }},
      {"get_font_base64", worker, Lane::none, {text("filename")},
       [](Params& p, const SharedState& s) { return answer_text_or(fonts::get_font_base64(s.paths, p.text(0))); }},
      {"get_fonts_path", worker, Lane::none, {},
       [](Params&, const SharedState& s) { return answer_text_or(fonts::get_fonts_path(s.paths)); }},
      {"process_image", worker, Lane::none, {text("imageData")},
       [](Params& p, const SharedState&) { return answer_text_or(process_image(p.text(0))); }},
  };
  return table;
}

const Command* find_command(std::string_view name) {
  for (const auto& command : command_table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

CommandReply read_and_run(const Command& command, const CallArgs& args, const SharedState& state) {
  std::vector<std::any> values;
  values.reserve(command.params.size());
  if (!command.params.empty()) {
    json::Value object;
    if (!args.raw_bytes && !args.body.empty()) {
      // A body that is not JSON or not an object has no keys: its parameters are missing.
      if (auto parsed = json::Value::parse(args.body)) object = std::move(*parsed);
    }
    for (const Param& param : command.params) {
      if (args.raw_bytes) {
        return reject(invalid_args(param.key, command.name,
                                   "command " + std::string(command.name) + " expected a value for key " +
                                       std::string(param.key) + " but the IPC call used a bytes payload"));
      }
      const json::Value* value = object.find(param.key);
      if (value == nullptr) {
        if (param.may_be_absent) {
          values.emplace_back(std::optional<std::string>());
          continue;
        }
        return reject(invalid_args(param.key, command.name,
                                   "command " + std::string(command.name) + " missing required key " +
                                       std::string(param.key)));
      }
      auto read = param.read(*value);
      if (!read) return reject(invalid_args(param.key, command.name, read.error()));
      values.push_back(std::move(*read));
    }
  }
  Params params(std::move(values));
  return command.body(params, state);
}

}  // namespace

CommandReply run_command(const Command& command, const CallArgs& args, const SharedState& state) {
  try {
    return read_and_run(command, args, state);
  } catch (const std::exception& error) {
    // Every call is answered, even when reading or running runs out of memory.
    return reject(error.what());
  }
}

}  // namespace tkm

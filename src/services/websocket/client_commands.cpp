/*
 * Translates between the overlay's JSON messages and the application's events, without keeping
 * state. read_client_command parses a frame, picks the console line, event name and payload by the
 * kind of message, and adds the tag last. The remaining functions go the other way and build JSON
 * for a refused command and for the server's own events.
 */
#include "services/websocket/client_commands.hpp"

#include <type_traits>
#include <variant>

#include "models/server_status.hpp"
#include "models/ws_message.hpp"

namespace tkm::overlay {
namespace {

namespace events = interface_events;

ClientCommand deck_command(std::string_view line, InterfaceEvent<DeckIdEvent> event, const std::string& deck_id) {
  // The tag stays empty here and is filled in by read_client_command. The event's type parameter
  // ties it to the DeckIdEvent payload built from the same id: "deck-2" ends the console line and
  // is the payload's deck_id.
  return {{}, std::string(line) + deck_id, std::string(event.name), to_json(DeckIdEvent{deck_id})};
}

ClientCommand fieldless(std::string_view line, InterfaceEvent<void> event) {
  // For commands that carry no data: the void event type goes with the fixed empty payload.
  return {{}, std::string(line), std::string(event.name), std::string(empty_event_payload)};
}

}  // namespace

std::optional<ClientCommand> read_client_command(std::string_view text) {
  auto message = WsMessage::from_json(text);
  if (!message) return std::nullopt;
  auto command = std::visit(
      [](const auto& payload) -> std::optional<ClientCommand> {
        using T = std::decay_t<decltype(payload)>;
        // The branches must be if constexpr: the lambda is compiled once per kind, and
        // payload.deck_id or payload.track_id exists only in some. A client kind added without a
        // branch here lands in the last else and is ignored.
        if constexpr (std::is_same_v<T, WsMessage::ToggleDeck>) {
          return deck_command("[WS] Toggle deck: ", events::toggle_deck, payload.deck_id);
        } else if constexpr (std::is_same_v<T, WsMessage::GetDeckCandidates>) {
          return deck_command("[WS] Get deck candidates: ", events::get_deck_candidates, payload.deck_id);
        } else if constexpr (std::is_same_v<T, WsMessage::PlayTrack>) {
          return ClientCommand{{}, "[WS] Play track: " + payload.track_id, std::string(events::play_track.name),
                               to_json(PlayTrackEvent{payload.track_id})};
        } else if constexpr (std::is_same_v<T, WsMessage::StopDeck>) {
          return deck_command("[WS] Stop deck: ", events::stop_deck, payload.deck_id);
        } else if constexpr (std::is_same_v<T, WsMessage::GetDecksConfig>) {
          return fieldless("[WS] Get decks config", events::get_decks_config);
        } else if constexpr (std::is_same_v<T, WsMessage::ResetSession>) {
          return fieldless("[WS] Reset session", events::reset_session);
        } else if constexpr (std::is_same_v<T, WsMessage::StartRecording>) {
          return fieldless("[WS] Start recording", events::start_recording);
        } else if constexpr (std::is_same_v<T, WsMessage::StopRecording>) {
          return fieldless("[WS] Stop recording", events::stop_recording);
        } else if constexpr (std::is_same_v<T, WsMessage::SavePlaylist>) {
          return fieldless("[WS] Save playlist", events::save_playlist);
        } else {
          return std::nullopt;  // the server's own kinds are read and ignored
        }
      },
      message->payload);
  // Set once for all kinds from the parsed message, so the branches need not repeat it; an ignored
  // kind has no command to tag.
  if (command) command->tag = message->tag();
  return command;
}

std::string command_refused_message(std::string_view tag, std::string_view reason) {
  // The tag goes back as the command field, telling the client which of its requests was refused.
  return to_json(WsMessage{WsMessage::CommandRefused{std::string(tag), std::string(reason)}});
}

std::string server_status_payload(std::uint16_t port) {
  return to_json(WsStatusEvent{0, port});  // always 0 clients: sent before the first accept
}

std::string client_count_payload(std::uint32_t count) { return to_json(WsClientEvent{count}); }

}  // namespace tkm::overlay

#pragma once
// The overlay server's status record and the payload records of the "ws:" interface events.
// All are written compact with snake_case keys; none is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/fields.hpp"

namespace tkm {

// Answer of get_ws_status.
struct WsServerStatus {
  bool ready = false;
  std::uint16_t port = 9876;
  std::uint64_t connected_clients = 0;
  friend bool operator==(const WsServerStatus&, const WsServerStatus&) = default;
  static constexpr std::string_view json_name = "struct WsServerStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::required("ready", &WsServerStatus::ready), json::required("port", &WsServerStatus::port),
                      json::required("connected_clients", &WsServerStatus::connected_clients)};
  }
};

// "ws:server-status"
struct WsStatusEvent {
  std::uint64_t connected_clients = 0;
  std::uint16_t port = 0;
  friend bool operator==(const WsStatusEvent&, const WsStatusEvent&) = default;
  static constexpr std::string_view json_name = "struct WsStatusEvent";
  static constexpr auto json_fields() {
    return std::tuple{json::required("connected_clients", &WsStatusEvent::connected_clients),
                      json::required("port", &WsStatusEvent::port)};
  }
};

// "ws:client-connected", "ws:client-disconnected"
struct WsClientEvent {
  std::uint64_t client_count = 0;
  friend bool operator==(const WsClientEvent&, const WsClientEvent&) = default;
  static constexpr std::string_view json_name = "struct WsClientEvent";
  static constexpr auto json_fields() { return std::tuple{json::required("client_count", &WsClientEvent::client_count)}; }
};

// "ws:toggle-deck", "ws:get-deck-candidates", "ws:stop-deck" share this shape and writer.
struct DeckIdEvent {
  std::string deck_id;
  friend bool operator==(const DeckIdEvent&, const DeckIdEvent&) = default;
  static constexpr std::string_view json_name = "struct DeckIdEvent";
  static constexpr auto json_fields() { return std::tuple{json::required("deck_id", &DeckIdEvent::deck_id)}; }
};

// "ws:play-track"
struct PlayTrackEvent {
  std::string track_id;
  friend bool operator==(const PlayTrackEvent&, const PlayTrackEvent&) = default;
  static constexpr std::string_view json_name = "struct PlayTrackEvent";
  static constexpr auto json_fields() { return std::tuple{json::required("track_id", &PlayTrackEvent::track_id)}; }
};

// The payload of the five field-less remote-command events.
inline constexpr std::string_view empty_event_payload = "{}";

// One "ws:" event raised in the interface: its name and its payload record (void: the empty
// object). Raisers take the event, so a payload cannot go out under another event's name, and
// the interface's listeners are typed from the same list (frontend/src/contract.ts).
template <class Payload>
struct InterfaceEvent {
  using payload = Payload;
  std::string_view name;
};

namespace interface_events {
inline constexpr InterfaceEvent<WsStatusEvent> server_status{"ws:server-status"};
inline constexpr InterfaceEvent<WsClientEvent> client_connected{"ws:client-connected"};
inline constexpr InterfaceEvent<WsClientEvent> client_disconnected{"ws:client-disconnected"};
inline constexpr InterfaceEvent<DeckIdEvent> toggle_deck{"ws:toggle-deck"};
inline constexpr InterfaceEvent<DeckIdEvent> get_deck_candidates{"ws:get-deck-candidates"};
inline constexpr InterfaceEvent<PlayTrackEvent> play_track{"ws:play-track"};
inline constexpr InterfaceEvent<DeckIdEvent> stop_deck{"ws:stop-deck"};
inline constexpr InterfaceEvent<void> get_decks_config{"ws:get-decks-config"};
inline constexpr InterfaceEvent<void> reset_session{"ws:reset-session"};
inline constexpr InterfaceEvent<void> start_recording{"ws:start-recording"};
inline constexpr InterfaceEvent<void> stop_recording{"ws:stop-recording"};
inline constexpr InterfaceEvent<void> save_playlist{"ws:save-playlist"};

inline constexpr auto all = std::tuple{server_status, client_connected, client_disconnected, toggle_deck,
                                       get_deck_candidates, play_track, stop_deck, get_decks_config,
                                       reset_session, start_recording, stop_recording, save_playlist};
}  // namespace interface_events

std::string to_json(const WsStatusEvent& event);
std::string to_json(const WsClientEvent& event);
std::string to_json(const DeckIdEvent& event);
std::string to_json(const PlayTrackEvent& event);

}  // namespace tkm

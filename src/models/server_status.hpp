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
using ToggleDeckEvent = DeckIdEvent;
using GetDeckCandidatesEvent = DeckIdEvent;
using StopDeckEvent = DeckIdEvent;

// "ws:play-track"
struct PlayTrackEvent {
  std::string track_id;
  friend bool operator==(const PlayTrackEvent&, const PlayTrackEvent&) = default;
  static constexpr std::string_view json_name = "struct PlayTrackEvent";
  static constexpr auto json_fields() { return std::tuple{json::required("track_id", &PlayTrackEvent::track_id)}; }
};

// The payload of the five field-less remote-command events.
inline constexpr std::string_view empty_event_payload = "{}";

std::string to_json(const WsServerStatus& status);
std::string to_json(const WsStatusEvent& event);
std::string to_json(const WsClientEvent& event);
std::string to_json(const DeckIdEvent& event);
std::string to_json(const PlayTrackEvent& event);

}  // namespace tkm

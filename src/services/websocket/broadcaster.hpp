// The overlay server's two shared objects: the broadcast handle and the server status.
//
// Target: tkm_broadcaster (light: no Asio, no Beast; links tkm_models and tkm_json).
// tkm_websocket (the server) links it and re-exports it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/websocket/broadcast_channel.hpp"
#include "json/value.hpp"
#include "models/overlay.hpp"
#include "models/ws_message.hpp"

namespace tkm {

// What the channel may hold for clients that have not taken it yet: a client more than this
// many bytes of texts behind is cut off. Texts every client has taken are freed at once.
inline constexpr std::size_t kBroadcastMaxBytes = std::size_t{64} << 20;

// The server's status. Written only by the overlay server: `port` before `ready`.
struct WsState {
  std::atomic<bool> ready{false};
  std::atomic<std::uint16_t> port{9876};
  std::atomic<std::uint32_t> connected_clients{0};
};

// Handle on the overlay broadcast channel. Thread-safe: every method may be called from
// any thread at once; every client receives the texts in the one order the sends took.
// Each broadcast writes its WsMessage as compact JSON once and hands the same text to every
// subscribed client; with no client subscribed the text is dropped. Never waits for clients
// and never reports a failure.
// The newest overlay settings, recording status and playing list sent are kept: a client
// subscribing is handed them first, in that order (its greeting), then every later broadcast.
class WsBroadcaster {
 public:
  WsBroadcaster();
  explicit WsBroadcaster(std::size_t max_held_bytes);
  ~WsBroadcaster();
  WsBroadcaster(const WsBroadcaster&) = delete;
  WsBroadcaster& operator=(const WsBroadcaster&) = delete;

  void broadcast_playing(std::vector<PlayingTrack> tracks);                     // PLAYING_UPDATE
  void broadcast_deck_candidates(DeckCandidates candidates);                    // DECK_CANDIDATES
  void broadcast_decks_config(std::vector<DeckInfo> decks);                     // DECKS_CONFIG
  void broadcast_recording_status(bool is_recording);                           // RECORDING_STATUS
  void broadcast_save_result(bool success, std::optional<std::string> message); // SAVE_RESULT
  void broadcast_config_update(json::Value payload);                            // CONFIG_UPDATE

  // A receiver of every text sent from now on (used by the server, one per admitted client).
  BroadcastSubscription subscribe();

  std::size_t subscriber_count() const;
  BroadcastChannel::Held held() const;
  // The bound on what a client may fall behind (kBroadcastMaxBytes unless given).
  std::size_t max_held_bytes() const;

 private:
  void send_message(const WsMessage& message);
  // Slots of the greeting, in the order a new client receives them.
  enum GreetingSlot : std::size_t { kSettings, kRecordingStatus, kPlayingList, kGreetingSlots };
  void send_greeting_message(GreetingSlot slot, const WsMessage& message);

  std::shared_ptr<BroadcastChannel> channel_;
};

}  // namespace tkm

/*
 * Turns overlay updates into JSON texts and puts them on one broadcast channel. Each broadcast
 * wraps its arguments in a WsMessage and takes one of two ways: send_greeting_message for state a
 * new client needs at once, send_message for what matters only to clients already there. The
 * channel does the locking, so this class has no mutex.
 */
#include "services/websocket/broadcaster.hpp"

#include <utility>

namespace tkm {

WsBroadcaster::WsBroadcaster() : WsBroadcaster(kBroadcastMaxBytes) {}

WsBroadcaster::WsBroadcaster(std::size_t max_held_bytes)
    : channel_(BroadcastChannel::create(max_held_bytes, kGreetingSlots)) {}

// Subscriptions share ownership of the channel and can outlive this object; closing lets them take
// what is left and then see closed.
WsBroadcaster::~WsBroadcaster() { channel_->close(); }

void WsBroadcaster::broadcast_playing(std::vector<PlayingTrack> tracks) {
  send_greeting_message(kPlayingList, WsMessage{WsMessage::PlayingUpdate{std::move(tracks)}});
}

void WsBroadcaster::broadcast_deck_candidates(DeckCandidates candidates) {
  send_message(WsMessage{WsMessage::DeckCandidates{std::move(candidates)}});
}

void WsBroadcaster::broadcast_decks_config(std::vector<DeckInfo> decks) {
  send_message(WsMessage{WsMessage::DecksConfig{std::move(decks)}});
}

void WsBroadcaster::broadcast_recording_status(bool is_recording) {
  send_greeting_message(kRecordingStatus, WsMessage{WsMessage::RecordingStatus{is_recording}});
}

void WsBroadcaster::broadcast_save_result(bool success, std::optional<std::string> message) {
  send_message(WsMessage{WsMessage::SaveResult{success, std::move(message)}});
}

void WsBroadcaster::broadcast_config_update(json::Value payload) {
  send_greeting_message(kSettings, WsMessage{WsMessage::ConfigUpdate{std::move(payload)}});
}

BroadcastSubscription WsBroadcaster::subscribe() { return channel_->subscribe(); }

std::size_t WsBroadcaster::subscriber_count() const { return channel_->subscriber_count(); }

BroadcastChannel::Held WsBroadcaster::held() const { return channel_->held(); }

std::size_t WsBroadcaster::max_held_bytes() const { return channel_->max_bytes(); }

void WsBroadcaster::send_message(const WsMessage& message) {
  // Nobody listening: the text would be discarded anyway, so skip writing it.
  if (channel_->subscriber_count() == 0) return;
  try {
    // A client that subscribes after the check above but before this send may miss the message, as
    // if it had come later.
    channel_->send(std::make_shared<const std::string>(to_json(message)));
  } catch (...) {
    // A broadcast never reports a failure to its caller: the message is dropped.
  }
}

void WsBroadcaster::send_greeting_message(GreetingSlot slot, const WsMessage& message) {
  // Written even with nobody listening: the next client to connect is greeted with it.
  try {
    // If writing the JSON throws, the slot still has its previous text, and new clients are
    // greeted with that.
    channel_->send_kept(slot, std::make_shared<const std::string>(to_json(message)));
  } catch (...) {
  }
}

}  // namespace tkm

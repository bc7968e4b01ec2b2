#include "services/websocket/broadcaster.hpp"

#include <gtest/gtest.h>

#include "json/read.hpp"

namespace tkm {
namespace {

using Status = BroadcastSubscription::Status;

std::string next_text(BroadcastSubscription& subscription) {
  auto received = subscription.try_receive();
  EXPECT_EQ(received.status, Status::text);
  return received.text ? *received.text : std::string();
}

TEST(WsBroadcaster, FreshStateReadsNotReadyOnTheFirstPort) {
  WsState state;
  EXPECT_FALSE(state.ready.load());
  EXPECT_EQ(state.port.load(), 9876);
  EXPECT_EQ(state.connected_clients.load(), 0u);
}

TEST(WsBroadcaster, EachBroadcastSendsItsMessageText) {
  WsBroadcaster broadcaster;
  auto subscription = broadcaster.subscribe();

  PlayingTrack track;
  track.id = "t1";
  track.title = "Title";
  track.artist = "Artist";
  track.deckName = "Vinyl 1";
  broadcaster.broadcast_playing({track});
  EXPECT_EQ(next_text(subscription),
            R"({"type":"PLAYING_UPDATE","payload":{"tracks":[)" + json::write(track) + "]}}");

  broadcaster.broadcast_playing({});
  EXPECT_EQ(next_text(subscription), R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})");

  DeckCandidates candidates;
  candidates.deckId = "deck-1";
  broadcaster.broadcast_deck_candidates(candidates);
  EXPECT_EQ(next_text(subscription), R"({"type":"DECK_CANDIDATES","payload":{"deckId":"deck-1"}})");

  DeckInfo deck;
  deck.id = "deck-2";
  deck.name = "CDJ";
  deck.type = DeckType::cd;
  broadcaster.broadcast_decks_config({deck});
  EXPECT_EQ(next_text(subscription),
            R"({"type":"DECKS_CONFIG","payload":{"decks":[)" + json::write(deck) + "]}}");

  broadcaster.broadcast_recording_status(true);
  EXPECT_EQ(next_text(subscription), R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");

  broadcaster.broadcast_save_result(true, std::nullopt);
  EXPECT_EQ(next_text(subscription), R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})");
  broadcaster.broadcast_save_result(false, "Disk full");
  EXPECT_EQ(next_text(subscription),
            R"({"type":"SAVE_RESULT","payload":{"success":false,"message":"Disk full"}})");

  // Any JSON value is the payload, objects with their keys in byte order.
  for (std::string_view value : {"5", "null", "[1,\"a\"]", R"({"b":1,"a":{"d":2,"c":3}})"}) {
    auto parsed = json::Value::parse(value);
    ASSERT_TRUE(parsed) << value;
    broadcaster.broadcast_config_update(*parsed);
    EXPECT_EQ(next_text(subscription),
              R"({"type":"CONFIG_UPDATE","payload":)" + json::to_json(*parsed) + "}");
  }
  EXPECT_EQ(subscription.try_receive().status, Status::empty);
}

TEST(WsBroadcaster, BroadcastWithoutClientsReachesNobodyLater) {
  WsBroadcaster broadcaster;
  broadcaster.broadcast_recording_status(true);
  auto subscription = broadcaster.subscribe();
  EXPECT_EQ(subscription.try_receive().status, Status::empty);
  broadcaster.broadcast_recording_status(false);
  EXPECT_EQ(next_text(subscription), R"({"type":"RECORDING_STATUS","payload":{"is_recording":false}})");
}

TEST(WsBroadcaster, SubscribersSeeOneTextPerBroadcastInOneOrder) {
  WsBroadcaster broadcaster;
  auto a = broadcaster.subscribe();
  auto b = broadcaster.subscribe();
  for (int i = 0; i < 10; ++i) broadcaster.broadcast_recording_status(i % 2 == 0);
  for (int i = 0; i < 10; ++i) {
    auto from_a = a.try_receive();
    auto from_b = b.try_receive();
    ASSERT_EQ(from_a.status, Status::text);
    ASSERT_EQ(from_b.status, Status::text);
    EXPECT_EQ(from_a.text.get(), from_b.text.get());  // one shared text
  }
}

}  // namespace
}  // namespace tkm

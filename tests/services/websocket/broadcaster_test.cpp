/*
 * Checks the exact JSON text WsBroadcaster hands its subscribers, and which texts reach a
 * subscriber that joins late. Each test makes its own broadcaster, subscribes, broadcasts on the
 * same thread and then reads with try_receive, which reports Status::empty when nothing is
 * waiting. Broadcasts queue in order, so the reads must follow the order of the calls, and a final
 * empty read shows that nothing extra was sent. Settings, recording status and the playing list
 * are remembered for later subscribers; the other kinds reach only those subscribed at the time.
 */
#include "services/websocket/broadcaster.hpp"

#include <gtest/gtest.h>

#include "json/read.hpp"

namespace tkm {
namespace {

using Status = BroadcastSubscription::Status;

// Takes one waiting text. A read of any other status is recorded as a failure but does not stop
// the test: the empty string returned then fails the caller's comparison too, which shows the text
// that was expected.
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
  // json::write supplies the track's own JSON, so this pins the envelope around it and not the
  // fields of PlayingTrack.
  EXPECT_EQ(next_text(subscription),
            R"({"type":"PLAYING_UPDATE","payload":{"tracks":[)" + json::write(track) + "]}}");

  // An empty list is still sent, as an empty array, so clients learn that nothing plays any more.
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

  // An absent message is written as null; the key is not left out.
  broadcaster.broadcast_save_result(true, std::nullopt);
  EXPECT_EQ(next_text(subscription), R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})");
  broadcaster.broadcast_save_result(false, "Disk full");
  EXPECT_EQ(next_text(subscription),
            R"({"type":"SAVE_RESULT","payload":{"success":false,"message":"Disk full"}})");

  // Any JSON value is the payload, objects with their keys in byte order.
  for (std::string_view value : {"5", "null", "[1,\"a\"]", R"({"b":1,"a":{"d":2,"c":3}})"}) {
    // The parse result is dereferenced below, so a failed parse must end the test here.
    auto parsed = json::Value::parse(value);
    ASSERT_TRUE(parsed) << value;
    broadcaster.broadcast_config_update(*parsed);
    // The expected payload is the parsed value written again, not the literal, so
    // {"b":1,"a":{"d":2,"c":3}} need not come back with its keys as typed.
    EXPECT_EQ(next_text(subscription),
              R"({"type":"CONFIG_UPDATE","payload":)" + json::to_json(*parsed) + "}");
  }
  EXPECT_EQ(subscription.try_receive().status, Status::empty);
}

TEST(WsBroadcaster, AnswersAndResultsWithoutClientsReachNobodyLater) {
  WsBroadcaster broadcaster;
  // These three kinds are sent before anyone subscribes and must not be kept for the first
  // subscriber.
  broadcaster.broadcast_save_result(true, std::nullopt);
  broadcaster.broadcast_decks_config({});
  broadcaster.broadcast_deck_candidates(DeckCandidates{});
  auto subscription = broadcaster.subscribe();
  EXPECT_EQ(subscription.try_receive().status, Status::empty);
  // A text arriving now shows that the empty read above came from having no greeting, not from a
  // dead subscription.
  broadcaster.broadcast_save_result(false, std::nullopt);
  EXPECT_EQ(next_text(subscription), R"({"type":"SAVE_RESULT","payload":{"success":false,"message":null}})");
}

// What a client connecting is sent before any later broadcast: the newest settings, recording
// status and playing list, in that order, whenever they were sent and to whom.
TEST(WsBroadcaster, ANewSubscriberIsGreetedWithTheNewestSettingsRecordingStatusAndPlayingList) {
  WsBroadcaster broadcaster;
  // This subscription is a temporary that ends with the statement, so it takes no part in the
  // broadcasts below.
  EXPECT_EQ(broadcaster.subscribe().try_receive().status, Status::empty) << "nothing sent yet: no greeting";

  PlayingTrack track;
  track.id = "t1";
  track.title = "On air";
  // The second list replaces the empty one, so a greeting carries only the list with the track.
  broadcaster.broadcast_playing({});
  broadcaster.broadcast_playing({track});
  broadcaster.broadcast_recording_status(false);
  // No settings exist yet, so this greeting has two texts: recording false, then the playing list,
  // although the list was broadcast first.
  auto early = broadcaster.subscribe();
  broadcaster.broadcast_recording_status(true);
  broadcaster.broadcast_config_update(*json::Value::parse(R"({"opacity":1})"));
  broadcaster.broadcast_config_update(*json::Value::parse(R"({"opacity":0.5})"));
  broadcaster.broadcast_decks_config({});

  const std::string playing = R"({"type":"PLAYING_UPDATE","payload":{"tracks":[)" + json::write(track) + "]}}";
  const std::string settings = R"({"type":"CONFIG_UPDATE","payload":{"opacity":0.5}})";
  const std::string recording = R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})";
  auto late = broadcaster.subscribe();
  for (const auto& expected : {settings, recording, playing}) EXPECT_EQ(next_text(late), expected);
  EXPECT_EQ(late.try_receive().status, Status::empty) << "the deck list is an answer, not part of the greeting";
  broadcaster.broadcast_save_result(true, std::nullopt);
  EXPECT_EQ(next_text(late), R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})");

  // The earlier subscriber had its greeting, then every broadcast since, once.
  for (const auto& expected :
       {std::string(R"({"type":"RECORDING_STATUS","payload":{"is_recording":false}})"), playing, recording,
        std::string(R"({"type":"CONFIG_UPDATE","payload":{"opacity":1}})"), settings,
        std::string(R"({"type":"DECKS_CONFIG","payload":{"decks":[]}})"),
        std::string(R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})")}) {
    // Seven texts in all: the two of the greeting, then the five broadcasts made since, with both
    // opacity values because a live subscriber is not limited to the newest.
    EXPECT_EQ(next_text(early), expected);
  }
  EXPECT_EQ(early.try_receive().status, Status::empty);
}

TEST(WsBroadcaster, SubscribersSeeOneTextPerBroadcastInOneOrder) {
  WsBroadcaster broadcaster;
  auto a = broadcaster.subscribe();
  auto b = broadcaster.subscribe();
  // The status alternates, starting with true at 0, so neighbouring texts differ and a swap or a
  // skip would show.
  for (int i = 0; i < 10; ++i) broadcaster.broadcast_recording_status(i % 2 == 0);
  for (int i = 0; i < 10; ++i) {
    auto from_a = a.try_receive();
    auto from_b = b.try_receive();
    ASSERT_EQ(from_a.status, Status::text);
    ASSERT_EQ(from_b.status, Status::text);
    // Compares addresses, not contents: a copy for each subscriber would fail. The status checks
    // come first because two null pointers would also be equal.
    EXPECT_EQ(from_a.text.get(), from_b.text.get());  // one shared text
  }
}

}  // namespace
}  // namespace tkm

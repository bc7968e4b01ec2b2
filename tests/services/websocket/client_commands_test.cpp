/*
 * Pins how a text frame from a client becomes a command, and the JSON built for the answers and
 * events that go the other way. read_client_command either yields a tag, a console line, an event
 * name and a payload, or nothing at all; no partial result is expected for a bad frame. The
 * functions are called directly with literals, so no server or socket is needed.
 */
#include "services/websocket/client_commands.hpp"

#include <gtest/gtest.h>

namespace tkm::overlay {
namespace {

TEST(ClientCommands, EachClientKindGivesItsLineAndEvent) {
  struct Case {
    std::string_view frame;
    std::string_view tag;
    std::string_view line;
    std::string_view event;
    std::string_view payload;
  };
  // The rows also vary the form of the frame: the payload may precede the type, and a two-element
  // array of tag and payload is read as well. The payload is rebuilt from the known fields, so
  // {"ignored":1} becomes {}. An id is not looked up and may be empty. A quote in an id is bare in
  // the console line but escaped in the payload.
  const Case cases[] = {
      {R"({"type":"TOGGLE_DECK","payload":{"deck_id":"deck-1"}})", "TOGGLE_DECK", "[WS] Toggle deck: deck-1",
       "ws:toggle-deck", R"({"deck_id":"deck-1"})"},
      {R"({"payload":{"deck_id":"no such deck"},"type":"GET_DECK_CANDIDATES"})", "GET_DECK_CANDIDATES",
       "[WS] Get deck candidates: no such deck", "ws:get-deck-candidates", R"({"deck_id":"no such deck"})"},
      {R"({"type":"PLAY_TRACK","payload":{"track_id":"t\"1"}})", "PLAY_TRACK", "[WS] Play track: t\"1", "ws:play-track",
       R"({"track_id":"t\"1"})"},
      {R"({"type":"STOP_DECK","payload":{"deck_id":""}})", "STOP_DECK", "[WS] Stop deck: ", "ws:stop-deck",
       R"({"deck_id":""})"},
      {R"({"type":"GET_DECKS_CONFIG","payload":{}})", "GET_DECKS_CONFIG",
       "[WS] Get decks config", "ws:get-decks-config", "{}"},
      {R"({"type":"RESET_SESSION","payload":{"ignored":1}})", "RESET_SESSION",
       "[WS] Reset session", "ws:reset-session", "{}"},
      {R"({"type":"START_RECORDING","payload":{}})", "START_RECORDING",
       "[WS] Start recording", "ws:start-recording", "{}"},
      {R"({"type":"STOP_RECORDING","payload":{}})", "STOP_RECORDING",
       "[WS] Stop recording", "ws:stop-recording", "{}"},
      {R"(["SAVE_PLAYLIST",{}])", "SAVE_PLAYLIST", "[WS] Save playlist", "ws:save-playlist", "{}"},
  };
  for (const auto& c : cases) {
    auto command = read_client_command(c.frame);
    // Stops at the first unreadable frame, because the checks below dereference the result.
    ASSERT_TRUE(command) << c.frame;
    EXPECT_EQ(command->tag, c.tag);
    EXPECT_EQ(command->console_line, c.line);
    EXPECT_EQ(command->event_name, c.event);
    EXPECT_EQ(command->payload_json, c.payload);
  }
}

TEST(ClientCommands, UnreadableAndServerKindsGiveNothing) {
  // Covers text that is not JSON, a missing or wrongly typed deck_id, an unknown tag, a null
  // payload where {} is accepted, kinds that only the server sends, and a valid object followed by
  // stray text.
  for (std::string_view frame : {
           "not json",
           "",
           R"({"type":"TOGGLE_DECK","payload":{}})",
           R"({"type":"TOGGLE_DECK","payload":{"deck_id":5}})",
           R"({"type":"NO_SUCH_TAG","payload":{}})",
           R"({"type":"GET_DECKS_CONFIG","payload":null})",
           R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})",
           R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})",
           R"({"type":"COMMAND_REFUSED","payload":{"command":"TOGGLE_DECK","reason":"busy"}})",
           R"({"type":"TOGGLE_DECK","payload":{"deck_id":"a"}} x)",
       }) {
    EXPECT_FALSE(read_client_command(frame)) << frame;
  }
}

TEST(ClientCommands, ARefusedCommandIsAnsweredWithItsTagAndReason) {
  EXPECT_EQ(command_refused_message("STOP_DECK", "16 commands waiting for the interface"),
            R"({"type":"COMMAND_REFUSED","payload":{"command":"STOP_DECK","reason":"16 commands waiting for the interface"}})");
}

TEST(ClientCommands, ServerEventPayloads) {
  // Only the port is passed in; the client count in this payload is 0.
  EXPECT_EQ(server_status_payload(9877), R"({"connected_clients":0,"port":9877})");
  EXPECT_EQ(client_count_payload(2), R"({"client_count":2})");
}

}  // namespace
}  // namespace tkm::overlay

// The real overlay server on loopback: what clients send, and how their connections end.
#include "overlay_test_support.hpp"

#include <gtest/gtest.h>

namespace tkm::test {
namespace {

// ---- messages from clients -----------------------------------------------------------------------

TEST_F(OverlayServer, EveryClientCommandPrintsItsLineAndRaisesItsEvent) {
  auto client = admitted_client();
  struct Case {
    std::string frame;
    std::string line;
    Event event;
  };
  const Case cases[] = {
      {R"({"type":"TOGGLE_DECK","payload":{"deck_id":"deck-1"}})", "[WS] Toggle deck: deck-1",
       {"ws:toggle-deck", R"({"deck_id":"deck-1"})"}},
      {R"({"type":"GET_DECK_CANDIDATES","payload":{"deck_id":"deck-2"}})", "[WS] Get deck candidates: deck-2",
       {"ws:get-deck-candidates", R"({"deck_id":"deck-2"})"}},
      {R"({"type":"PLAY_TRACK","payload":{"track_id":"t-9"}})", "[WS] Play track: t-9",
       {"ws:play-track", R"({"track_id":"t-9"})"}},
      {R"({"type":"STOP_DECK","payload":{"deck_id":"ghost"}})", "[WS] Stop deck: ghost",
       {"ws:stop-deck", R"({"deck_id":"ghost"})"}},
      {R"({"type":"GET_DECKS_CONFIG","payload":{}})", "[WS] Get decks config", {"ws:get-decks-config", "{}"}},
      {R"({"type":"RESET_SESSION","payload":{}})", "[WS] Reset session", {"ws:reset-session", "{}"}},
      {R"({"type":"START_RECORDING","payload":{}})", "[WS] Start recording", {"ws:start-recording", "{}"}},
      {R"({"type":"STOP_RECORDING","payload":{}})", "[WS] Stop recording", {"ws:stop-recording", "{}"}},
      {R"({"type":"SAVE_PLAYLIST","payload":{}})", "[WS] Save playlist", {"ws:save-playlist", "{}"}},
  };
  for (const auto& c : cases) ASSERT_FALSE(client->send(c.frame));
  ASSERT_TRUE(server.recorder.wait_event("ws:save-playlist", "{}"));
  // Events and lines follow the order in which the frames arrived.
  auto events = server.recorder.events();
  std::vector<Event> commands(events.end() - std::size(cases), events.end());
  auto lines = server.recorder.lines_starting("[WS] ");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(commands[i], cases[i].event);
    EXPECT_EQ(lines[i], cases[i].line);
  }
}

TEST_F(OverlayServer, CommandsBeyondTheBoundInFlightAreRefusedUntilTheInterfaceTakesThem) {
  auto flooding = admitted_client();
  auto other = admitted_client();
  server.recorder.hold_deliveries();  // the interface is busy: nothing is taken
  const std::string ask = R"({"type":"GET_DECK_CANDIDATES","payload":{"deck_id":"deck-1"}})";
  constexpr unsigned kExtra = 5;
  for (unsigned i = 0; i < kMaxCommandsInFlight + kExtra; ++i) ASSERT_FALSE(flooding->send(ask));
  ASSERT_TRUE(server.recorder.wait_lines_starting("[WS] Refused from ", kExtra));
  const std::string refused = "[WS] Refused from " + flooding->peer_text() + " (" +
                              std::to_string(kMaxCommandsInFlight) +
                              " commands waiting for the interface): Get deck candidates: deck-1";
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from "), std::vector<std::string>(kExtra, refused));
  EXPECT_EQ(server.recorder.event_count("ws:get-deck-candidates"), kMaxCommandsInFlight);
  // The bound is each client's own: another client's command still goes through.
  ASSERT_FALSE(other->send(R"({"type":"TOGGLE_DECK","payload":{"deck_id":"deck-2"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:toggle-deck", R"({"deck_id":"deck-2"})"));
  // Once the interface has taken them, the client's commands go through again.
  server.recorder.release_deliveries();
  ASSERT_FALSE(flooding->send(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-1"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"deck-1"})"));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from ").size(), kExtra);
}

// A client that reconnects starts with an empty count of its own; what all clients have in
// flight, those gone included, is bounded too.
TEST_F(OverlayServer, AClientReconnectingToStartAfreshIsHeldByTheBoundOfAllClients) {
  server.recorder.hold_deliveries();
  const std::string ask = R"({"type":"GET_DECK_CANDIDATES","payload":{"deck_id":"deck-1"}})";
  for (unsigned round = 1; round <= kMaxOverlayClients; ++round) {
    WsClient client;
    ASSERT_FALSE(client.open(port));
    for (unsigned i = 0; i < kMaxCommandsInFlight; ++i) ASSERT_FALSE(client.send(ask));
    ASSERT_TRUE(server.recorder.wait_event_count("ws:get-deck-candidates", round * kMaxCommandsInFlight)) << round;
    EXPECT_FALSE(client.close());
  }
  EXPECT_TRUE(server.recorder.lines_starting("[WS] Refused from ").empty());
  // Every slot free again once the server has counted each closed client out (a busy machine
  // may leave the last one until after its close has returned).
  ASSERT_TRUE(server.recorder.wait_event_count("ws:client-disconnected", kMaxOverlayClients));
  auto again = admitted_client();
  ASSERT_FALSE(again->send(ask));
  ASSERT_TRUE(server.recorder.wait_lines_starting("[WS] Refused from ", 1));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from "),
            std::vector<std::string>{"[WS] Refused from " + again->peer_text() + " (" +
                                     std::to_string(kMaxCommandsInFlightAll) +
                                     " commands of all clients waiting for the interface): Get deck candidates: deck-1"});
  server.recorder.release_deliveries();
  ASSERT_FALSE(again->send(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-1"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"deck-1"})"));
}

TEST_F(OverlayServer, UnreadableTextsBinaryAndServerKindsAreIgnoredWithTheConnectionOpen) {
  auto client = admitted_client();
  auto events_before = server.recorder.events().size();
  ASSERT_FALSE(client->send("not json"));
  ASSERT_FALSE(client->send(R"({"type":"TOGGLE_DECK","payload":{}})"));
  ASSERT_FALSE(client->send(R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})"));
  ASSERT_FALSE(client->send(R"({"type":"TOGGLE_DECK","payload":{"deck_id":"bin"}})", /*binary=*/true));
  ASSERT_FALSE(client->send(R"({"type":"STOP_DECK","payload":{"deck_id":"after"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"after"})"));
  EXPECT_EQ(server.recorder.events().size(), events_before + 1);
  EXPECT_EQ(server.recorder.lines_starting("[WS] "), std::vector<std::string>{"[WS] Stop deck: after"});
}

TEST_F(OverlayServer, OneMebibyteIsAcceptedAndOneByteMoreEndsTheConnection) {
  auto client = admitted_client();
  std::string big = R"({"type":"TOGGLE_DECK","payload":{"deck_id":"x"}})";
  big.resize(kWsMaxMessageSize, ' ');  // trailing white space is allowed after the JSON value
  auto ec = client->send(big);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(server.recorder.wait_event("ws:toggle-deck", R"({"deck_id":"x"})"));
  client->send(std::string(kWsMaxMessageSize + 1, ' '));  // the server may cut it off midway
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0)));
  auto errors = server.recorder.lines_starting("[WS] Error: ");
  ASSERT_EQ(errors.size(), 1u);
  std::string text;
  EXPECT_TRUE(client->read(text));  // the server has closed the connection
}

TEST_F(OverlayServer, UnmaskedFramesEndTheConnection) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto response = raw.read_until("\r\n\r\n");
  ASSERT_TRUE(response.starts_with("HTTP/1.1 101 ")) << response;
  std::string frame = "\x81\x05hello";  // FIN + text, no mask bit
  raw.send(frame);
  // The server answers with a close frame (1002, protocol error) and ends the connection even
  // though this client never answers it.
  EXPECT_EQ(raw.read_until_closed(), std::string("\x88\x02\x03\xea", 4));
  EXPECT_FALSE(raw.timed_out);
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0)));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Error: ").size(), 1u);
}

TEST_F(OverlayServer, ProperCloseIsReportedBeforeTheCountOut) {
  auto client = admitted_client();
  ASSERT_FALSE(client->close());
  ASSERT_TRUE(server.recorder.wait_line(false, "Client disconnected (remaining: 0)"));
  auto lines = server.recorder.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], (ConsoleLine{false, "[WS] Client disconnected"}));
}

}  // namespace
}  // namespace tkm::test

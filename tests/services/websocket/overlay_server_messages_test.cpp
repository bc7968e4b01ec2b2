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

// ---- commands in flight -------------------------------------------------------------------------

// What a refused command is answered with, on its client's socket alone.
std::string refusal(std::string_view command, std::string_view reason) {
  return R"({"type":"COMMAND_REFUSED","payload":{"command":")" + std::string(command) + R"(","reason":")" +
         std::string(reason) + "\"}}";
}
const std::string kShareTaken = std::to_string(kMaxCommandsInFlight) + " commands waiting for the interface";
const std::string kShareTakenByOthers = kShareTaken + ", some left by clients that have gone";
const std::string kAsk = R"({"type":"GET_DECK_CANDIDATES","payload":{"deck_id":"deck-1"}})";

TEST_F(OverlayServer, CommandsBeyondTheShareInFlightAreRefusedAndAnsweredUntilTheInterfaceTakesThem) {
  auto flooding = admitted_client();
  auto other = admitted_client();
  server.recorder.hold_deliveries();  // the interface is busy: nothing is taken
  constexpr unsigned kExtra = 5;
  for (unsigned i = 0; i < kMaxCommandsInFlight + kExtra; ++i) ASSERT_FALSE(flooding->send(kAsk));
  // Each refused command is answered on the client's own socket.
  for (unsigned i = 0; i < kExtra; ++i) {
    std::string text;
    ASSERT_FALSE(flooding->read(text)) << i;
    EXPECT_EQ(text, refusal("GET_DECK_CANDIDATES", kShareTaken));
  }
  const std::string refused = "[WS] Refused from " + flooding->peer_text() + " (" + kShareTaken +
                              "): Get deck candidates: deck-1";
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from "), std::vector<std::string>(kExtra, refused));
  EXPECT_EQ(server.recorder.event_count("ws:get-deck-candidates"), kMaxCommandsInFlight);
  // The share is each client's own: another client's command still goes through, and the
  // answers went to the flooding client alone.
  ASSERT_FALSE(other->send(R"({"type":"TOGGLE_DECK","payload":{"deck_id":"deck-2"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:toggle-deck", R"({"deck_id":"deck-2"})"));
  server.broadcaster->broadcast_recording_status(true);
  std::string text;
  ASSERT_FALSE(other->read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
  // Once the interface has taken them, the client's commands go through again.
  server.recorder.release_deliveries();
  ASSERT_FALSE(flooding->send(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-1"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"deck-1"})"));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from ").size(), kExtra);
}

// A client that reconnects finds the commands it left still counted: every slot holds those of
// a client that has gone, and the newcomer takes one of them.
TEST_F(OverlayServer, AClientReconnectingToStartAfreshFindsItsCommandsStillCounted) {
  server.recorder.hold_deliveries();
  for (unsigned round = 1; round <= kMaxOverlayClients; ++round) {
    WsClient client;
    ASSERT_FALSE(client.open(port));
    for (unsigned i = 0; i < kMaxCommandsInFlight; ++i) ASSERT_FALSE(client.send(kAsk));
    ASSERT_TRUE(server.recorder.wait_event_count("ws:get-deck-candidates", round * kMaxCommandsInFlight)) << round;
    EXPECT_FALSE(client.close());
  }
  EXPECT_TRUE(server.recorder.lines_starting("[WS] Refused from ").empty());
  // Every slot free again once the server has counted each closed client out (a busy machine
  // may leave the last one until after its close has returned).
  ASSERT_TRUE(server.recorder.wait_event_count("ws:client-disconnected", kMaxOverlayClients));
  auto again = admitted_client();
  ASSERT_FALSE(again->send(kAsk));
  std::string text;
  ASSERT_FALSE(again->read(text));
  EXPECT_EQ(text, refusal("GET_DECK_CANDIDATES", kShareTakenByOthers));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from "),
            std::vector<std::string>{"[WS] Refused from " + again->peer_text() + " (" + kShareTakenByOthers +
                                     "): Get deck candidates: deck-1"});
  server.recorder.release_deliveries();
  ASSERT_FALSE(again->send(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-1"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"deck-1"})"));
}

// A control surface that keeps within its share is never refused because of others: a local page
// floods from every other slot, reconnecting again and again to start afresh, while the interface
// takes nothing. What reaches the interface stays bounded, and every refused command is answered
// on the socket that sent it.
TEST_F(OverlayServer, ASurfaceWithinItsShareIsNeverRefusedWhileAPageFloodsAndReconnects) {
  auto surface = admitted_client();
  server.recorder.hold_deliveries();  // the interface is busy: it takes nothing
  unsigned presses = 0;
  auto press = [&] {
    const std::string payload = R"({"deck_id":"deck-)" + std::to_string(++presses) + "\"}";
    ASSERT_FALSE(surface->send(R"({"type":"TOGGLE_DECK","payload":)" + payload + "}"));
    ASSERT_TRUE(server.recorder.wait_event("ws:toggle-deck", payload)) << "press " << presses;
  };
  press();
  constexpr unsigned kPageConnections = kMaxOverlayClients - 1;
  std::size_t refused = 0;
  for (unsigned round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<WsClient>> page;
    for (unsigned i = 0; i < kPageConnections; ++i) page.push_back(admitted_client());
    for (auto& connection : page) {
      for (unsigned i = 0; i <= kMaxCommandsInFlight; ++i) ASSERT_FALSE(connection->send(kAsk));
    }
    // The first round fills each connection's share; those of the later rounds find the shares
    // the earlier ones left, and every command of theirs is refused.
    const unsigned answers = round == 0 ? 1 : kMaxCommandsInFlight + 1;
    for (auto& connection : page) {
      for (unsigned i = 0; i < answers; ++i) {
        std::string text;
        ASSERT_FALSE(connection->read(text)) << "round " << round;
        EXPECT_EQ(text, refusal("GET_DECK_CANDIDATES", round == 0 ? kShareTaken : kShareTakenByOthers));
      }
      refused += answers;
    }
    press();
    for (auto& connection : page) EXPECT_FALSE(connection->close());
    ASSERT_TRUE(server.recorder.wait_event_count("ws:client-disconnected", (round + 1) * kPageConnections));
  }
  EXPECT_EQ(server.recorder.event_count("ws:get-deck-candidates"), kPageConnections * kMaxCommandsInFlight);
  // The surface's own share is whole: its presses go through up to it, and only the one beyond
  // it is refused, with its own reason.
  while (presses < kMaxCommandsInFlight) press();
  ASSERT_FALSE(surface->send(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-1"}})"));
  std::string text;
  ASSERT_FALSE(surface->read(text));
  EXPECT_EQ(text, refusal("STOP_DECK", kShareTaken));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from ").size(), refused + 1);
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from " + surface->peer_text()).size(), 1u);
  // Once the interface has taken them, the surface and the page are served again.
  server.recorder.release_deliveries();
  ASSERT_FALSE(surface->send(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-2"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"deck-2"})"));
  auto page = admitted_client();
  ASSERT_FALSE(page->send(kAsk));
  ASSERT_TRUE(server.recorder.wait_event_count("ws:get-deck-candidates", kPageConnections * kMaxCommandsInFlight + 1));
}

// A client that sends far faster than it reads its answers: the server reads nothing more from
// it while its answers wait, and still answers every refused command.
TEST_F(OverlayServer, AClientSendingFasterThanItReadsHasEveryRefusedCommandAnswered) {
  RawSocket raw;
  raw.set_receive_buffer(4096);
  ASSERT_TRUE(raw.connect(port));
  ASSERT_TRUE(raw.send(kUpgradeHead));
  ASSERT_TRUE(raw.read_until("\r\n\r\n").starts_with("HTTP/1.1 101 "));
  ASSERT_TRUE(server.recorder.wait_event_count("ws:client-connected", 1));
  server.recorder.hold_deliveries();
  constexpr unsigned kFlood = 20'000;
  std::thread sender([&] {
    const std::string stop = masked_text_frame(R"({"type":"STOP_DECK","payload":{"deck_id":"deck-1"}})");
    for (unsigned i = 0; i < kFlood && raw.send(stop); ++i) {
    }
  });
  // The answers: unmasked text frames of fewer than 126 bytes.
  const std::string answer = refusal("STOP_DECK", kShareTaken);
  ASSERT_LT(answer.size(), 126u);
  const std::string frame = std::string("\x81") + static_cast<char>(answer.size()) + answer;
  unsigned answered = 0;
  for (; answered < kFlood - kMaxCommandsInFlight; ++answered) {
    if (raw.read_bytes(frame.size()) != frame) break;
  }
  sender.join();
  EXPECT_EQ(answered, kFlood - kMaxCommandsInFlight);
  EXPECT_EQ(server.recorder.event_count("ws:stop-deck"), kMaxCommandsInFlight);
  EXPECT_EQ(server.recorder.lines_starting("[WS] Refused from ").size(), kFlood - kMaxCommandsInFlight);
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

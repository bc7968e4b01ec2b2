// The real overlay server on loopback: broadcasts to clients, and the bound on what a client may fall behind.
#include "overlay_test_support.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "json/read.hpp"

namespace tkm::test {
namespace {

// ---- broadcasts to clients ------------------------------------------------------------------------

TEST_F(OverlayServer, LongBroadcastGoesOutAsOneFinalTextFrame) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_TRUE(raw.read_until("\r\n\r\n").starts_with("HTTP/1.1 101 "));
  server.broadcaster->broadcast_save_result(true, std::string(10000, 'x'));
  std::string text = R"({"type":"SAVE_RESULT","payload":{"success":true,"message":")" + std::string(10000, 'x') + "\"}}";
  auto frame = raw.read_until(text);
  ASSERT_EQ(frame.size(), 4 + text.size());
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);  // FIN, text
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 126);   // unmasked, 16-bit length follows
  EXPECT_EQ((static_cast<unsigned char>(frame[2]) << 8) | static_cast<unsigned char>(frame[3]), text.size());
}

TEST_F(OverlayServer, AnswerToClientConnectedIsNotMissed) {
  server.recorder.on_event([&](const Event& event) {
    if (event.name == "ws:client-connected") server.broadcaster->broadcast_recording_status(true);
  });
  WsClient client;
  ASSERT_FALSE(client.open(port));
  std::string text;
  ASSERT_FALSE(client.read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
}

// A client that connects is greeted by the server itself with the newest settings, recording
// status and playing list; the clients already there are sent nothing for it, however many
// connect (a reconnecting page would otherwise flood every overlay on stream).
TEST_F(OverlayServer, AClientConnectingIsGreetedAloneWithTheNewestSettingsRecordingStatusAndPlayingList) {
  auto on_air = admitted_client();
  server.broadcaster->broadcast_config_update(*json::Value::parse(R"({"opacity":0.5})"));
  server.broadcaster->broadcast_recording_status(true);
  PlayingTrack track;
  track.id = "t1";
  track.title = "On air";
  server.broadcaster->broadcast_playing({track});
  server.broadcaster->broadcast_decks_config({});
  const std::vector<std::string> greeting = {
      R"({"type":"CONFIG_UPDATE","payload":{"opacity":0.5}})",
      R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})",
      R"({"type":"PLAYING_UPDATE","payload":{"tracks":[)" + json::write(track) + "]}}",
  };
  std::string text;
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(on_air->read(text));

  for (int round = 0; round < 30; ++round) {
    auto newcomer = admitted_client();
    for (const auto& expected : greeting) {
      ASSERT_FALSE(newcomer->read(text)) << round;
      EXPECT_EQ(text, expected) << round;
    }
    EXPECT_FALSE(newcomer->close());
  }
  // What the overlay on air receives next is the next broadcast, and nothing of thirty greetings.
  server.broadcaster->broadcast_save_result(true, std::nullopt);
  ASSERT_FALSE(on_air->read(text));
  EXPECT_EQ(text, R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})");
}

TEST_F(OverlayServer, EveryClientReceivesEveryBroadcastInOneOrderAsOneFrame) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(admitted_client());
  std::vector<std::string> sent;
  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 30; ++i) {
        if (s == 0) {
          server.broadcaster->broadcast_recording_status(i % 2 == 0);
        } else {
          server.broadcaster->broadcast_save_result(true, std::string(5000 + i, 'm'));  // over 4096 bytes
        }
      }
    });
  }
  for (auto& t : senders) t.join();
  std::vector<std::string> first;
  for (std::size_t c = 0; c < clients.size(); ++c) {
    std::vector<std::string> received;
    for (int i = 0; i < 60; ++i) {
      std::string text;
      ASSERT_FALSE(clients[c]->read(text));
      received.push_back(text);
    }
    if (c == 0) {
      first = received;
    } else {
      EXPECT_EQ(received, first);
    }
  }
  std::size_t saves = 0;
  for (const auto& text : first) saves += text.starts_with(R"({"type":"SAVE_RESULT")");
  EXPECT_EQ(saves, 30u);
}

TEST(OverlayServerBounds, SlowClientIsCutOnLagWhileAFastOneReceivesEverything) {
  ServerUnderTest server(std::size_t{8} << 20);  // 128 of the texts below
  server.start();
  const auto port = server.port();
  auto fast = std::make_unique<WsClient>();
  ASSERT_FALSE(fast->open(port));
  WsClient slow;  // small receive buffer; reads nothing until the burst is over
  ASSERT_FALSE(slow.open(port, "http://localhost", 4096));
  ASSERT_TRUE(server.recorder.wait([&] { return server.state->connected_clients.load() == 2; }));

  constexpr int kCount = 600;
  constexpr int kBatch = 64;  // well inside the 128 texts a client may fall behind
  const std::string padding(64 * 1024 - 64, 'p');
  std::vector<std::string> received;
  std::mutex taken_mutex;
  std::condition_variable taken_changed;
  int taken = 0;
  bool reader_done = false;
  std::thread reader([&] {
    for (int i = 0; i < kCount; ++i) {
      std::string text;
      if (fast->read(text, 30s)) break;
      std::lock_guard lock(taken_mutex);
      received.push_back(std::move(text));
      ++taken;
      taken_changed.notify_all();
    }
    std::lock_guard lock(taken_mutex);
    reader_done = true;
    taken_changed.notify_all();
  });
  for (int i = 0; i < kCount; ++i) {
    server.broadcaster->broadcast_save_result(true, std::to_string(i) + ":" + padding);
    // The fast client takes each batch before the next goes out; the slow one's writes stay
    // blocked meanwhile.
    if (i % kBatch == kBatch - 1) {
      std::unique_lock lock(taken_mutex);
      taken_changed.wait(lock, [&] { return taken == i + 1 || reader_done; });
    }
  }
  reader.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_NE(received[i].find("\"message\":\"" + std::to_string(i) + ":"), std::string::npos) << i;
  }
  // The slow client now reads: once its blocked write completes, its send task finds itself
  // more than the bound behind and the server closes the connection.
  int slow_received = 0;
  std::string text;
  while (!slow.read(text, 30s)) ++slow_received;
  EXPECT_LT(slow_received, kCount - 128);
  EXPECT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(1)));
  EXPECT_EQ(server.state->connected_clients.load(), 1u);
  EXPECT_TRUE(server.recorder.lines_starting("[WS] Error").empty());
  EXPECT_EQ(server.recorder.lines_starting("[WS] Client "),
            std::vector<std::string>{"[WS] Client " + slow.peer_text() +
                                     " cut for lagging: more than 8 MiB of broadcasts were waiting for it"});
  // What the slow client never took is gone with it.
  EXPECT_EQ(server.broadcaster->held().texts, 0u);
}

TEST_F(OverlayServer, TextsEveryClientHasReadAreFreed) {
  auto client = admitted_client();
  const std::string padding(512 * 1024, 'c');
  for (int i = 0; i < 40; ++i) {
    server.broadcaster->broadcast_save_result(true, std::to_string(i) + padding);
    std::string text;
    ASSERT_FALSE(client->read(text));
  }
  // The send task took every text before writing it: the channel holds none of them.
  EXPECT_EQ(server.broadcaster->held().texts, 0u);
  EXPECT_EQ(server.broadcaster->held().bytes, 0u);
}

TEST(OverlayServerBounds, AClientBehindTheByteBoundIsCutWhileAnotherReceivesEverything) {
  ServerUnderTest server(4 << 20);  // 4 MiB
  server.start();
  WsClient fast;
  ASSERT_FALSE(fast.open(server.port()));
  WsClient slow;
  ASSERT_FALSE(slow.open(server.port(), "http://localhost", 4096));
  ASSERT_TRUE(server.recorder.wait([&] { return server.state->connected_clients.load() == 2; }));
  // 40 texts of 1 MiB: far more than 4 MiB.
  const std::string padding(1 << 20, 'b');
  for (int i = 0; i < 40; ++i) {
    server.broadcaster->broadcast_save_result(true, std::to_string(i) + ":" + padding);
    EXPECT_LE(server.broadcaster->held().bytes, (4u << 20) + padding.size() + 100);
    std::string text;
    ASSERT_FALSE(fast.read(text, 30s));
    ASSERT_NE(text.find("\"message\":\"" + std::to_string(i) + ":"), std::string::npos) << i;
  }
  int slow_received = 0;
  std::string text;
  while (!slow.read(text, 30s)) ++slow_received;
  EXPECT_LT(slow_received, 40);
  EXPECT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(1)));
  EXPECT_TRUE(server.recorder.wait_line(true, "[WS] Client " + slow.peer_text() +
                                                  " cut for lagging: more than 4 MiB of broadcasts were waiting for it"));
  EXPECT_EQ(server.broadcaster->held().texts, 0u);
}

}  // namespace
}  // namespace tkm::test

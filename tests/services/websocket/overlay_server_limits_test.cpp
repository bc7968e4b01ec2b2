// The real overlay server on loopback: client slots, pings and descriptors.
#include "overlay_test_support.hpp"

#include <sys/resource.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace tkm::test {
namespace {

// ---- client slots and pings ------------------------------------------------------------------------

TEST(OverlayServerSlots, SilentClientsAndUnfinishedHeadsDoNotLockARealClientOut) {
  // The silence limit is twice this; a client that reads has a second to answer a ping, as a
  // busy machine gives it.
  constexpr auto ping = 1s;
  ServerUnderTest server;
  server.start({0}, 10s, ping);
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (int i = 0; i < 20; ++i) {  // handshaken, then never read nor send
    auto& socket = silent.emplace_back(std::make_unique<RawSocket>());
    socket->set_receive_buffer(4096);
    ASSERT_TRUE(socket->connect(server.port()));
    socket->send(kUpgradeHead);
    ASSERT_TRUE(socket->read_until("\r\n\r\n").starts_with("HTTP/1.1 101 "));
  }
  ASSERT_TRUE(server.recorder.wait_event("ws:client-connected", client_count(20)));
  std::vector<std::unique_ptr<RawSocket>> unfinished;
  for (int i = 0; i < 19; ++i) {  // upgrade heads that never end
    auto& socket = unfinished.emplace_back(std::make_unique<RawSocket>());
    ASSERT_TRUE(socket->connect(server.port()));
    socket->send("GET /tkm HTTP/1.1\r\nUpgrade: websocket\r\nOrigin: http://localhost\r\n");
  }
  server.broadcaster->broadcast_recording_status(true);

  // The silent clients are closed at their silence limit; the unfinished heads hold no slot, so
  // a real client is admitted then.
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0), std::chrono::milliseconds(20 * ping)));
  auto client = std::make_unique<WsClient>();
  ASSERT_FALSE(client->open(server.port())) << "the real client was not admitted";
  ASSERT_TRUE(server.recorder.wait_event_times("ws:client-connected", client_count(1), 2));
  server.broadcaster->broadcast_recording_status(false);
  std::string text;
  EXPECT_FALSE(client->read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})") << "its greeting";
  EXPECT_FALSE(client->read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":false}})");

  // The silent clients left like clients that went away: count-out lines and events only.
  auto outs = server.recorder.lines_starting("Client disconnected (remaining: ");
  EXPECT_EQ(outs.size(), 20u);
  EXPECT_TRUE(server.recorder.lines_starting("[WS] Error").empty());
}

TEST(OverlayServerSlots, AClientThatAnswersPingsStaysForManyPings) {
  // A second to answer each ping, as a busy machine gives a client; 8 s of this clock are two
  // minutes of the program's.
  constexpr auto ping = 1s;
  constexpr int kPings = 8;
  ServerUnderTest server;
  server.start({0}, 10s, ping);
  WsClient client;
  ASSERT_FALSE(client.open(server.port()));
  std::mutex ping_mutex;
  std::condition_variable pinged;
  int pings = 0;
  client.on_ping([&] {
    std::lock_guard lock(ping_mutex);
    ++pings;
    pinged.notify_all();
  });
  // The client only reads (its WebSocket layer answers the pings); a broadcast after each ping
  // shows the connection still serves.
  std::thread sender([&] {
    for (int i = 0; i < kPings; ++i) {
      {
        std::unique_lock lock(ping_mutex);
        if (!pinged.wait_for(lock, 10 * ping, [&] { return pings > i; })) break;
      }
      server.broadcaster->broadcast_recording_status(i % 2 == 0);
    }
    server.broadcaster->broadcast_save_result(true, std::string("done"));
  });
  std::string text;
  int received = 0;
  error_code ec;
  while (!(ec = client.read(text, 10 * ping)) && text.find("SAVE_RESULT") == std::string::npos) ++received;
  sender.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(received, kPings);
  EXPECT_NE(text.find("SAVE_RESULT"), std::string::npos);
  std::lock_guard lock(ping_mutex);
  EXPECT_GE(pings, kPings);
  EXPECT_EQ(server.state->connected_clients.load(), 1u);
  EXPECT_TRUE(server.recorder.lines_starting("Client disconnected").empty());
}

// ---- descriptors -----------------------------------------------------------------------------------

TEST_F(OverlayServer, ThreeHundredConnectAndCloseGiveTheDescriptorsBack) {
  // Warm up whatever the first connections allocate once.
  http_exchange(port, "GET /tkm HTTP/1.1\r\n\r\n");
  auto before = open_descriptor_count();
  for (int i = 0; i < 300; ++i) {
    switch (i % 3) {
      case 0: {
        RawSocket socket;
        socket.connect(port);
        break;  // closed at once
      }
      case 1:
        http_exchange(port, "GET /tkm/styles.css HTTP/1.1\r\n\r\n");
        break;
      default: {
        WsClient client;
        EXPECT_FALSE(client.open(port));
        break;  // dropped without a close frame
      }
    }
  }
  EXPECT_TRUE(server.recorder.wait([&] { return server.state->connected_clients.load() == 0; }, 10s));
  bool back = false;
  for (int i = 0; i < 100 && !back; ++i) {
    back = open_descriptor_count() <= before;
    if (!back) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(back) << "before " << before << ", now " << open_descriptor_count();
}

TEST_F(OverlayServer, AcceptKeepsGoingAfterRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own for its checks";
#endif
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  auto open_now = open_descriptor_count();
  rlimit lowered = original;
  lowered.rlim_cur = open_now + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  {
    std::vector<std::unique_ptr<RawSocket>> hogs;
    for (int i = 0; i < 8; ++i) {
      auto socket = std::make_unique<RawSocket>();
      if (socket->fd() < 0) break;
      socket->connect(port);
      socket->send("GET /tkm/config.js HTTP/1.1\r\n\r\n");
      hogs.push_back(std::move(socket));
    }
    ASSERT_FALSE(hogs.empty());
    // The hogs took the last descriptors: the server's accepts fail until some are free.
    ASSERT_TRUE(server.recorder.wait_line(
        true, "Overlay server cannot accept connections: Too many open files (trying again as descriptors are freed)"));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    // The listener backed off and came back: the connections that waited meanwhile are served.
    for (auto& hog : hogs) {
      auto response = hog->read_until_closed();
      EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    }
  }
  auto response = http_exchange(port, "GET /tkm HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
  EXPECT_TRUE(server.recorder.wait_line(false, "Overlay server accepting connections again"));
}

}  // namespace
}  // namespace tkm::test

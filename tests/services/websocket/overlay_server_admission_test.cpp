// The real overlay server on loopback: which connections become WebSocket clients, and when.
#include "overlay_test_support.hpp"

#include <gtest/gtest.h>

namespace tkm::test {
namespace {

TEST(OverlayServerLimits, IdleConnectionsAreClosedBeforeAdmissionButOpenClientsStay) {
  ServerUnderTest server;
  // A client has a second to finish its handshake, as a busy machine gives it.
  server.start({0}, std::chrono::seconds(1));
  RawSocket idle;
  ASSERT_TRUE(idle.connect(server.port()));
  idle.read_until_closed(4s);
  EXPECT_FALSE(idle.timed_out) << "the idle connection is closed by the server";

  RawSocket half;  // half an upgrade request, never finished: never counted
  ASSERT_TRUE(half.connect(server.port()));
  half.send("GET / HTTP/1.1\r\nUpgrade: websocket\r\n");
  half.read_until_closed();
  EXPECT_FALSE(half.timed_out);
  EXPECT_EQ(server.recorder.events().size(), 1u) << "only the server status";

  WsClient client;
  ASSERT_FALSE(client.open(server.port()));
  // A connection made after the client and closed by its own admission limit: the client's
  // limit has passed too.
  RawSocket later;
  ASSERT_TRUE(later.connect(server.port()));
  later.read_until_closed(4s);
  ASSERT_FALSE(later.timed_out);
  server.broadcaster->broadcast_recording_status(true);
  std::string text;
  EXPECT_FALSE(client.read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
}

// ---- WebSocket admission -----------------------------------------------------------------------

TEST_F(OverlayServer, OriginsAreAdmittedOrRefusedWithTheRejectionLine) {
  for (std::optional<std::string> origin : std::initializer_list<std::optional<std::string>>{
           std::nullopt, "http://localhost", "http://localhost:5173", "http://127.0.0.1",
           "http://127.0.0.1:8080", "tracklume://localhost", "http://tracklume.localhost"}) {
    WsClient client;
    EXPECT_FALSE(client.open(port, origin)) << origin.value_or("<none>");
    EXPECT_FALSE(client.close());
  }
  struct Refused {
    std::string origin;
    std::string shown;
  };
  const Refused refused[] = {
      {"null", R"(Some("null"))"},  // a local HTML file, or a sandboxed frame of any web site
      {"http://localhost.evil.com", R"(Some("http://localhost.evil.com"))"},
      {"http://127.0.0.1.evil", R"(Some("http://127.0.0.1.evil"))"},
      {"https://localhost", R"(Some("https://localhost"))"},
      {"HTTP://LOCALHOST", R"(Some("HTTP://LOCALHOST"))"},
      {"http://localhost:", R"(Some("http://localhost:"))"},
      {"http://evil.example", R"(Some("http://evil.example"))"},
  };
  for (const auto& r : refused) {
    WsClient client;
    EXPECT_TRUE(client.open(port, r.origin)) << r.origin;
    EXPECT_TRUE(server.recorder.wait_line(
        true, "[WS] Rejected connection from " + client.peer_text() + " (forbidden origin: " + r.shown + ")"))
        << r.origin;
  }
  // An empty Origin line, written by hand.
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin:\r\n\r\n");
  EXPECT_EQ(raw.read_until_closed(), "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(server.recorder.wait_line(true, "[WS] Rejected connection from " + raw.peer_text() +
                                                  " (forbidden origin: Some(\"\"))"));
  // The server counts an admitted client out once it has seen its close through, which a busy
  // machine may leave until after the refusals.
  ASSERT_TRUE(server.recorder.wait_event_count("ws:client-disconnected", 7));
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
  // Refused clients raise nothing: every event is one of the admitted clients'.
  std::size_t connected = 0;
  for (const auto& e : server.recorder.events()) connected += e.name == "ws:client-connected";
  EXPECT_EQ(connected, 7u);
}

TEST_F(OverlayServer, OriginAfterByte512IsRefusedWith403BeforeAdmission) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nX-Pad: " +
           std::string(600, 'p') +
           "\r\nOrigin: null\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
           "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto response = raw.read_until_closed();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n")) << response;
  EXPECT_TRUE(server.recorder.wait_line(
      true, "[WS] Rejected connection from " + raw.peer_text() + " (forbidden origin: Some(\"null\"))"));
  EXPECT_EQ(server.recorder.events().size(), 1u) << "only the server status: never counted";
}

TEST_F(OverlayServer, FailedHandshakesAreNeitherCountedNorAnnounced) {
  const std::string_view heads[] = {
      // A whole head without the key the handshake needs.
      "GET /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
      // A version the server does not speak.
      "GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      // No Host, which the handshake needs (the server itself serves programs that send none).
      "GET /tkm HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
  };
  for (int round = 0; round < 20; ++round) {
    for (auto head : heads) {
      RawSocket raw;
      ASSERT_TRUE(raw.connect(port));
      raw.send(head);
      raw.read_until_closed();
      EXPECT_FALSE(raw.timed_out) << head;
    }
  }
  ASSERT_TRUE(server.recorder.wait_lines_starting("WebSocket handshake error: ", 3 * 20));
  EXPECT_EQ(server.recorder.events().size(), 1u) << "only the server status";
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
  EXPECT_TRUE(server.recorder.lines_starting("New WebSocket connection").empty());
  EXPECT_TRUE(server.recorder.lines_starting("Client disconnected").empty());
  // The slots they held are free: a real client is the first one announced.
  WsClient client;
  ASSERT_FALSE(client.open(port));
  ASSERT_TRUE(server.recorder.wait_event("ws:client-connected", client_count(1)));
  EXPECT_EQ(server.recorder.lines_starting("New WebSocket connection"),
            std::vector<std::string>{"New WebSocket connection from: " + client.peer_text() + " (total: 1)"});
}

// Browsers send every cookie set for localhost, whatever the port, with the handshake: other
// local web apps can make the head several kilobytes long.
TEST_F(OverlayServer, HandshakesUpToTheHeadLimitAreAccepted) {
  for (std::size_t cookie_bytes : {1'500u, 4'000u, 9'000u, 15'000u}) {
    WsClient client;
    client.extra_headers = {{"Cookie", "session=" + std::string(cookie_bytes, 'c')}};
    auto connected = server.recorder.event_count("ws:client-connected");
    ASSERT_FALSE(client.open(port)) << cookie_bytes;
    ASSERT_TRUE(server.recorder.wait_event_count("ws:client-connected", connected + 1)) << cookie_bytes;
    server.broadcaster->broadcast_recording_status(true);
    std::string text;
    EXPECT_FALSE(client.read(text)) << cookie_bytes;
    EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
    EXPECT_FALSE(client.close());
  }
  EXPECT_TRUE(server.recorder.lines_starting("WebSocket handshake error: ").empty());
}

TEST_F(OverlayServer, UpgradesToAnotherHostAreRefusedBeforeAdmission) {
  for (std::string host : {std::string("localhost"), "localhost:" + std::to_string(port), std::string("127.0.0.1:1"),
                           std::string("[::1]:9876")}) {
    WsClient client;
    client.host = host;
    EXPECT_FALSE(client.open(port)) << host;
    EXPECT_FALSE(client.close());
  }
  for (std::string host : {"evil.test:9876", "evil.test", "localhost.evil.test"}) {
    WsClient client;
    client.host = host;
    EXPECT_TRUE(client.open(port)) << host;
    EXPECT_TRUE(server.recorder.wait_line(true, "[WS] Rejected connection from " + client.peer_text() +
                                                    " (forbidden host: Some(\"" + host + "\"))"))
        << host;
  }
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET /tkm HTTP/1.1\r\nHost: evil.test:9876\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Origin: http://localhost\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(raw.read_until_closed(), "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  // Each admitted client counted out once the server has seen its close through.
  ASSERT_TRUE(server.recorder.wait_event_count("ws:client-disconnected", 4));
  EXPECT_EQ(server.recorder.event_count("ws:client-connected"), 4u);
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
}

TEST_F(OverlayServer, AdmitsTwentyClientsAndOneOfTwoAtNineteen) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 19; ++i) clients.push_back(admitted_client());
  ASSERT_EQ(server.state->connected_clients.load(), 19u);

  // Two upgrade requests arriving together at 19: exactly one passes.
  auto a = std::make_unique<WsClient>();
  auto b = std::make_unique<WsClient>();
  error_code ea, eb;
  std::thread ta([&] { ea = a->open(port); });
  std::thread tb([&] { eb = b->open(port); });
  ta.join();
  tb.join();
  EXPECT_NE(!ea, !eb);
  ASSERT_TRUE(server.recorder.wait_event("ws:client-connected", client_count(20)));
  EXPECT_EQ(server.state->connected_clients.load(), 20u);
  auto& refused = ea ? a : b;
  EXPECT_TRUE(server.recorder.wait_line(
      true, "[WS] Rejected connection from " + refused->peer_text() + " (max clients reached: 20)"));
  clients.push_back(std::move(ea ? b : a));

  // The 21st: refused, no event.
  auto events_before = server.recorder.events().size();
  WsClient extra;
  EXPECT_TRUE(extra.open(port));
  EXPECT_TRUE(server.recorder.wait_line(true, "[WS] Rejected connection from " + extra.peer_text() +
                                                  " (max clients reached: 20)"));
  EXPECT_EQ(server.recorder.events().size(), events_before);

  // One leaves; the next is admitted and the event reports 20 again.
  EXPECT_FALSE(clients.back()->close());
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(19)));
  auto next = admitted_client();
  EXPECT_TRUE(server.recorder.wait_event_times("ws:client-connected", client_count(20), 2));
}

TEST_F(OverlayServer, UpgradeHeaderAfterByte512Upgrades) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(600, 'p') +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto response = raw.read_until("\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 101 ")) << response.substr(0, 40);
  EXPECT_TRUE(server.recorder.wait_event("ws:client-connected", client_count(1)));
}

// A head of exactly `size` bytes, its empty line included: `first` and `last` around a padding line.
std::string head_of_size(std::size_t size, const std::string& first, const std::string& last) {
  const std::string pad_name = "X-Pad: ";
  const std::size_t fixed = first.size() + pad_name.size() + 2 + last.size();
  EXPECT_GE(size, fixed);
  return first + pad_name + std::string(size - fixed, 'p') + "\r\n" + last;
}

// Beyond 16 KiB a head is refused with 431 whatever its first bytes ask for: the Host line that
// would refuse it may be past the limit (a page of another site asking for a long query).
TEST_F(OverlayServer, HeadsOverTheLimitGet431AndAreNeverServedNorUpgraded) {
  constexpr std::size_t kLimit = 16 * 1024;
  const std::string upgrade_rest = std::string(kUpgradeHead.substr(std::string_view("GET /tkm HTTP/1.1\r\n").size()));
  const std::string too_large =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string answer_starts;
  };
  const Case cases[] = {
      {"a query of 17,000 characters, its Host after the limit",
       "GET /tkm/config.js?" + std::string(17'000, 'q') + " HTTP/1.1\r\nHost: evil.test\r\n\r\n", too_large},
      {"an upgrade head of 16,385 bytes", head_of_size(kLimit + 1, "GET /tkm HTTP/1.1\r\n", upgrade_rest), too_large},
      {"an upgrade head of 20,000 bytes", head_of_size(20'000, "GET /tkm HTTP/1.1\r\n", upgrade_rest), too_large},
      {"a page request of 16,385 bytes", head_of_size(kLimit + 1, "GET /tkm HTTP/1.1\r\nHost: localhost\r\n", "\r\n"),
       too_large},
      {"a page request of 16,384 bytes", head_of_size(kLimit, "GET /tkm HTTP/1.1\r\nHost: localhost\r\n", "\r\n"),
       "HTTP/1.1 200 OK\r\n"},
      {"an upgrade head of 16,384 bytes", head_of_size(kLimit, "GET /tkm HTTP/1.1\r\n", upgrade_rest),
       "HTTP/1.1 101 "},
  };
  std::size_t refused = 0;
  for (const auto& c : cases) {
    RawSocket raw;
    ASSERT_TRUE(raw.connect(port)) << c.name;
    ASSERT_TRUE(raw.send(c.request)) << c.name;
    auto answer = c.answer_starts == too_large ? raw.read_until_closed() : raw.read_until("\r\n\r\n");
    EXPECT_FALSE(raw.timed_out) << c.name;
    EXPECT_FALSE(raw.reset) << c.name;
    EXPECT_TRUE(answer.starts_with(c.answer_starts)) << c.name << ": " << answer.substr(0, 60);
    if (c.answer_starts != too_large) continue;
    EXPECT_EQ(answer, too_large) << c.name;
    ++refused;
    EXPECT_TRUE(server.recorder.wait_line(true, "[HTTP] Rejected request from " + raw.peer_text() +
                                                    " (request head larger than 16 KiB)"))
        << c.name;
  }
  EXPECT_TRUE(server.recorder.wait_event_count("ws:client-connected", 1));
  EXPECT_EQ(server.recorder.event_count("ws:client-connected"), 1u) << "only the upgrade within the limit";
  EXPECT_EQ(server.recorder.lines_starting("[HTTP] Rejected request from ").size(), refused);
  EXPECT_TRUE(server.recorder.lines_starting("WebSocket handshake error: ").empty());
}

}  // namespace
}  // namespace tkm::test

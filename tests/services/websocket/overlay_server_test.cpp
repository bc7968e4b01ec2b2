// The real overlay server on loopback, driven by raw sockets and a Beast WebSocket client.
#include "overlay_test_support.hpp"

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "services/websocket/overlay_http.hpp"

namespace tkm::test {
namespace {

// Tests built on this fixture get a server of their own, so the records start from one known
// point: a single ws:server-status event at index 0 and no clients. Tests that need a chosen port
// list, shorter time limits or another byte bound create a ServerUnderTest themselves.
class OverlayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not come up.
    ASSERT_TRUE(server.state->ready);
    port = server.port();
  }
  // Opens an admitted client and waits until the server has it counted.
  std::unique_ptr<WsClient> admitted_client(std::optional<std::string> origin = "http://localhost") {
    auto client = std::make_unique<WsClient>();
    // The count is read before the connection opens. Read afterwards, it could already include
    // this client, and the wait for a larger value would run out. The comparison also assumes that
    // no other client leaves in the meantime.
    auto before = server.state->connected_clients.load();
    // The WsClient calls return an error code that converts to true on failure, so EXPECT_FALSE
    // means success here and in the tests below.
    EXPECT_FALSE(client->open(port, std::move(origin)));
    EXPECT_TRUE(server.recorder.wait([&] { return server.state->connected_clients.load() > before; }));
    return client;
  }

  ServerUnderTest server;
  std::uint16_t port = 0;
};

// ---- start-up ------------------------------------------------------------------------------

TEST_F(OverlayServer, PublishesItsPortAndRaisesServerStatus) {
  auto p = std::to_string(port);
  EXPECT_TRUE(server.recorder.wait_line(
      false, "WebSocket + HTTP overlay server listening on ws://127.0.0.1:" + p + " and http://127.0.0.1:" + p + "/tkm"));
  // The payload is compared as exact JSON text, so key order and the absence of spaces are part of
  // what is checked.
  EXPECT_TRUE(server.recorder.wait_event("ws:server-status", "{\"connected_clients\":0,\"port\":" + p + "}"));
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
}

TEST(OverlayServerPorts, FallsBackToTheNextPortOfTheList) {
  // Three free ports, the first one held by "another program".
  std::vector<std::uint16_t> ports;
  std::vector<std::unique_ptr<RawSocket>> probes;
  asio::io_context io;
  // Port 0 lets the system choose a free port. The blocker stays open to the end of the test, so
  // its port cannot be bound by the server.
  tcp::acceptor blocker(io, {asio::ip::address_v4::loopback(), 0});
  ports.push_back(blocker.local_endpoint().port());
  for (int i = 0; i < 2; ++i) {
    // Each probe closes at the end of its loop turn, which frees its port again. The list
    // therefore holds one taken port followed by ports the server can bind.
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    ports.push_back(probe.local_endpoint().port());
  }
  ServerUnderTest server;
  server.start(ports);
  ASSERT_TRUE(server.state->ready);
  // The first port that can be bound wins, and the search stops there: ports[0] is taken, so
  // ports[1] is the answer and the log goes straight from one failure to the listening line.
  EXPECT_EQ(server.port(), ports[1]);
  auto lines = server.recorder.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (ConsoleLine{true, "Port " + std::to_string(ports[0]) + " unavailable: Address already in use"}));
  auto p = std::to_string(ports[1]);
  EXPECT_EQ(lines[1], (ConsoleLine{false, "WebSocket + HTTP overlay server listening on ws://127.0.0.1:" + p +
                                              " and http://127.0.0.1:" + p + "/tkm"}));
  EXPECT_TRUE(server.recorder.wait_event("ws:server-status", "{\"connected_clients\":0,\"port\":" + p + "}"));
  // The generated script has to name the port that was really bound. A script built from the first
  // entry of the list would send the page to the blocker's port.
  auto script = http_exchange(ports[1], "GET /tkm/config.js HTTP/1.1\r\n\r\n");
  EXPECT_NE(script.find("ws://localhost:" + p), std::string::npos);
}

TEST(OverlayServerPorts, AllPortsTakenLeavesTheStatusNotReady) {
  asio::io_context io;
  std::vector<tcp::acceptor> blockers;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    // Keeping the acceptors in the vector holds all three ports until the test ends. They only
    // need to listen; nothing accepts on them.
    blockers.emplace_back(io, tcp::endpoint{asio::ip::address_v4::loopback(), 0});
    ports.push_back(blockers.back().local_endpoint().port());
  }
  ServerUnderTest server;
  server.start(ports);
  // This line comes last in a failed start, so once it is there the whole log can be compared. The
  // exact comparison shows that the ports are tried in list order, with one line per failure and
  // one closing error.
  ASSERT_TRUE(server.recorder.wait_line(true, "WebSocket server error: Could not bind to any WebSocket port"));
  std::vector<ConsoleLine> expected;
  for (auto p : ports) expected.push_back({true, "Port " + std::to_string(p) + " unavailable: Address already in use"});
  expected.push_back({true, "WebSocket server error: Could not bind to any WebSocket port"});
  EXPECT_EQ(server.recorder.lines(), expected);
  EXPECT_TRUE(server.recorder.events().empty());
  EXPECT_FALSE(server.state->ready);
  // The port field holds 9876 although nothing was bound, so its value alone does not tell whether
  // the server is up. The ready flag does.
  EXPECT_EQ(server.state->port.load(), 9876);
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
}

TEST_F(OverlayServer, ListensOnIpv4LoopbackOnly) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = in6addr_loopback;
  // Any connect error passes, whether the IPv6 loopback refuses the connection or is unreachable.
  // The IPv4 connection below succeeds on the same port, which rules out a server that is simply
  // not listening.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ::close(fd);
  RawSocket v4;
  EXPECT_TRUE(v4.connect(port));
}

// ---- HTTP ------------------------------------------------------------------------------------

TEST_F(OverlayServer, UnknownPathsGetTheExact404Bytes) {
  // The requests cover paths outside the routes, a path that differs only in case, a target
  // without a leading slash and a request line with no target at all. The answer is compared byte
  // for byte, so an extra header such as Connection would fail the test.
  for (std::string_view request : {
           "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
           "GET /index.html HTTP/1.1\r\n\r\n",
           "GET /TKM HTTP/1.1\r\n\r\n",
           "GET ?x=1 HTTP/1.1\r\n\r\n",
           "GET\r\n\r\n",
       }) {
    EXPECT_EQ(http_exchange(port, request), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << request;
  }
  // A head the client ends before its empty line: what arrived is the request.
  RawSocket cut;
  ASSERT_TRUE(cut.connect(port));
  cut.send("GET /tkm/sty");
  // Only the sending direction is shut down. The server sees the end of the input, while this
  // socket can still receive the 404.
  cut.shutdown_sending();
  EXPECT_EQ(cut.read_until_closed(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(server.recorder.wait_line(false, "[HTTP] " + cut.peer_text() + " - /tkm/sty"));
}

TEST_F(OverlayServer, HeadsArrivingInSeveralSegmentsAreSortedWhole) {
  const std::string upgrade_tail =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  struct Case {
    std::vector<std::string> segments;
    std::string answer_starts;
  };
  // Each split would go wrong if the server decided on a partial head. In the first case the
  // opening segment alone looks like a plain page request and would get a 200. In the second the
  // header name is cut after "Upgr". In the third the path so far is "/tkm/sty", which on its own
  // is a 404.
  const Case cases[] = {
      {{"GET /tkm HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", upgrade_tail}, "HTTP/1.1 101 "},
      {{"GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgr", "ade: websocket\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\n",
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
       "HTTP/1.1 101 "},
      {{"GET /tkm/sty", "les.css HTTP/1.1\r\n", "\r\n"}, "HTTP/1.1 200 OK\r\nContent-Type: text/css"},
  };
  for (const auto& c : cases) {
    RawSocket raw;
    ASSERT_TRUE(raw.connect(port));
    for (const auto& segment : c.segments) {
      ASSERT_TRUE(raw.send(segment));
      // Each segment on its own: the server sees the head arrive piece by piece.
      std::this_thread::sleep_for(50ms);
    }
    // Reading stops at the empty line because a connection upgraded with 101 stays open, so
    // waiting for it to close would only run into the time limit.
    auto answer = raw.read_until("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with(c.answer_starts)) << c.segments[0] << " -> " << answer;
  }
}

TEST_F(OverlayServer, RoutesAnswerFiveHeaderLinesInOrderAndTheBody) {
  struct Case {
    std::string request;
    std::string content_type;
    std::string body;
  };
  // The method does not affect routing: HEAD gets the full body and POST is answered like GET. A
  // query string is ignored. An HTTP/1.0 request and one asking for keep-alive both get an
  // HTTP/1.1 status line and Connection: close.
  const Case cases[] = {
      {"GET /tkm HTTP/1.1\r\n\r\n", "text/html; charset=utf-8", overlay::overlay_page()},
      {"GET /tkm/?a=b HTTP/1.1\r\n\r\n", "text/html; charset=utf-8", overlay::overlay_page()},
      {"HEAD /tkm HTTP/1.1\r\n\r\n", "text/html; charset=utf-8", overlay::overlay_page()},
      {"POST /tkm/config.js?v=1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "application/javascript; charset=utf-8",
       overlay::generate_config_js(port)},
      {"GET /tkm/styles.css HTTP/1.0\r\n\r\n", "text/css; charset=utf-8", std::string(overlay::styles_css())},
      {"GET /tkm/overlay.js HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", "application/javascript; charset=utf-8",
       std::string(overlay::overlay_js())},
  };
  for (const auto& c : cases) {
    auto response = http_exchange(port, c.request);
    auto header_end = response.find("\r\n\r\n");
    ASSERT_NE(header_end, std::string::npos) << c.request;
    // The header block is compared as one string, including the empty line, so an added, missing
    // or reordered header fails. Content-Length is derived from the expected body, and the body
    // itself is compared separately below.
    EXPECT_EQ(response.substr(0, header_end + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: " + c.content_type + "\r\nContent-Length: " +
                  std::to_string(c.body.size()) + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n")
        << c.request;
    EXPECT_EQ(response.substr(header_end + 4), c.body) << c.request;
  }
  // The page refers to the three absolute paths, and config.js carries the bound port.
  auto page = overlay::overlay_page();
  for (auto ref : {"/tkm/styles.css", "/tkm/config.js", "/tkm/overlay.js"}) EXPECT_NE(page.find(ref), std::string::npos);
  EXPECT_NE(overlay::generate_config_js(port).find("ws://localhost:" + std::to_string(port)), std::string::npos);
}

TEST_F(OverlayServer, PrintsOneHttpLinePerRequest) {
  RawSocket socket;
  ASSERT_TRUE(socket.connect(port));
  socket.send("GET /tkm/config.js?cache=1 HTTP/1.1\r\n\r\n");
  socket.read_until_closed();
  // The printed path leaves out the query string: "/tkm/config.js?cache=1" is logged as
  // "/tkm/config.js".
  EXPECT_TRUE(server.recorder.wait_line(false, "[HTTP] " + socket.peer_text() + " - /tkm/config.js"));
}

TEST_F(OverlayServer, ClientClosingAtOnceIsAnEmptyRequest) {
  RawSocket socket;
  ASSERT_TRUE(socket.connect(port));
  // The address is taken while the socket is still open, because the expected log line must name
  // exactly this connection.
  auto peer = socket.peer_text();
  socket.close();
  // A connection that ends without sending a byte still gets its log line, with "/" standing in
  // for the path that never came.
  EXPECT_TRUE(server.recorder.wait_line(false, "[HTTP] " + peer + " - /"));
}

TEST_F(OverlayServer, UnreadRequestBytesDoNotResetTheResponseAway) {
  RawSocket socket;
  ASSERT_TRUE(socket.connect(port));
  // Closing a TCP socket while received bytes are still unread makes the system send a reset,
  // which can throw away response data the client has not read yet. The 200000-byte body provokes
  // this, so the server has to deal with the rest of the input before it closes.
  std::string request = "POST /tkm/overlay.js HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x');
  // The request is sent from a second thread because the send can block once the socket buffers
  // are full. Reading the response at the same time keeps the two sides from waiting for each
  // other. The thread uses the socket and the request by reference, so it is joined before either
  // goes away.
  std::thread writer([&] { socket.send(request); });
  auto response = socket.read_until_closed();
  writer.join();
  EXPECT_FALSE(socket.reset);
  EXPECT_TRUE(response.ends_with(overlay::overlay_js())) << response.size();
}

TEST(OverlayServerLimits, IdleConnectionsAreClosedBeforeAdmissionButOpenClientsStay) {
  ServerUnderTest server;
  server.start({0}, std::chrono::milliseconds(300));
  RawSocket idle;
  ASSERT_TRUE(idle.connect(server.port()));
  // The 4 s read limit is far above the server's 300 ms, so a read that times out means the server
  // did not close the connection.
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
  // The pause is twice the 300 ms limit. If that limit still applied after admission, the client
  // would be gone and the read below would fail.
  std::this_thread::sleep_for(600ms);
  server.broadcaster->broadcast_recording_status(true);
  std::string text;
  EXPECT_FALSE(client.read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
}

// ---- WebSocket admission -----------------------------------------------------------------------

TEST_F(OverlayServer, OriginsAreAdmittedOrRefusedWithTheRejectionLine) {
  // The list type is spelled out because std::nullopt and the string literals have no common type
  // the loop could deduce. A missing Origin header is among the admitted cases.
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
  // An empty Origin differs from a missing one: no header is admitted, while an empty value is
  // refused and shown as Some(""). The request also lacks a WebSocket key, yet the answer is 403,
  // so the origin is judged before the handshake can fail on the key.
  raw.send("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nOrigin:\r\n\r\n");
  EXPECT_EQ(raw.read_until_closed(), "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(server.recorder.wait_line(true, "[WS] Rejected connection from " + raw.peer_text() +
                                                  " (forbidden origin: Some(\"\"))"));
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
  // Refused clients raise nothing: every event is one of the admitted clients'.
  std::size_t connected = 0;
  for (const auto& e : server.recorder.events()) connected += e.name == "ws:client-connected";
  // Seven is the number of origins in the admitted list above. One more event would mean that a
  // refused client was counted before it was turned away.
  EXPECT_EQ(connected, 7u);
}

TEST_F(OverlayServer, OriginAfterByte512IsRefusedWith403BeforeAdmission) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  // The 600 bytes of padding push the Origin line past byte 512. If the server looked for it only
  // in the first part of the head, the header would seem to be missing, and a request without an
  // origin is admitted.
  raw.send("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nX-Pad: " +
           std::string(600, 'p') +
           "\r\nOrigin: null\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
           "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto response = raw.read_until_closed();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n")) << response;
  EXPECT_TRUE(server.recorder.wait_line(
      true, "[WS] Rejected connection from " + raw.peer_text() + " (forbidden origin: Some(\"null\"))"));
  EXPECT_EQ(server.recorder.events().size(), 1u) << "only the server status: never counted";
}

TEST_F(OverlayServer, HandshakeFailureIsCountedInAndOut) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  // A whole head without the key the handshake needs.
  raw.send("GET /anything HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  auto peer = raw.peer_text();
  raw.read_until_closed();
  // The checks below read the log without waiting again, so they depend on the count-out line
  // being recorded before this event is raised.
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0)));
  // Index 0 is the server status, so the connect event is the first one this client caused. The
  // client is counted before its handshake is complete, which is why a failed handshake also has
  // to be counted out.
  EXPECT_EQ(server.recorder.events()[1], (Event{"ws:client-connected", client_count(1)}));
  auto lines = server.recorder.lines();
  // The four lines are the listening line, the connection, the handshake error and the count-out.
  // The exact number shows that a failed handshake is not also reported as a message error or a
  // proper close.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (ConsoleLine{false, "New WebSocket connection from: " + peer + " (total: 1)"}));
  EXPECT_TRUE(lines[2].error);
  EXPECT_TRUE(lines[2].text.starts_with("WebSocket handshake error: ")) << lines[2].text;
  EXPECT_EQ(lines[3], (ConsoleLine{false, "Client disconnected (remaining: 0)"}));
}

TEST_F(OverlayServer, AdmitsTwentyClientsAndOneOfTwoAtNineteen) {
  std::vector<std::unique_ptr<WsClient>> clients;
  // Each client is waited for before the next one opens, so the count is exactly 19 when the race
  // below begins.
  for (int i = 0; i < 19; ++i) clients.push_back(admitted_client());
  ASSERT_EQ(server.state->connected_clients.load(), 19u);

  // Two upgrade requests arriving together at 19: exactly one passes.
  auto a = std::make_unique<WsClient>();
  auto b = std::make_unique<WsClient>();
  error_code ea, eb;
  // Checking the limit and taking the slot must be one step. If both connections could read 19
  // before either added itself, both would pass and the count would reach 21. Each thread writes
  // its own error code, and these are read only after the joins.
  std::thread ta([&] { ea = a->open(port); });
  std::thread tb([&] { eb = b->open(port); });
  ta.join();
  tb.join();
  // The two negated codes differ only when one client succeeded and the other failed. Both
  // admitted or both refused would make them equal.
  EXPECT_NE(!ea, !eb);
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
  // The count must have dropped to 19 before the next client opens, or that client could still
  // find the server full.
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(19)));
  auto next = admitted_client();
  // The event with a count of 20 is expected twice: once for the winner of the race and once for
  // the client that took the freed slot.
  EXPECT_TRUE(server.recorder.wait_event_times("ws:client-connected", client_count(20), 2));
}

// ---- client slots and pings ------------------------------------------------------------------------

constexpr std::string_view kUpgradeHead =
    "GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Origin: http://localhost\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

TEST(OverlayServerSlots, SilentClientsAndUnfinishedHeadsDoNotLockARealClientOut) {
  constexpr auto ping = 200ms;  // the silence limit is twice this
  ServerUnderTest server;
  // The 10 s limit for connections before admission is longer than the retry window below, 20 ×
  // 200 ms = 4 s. The unfinished heads are therefore still open while the real client tries, and
  // it gets in because the silent clients are cut.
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

  // A real client retries until it is admitted: once the silent clients are closed.
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<WsClient> client;
  while (std::chrono::steady_clock::now() - start < 20 * ping) {
    client = std::make_unique<WsClient>();
    if (!client->open(server.port())) break;
    // The failed client is dropped before the pause, so the pointer is empty if time runs out. The
    // assertion after the loop relies on that.
    client.reset();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(client) << "the real client was not admitted";
  // A count of 1 means that all twenty silent clients have left and that the nineteen unfinished
  // heads were never counted.
  ASSERT_TRUE(server.recorder.wait(
      [&] { return server.state->connected_clients.load() == 1; }, std::chrono::milliseconds(10 * ping)));
  server.broadcaster->broadcast_recording_status(false);
  std::string text;
  // The first text this client reads is the second broadcast. The earlier one, with true, went out
  // before it was admitted and is not replayed to newcomers.
  EXPECT_FALSE(client->read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":false}})");

  // The silent clients left like clients that went away: count-out lines and events only.
  auto outs = server.recorder.lines_starting("Client disconnected (remaining: ");
  EXPECT_EQ(outs.size(), 20u);
  EXPECT_TRUE(server.recorder.lines_starting("[WS] Error").empty());
  EXPECT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0)));
}

TEST(OverlayServerSlots, AClientThatAnswersPingsStaysForManyPings) {
  constexpr auto ping = 100ms;  // 4 s of this clock are 10 minutes of the real one
  ServerUnderTest server;
  // With a 100 ms ping the silence limit is 200 ms. The sender runs for about 40 × 100 ms = 4 s,
  // some twenty times that limit, so a client whose answers were not noticed would be cut long
  // before the end.
  server.start({0}, 10s, ping);
  WsClient client;
  ASSERT_FALSE(client.open(server.port()));
  std::atomic<int> pings = 0;
  // Beast calls this from inside the stream's read operations, so pings are counted only while the
  // loop below is reading.
  client.stream().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++pings;
  });
  // The client only reads (its WebSocket layer answers the pings); a broadcast now and then
  // shows the connection still serves.
  std::thread sender([&] {
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(100ms);
      server.broadcaster->broadcast_recording_status(i % 2 == 0);
    }
    // A text of another type marks the end, so the reading loop can stop without knowing the count
    // in advance. It is not counted itself, which leaves exactly 40 status texts.
    server.broadcaster->broadcast_save_result(true, std::string("done"));
  });
  std::string text;
  int received = 0;
  error_code ec;
  while (!(ec = client.read(text, 2s)) && text.find("SAVE_RESULT") == std::string::npos) ++received;
  sender.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(received, 40);
  EXPECT_NE(text.find("SAVE_RESULT"), std::string::npos);
  // About 40 pings fit into the 4 s. The lower bound leaves room for a slow machine and still
  // shows that pings keep coming while broadcasts are being sent.
  EXPECT_GT(pings.load(), 25);
  EXPECT_EQ(server.state->connected_clients.load(), 1u);
  EXPECT_TRUE(server.recorder.lines_starting("Client disconnected").empty());
}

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
  // Waiting for the last command's event is enough, because one connection's frames are handled in
  // the order they arrive.
  ASSERT_TRUE(server.recorder.wait_event("ws:save-playlist", "{}"));
  // Events and lines follow the order in which the frames arrived.
  auto events = server.recorder.events();
  // The server status and the client's own connect event come first, so the commands are taken
  // from the end of the list, one event per case.
  std::vector<Event> commands(events.end() - std::size(cases), events.end());
  auto lines = server.recorder.lines_starting("[WS] ");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(commands[i], cases[i].event);
    EXPECT_EQ(lines[i], cases[i].line);
  }
}

TEST_F(OverlayServer, UnreadableTextsBinaryAndServerKindsAreIgnoredWithTheConnectionOpen) {
  auto client = admitted_client();
  auto events_before = server.recorder.events().size();
  // Four frames that must raise nothing: text that is not JSON, a command without its deck_id, a
  // message type that only the server sends, and a valid command sent as binary.
  ASSERT_FALSE(client->send("not json"));
  ASSERT_FALSE(client->send(R"({"type":"TOGGLE_DECK","payload":{}})"));
  ASSERT_FALSE(client->send(R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})"));
  ASSERT_FALSE(client->send(R"({"type":"TOGGLE_DECK","payload":{"deck_id":"bin"}})", /*binary=*/true));
  // This valid command marks the end. Frames are handled in order, so its event shows that the
  // four before it have been dealt with. One more event than before then proves that they raised
  // none, and that the connection survived them.
  ASSERT_FALSE(client->send(R"({"type":"STOP_DECK","payload":{"deck_id":"after"}})"));
  ASSERT_TRUE(server.recorder.wait_event("ws:stop-deck", R"({"deck_id":"after"})"));
  EXPECT_EQ(server.recorder.events().size(), events_before + 1);
  EXPECT_EQ(server.recorder.lines_starting("[WS] "), std::vector<std::string>{"[WS] Stop deck: after"});
}

TEST_F(OverlayServer, OneMebibyteIsAcceptedAndOneByteMoreEndsTheConnection) {
  auto client = admitted_client();
  std::string big = R"({"type":"TOGGLE_DECK","payload":{"deck_id":"x"}})";
  // Padding brings the frame to exactly the permitted size, which tests the limit itself. The text
  // sent next is one byte longer.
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
  // There is no Origin header here, which is admitted like an allowed one, so this connection gets
  // past admission and fails only on its first frame.
  raw.send("GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto response = raw.read_until("\r\n\r\n");
  ASSERT_TRUE(response.starts_with("HTTP/1.1 101 ")) << response;
  // 0x81 is a final text frame and 0x05 is a length of five without the mask bit that clients must
  // set. In the expected answer 0x88 is a final close frame, 0x02 its length, and 0x03 0xEA the
  // code: 3 × 256 + 234 = 1002.
  std::string frame = "\x81\x05hello";  // FIN + text, no mask bit
  raw.send(frame);
  // The server answers with a close frame (1002, protocol error) and ends the connection even
  // though this client never answers it.
  EXPECT_EQ(raw.read_until_closed(), std::string("\x88\x02\x03\xea", 4));
  EXPECT_FALSE(raw.timed_out);
  ASSERT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0)));
  EXPECT_EQ(server.recorder.lines_starting("[WS] Error: ").size(), 1u);
}

TEST_F(OverlayServer, UpgradeHeaderAfterByte512Upgrades) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  // The Upgrade line lies beyond byte 512. If the server missed it, the request would look like a
  // plain GET for /tkm and be answered with the page instead of a 101.
  raw.send("GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(600, 'p') +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto response = raw.read_until("\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 101 ")) << response.substr(0, 40);
  EXPECT_TRUE(server.recorder.wait_event("ws:client-connected", client_count(1)));
}

TEST_F(OverlayServer, AHeadOverTheLimitIsNoUpgrade) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  // The Upgrade line comes early, but the head is too long to be accepted. The failure is logged
  // as a handshake error, yet the client is never counted, unlike one whose complete head merely
  // lacks the key.
  raw.send("GET /tkm HTTP/1.1\r\nUpgrade: websocket\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n");
  raw.read_until_closed();
  EXPECT_FALSE(raw.timed_out);
  EXPECT_EQ(server.recorder.lines_starting("WebSocket handshake error: ").size(), 1u);
  EXPECT_EQ(server.recorder.events().size(), 1u) << "only the server status: never counted";
}

TEST_F(OverlayServer, LongBroadcastGoesOutAsOneFinalTextFrame) {
  RawSocket raw;
  ASSERT_TRUE(raw.connect(port));
  raw.send("GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_TRUE(raw.read_until("\r\n\r\n").starts_with("HTTP/1.1 101 "));
  // The broadcast follows the 101 answer without a wait, so the test needs the client to be
  // subscribed before that answer goes out.
  server.broadcaster->broadcast_save_result(true, std::string(10000, 'x'));
  std::string text = R"({"type":"SAVE_RESULT","payload":{"success":true,"message":")" + std::string(10000, 'x') + "\"}}";
  // The search needs the whole text in one unbroken run. Beast splits long messages into several
  // frames by default, which would put frame headers inside the text and make the first byte 0x01
  // instead of 0x81.
  auto frame = raw.read_until(text);
  // The text is 10062 bytes: 10000 for the message and 62 for the JSON around it. That is over 125
  // and below 65536, so the header is four bytes, with the length in the last two as 0x27 0x4E.
  ASSERT_EQ(frame.size(), 4 + text.size());
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);  // FIN, text
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 126);   // unmasked, 16-bit length follows
  EXPECT_EQ((static_cast<unsigned char>(frame[2]) << 8) | static_cast<unsigned char>(frame[3]), text.size());
}

TEST_F(OverlayServer, ProperCloseIsReportedBeforeTheCountOut) {
  auto client = admitted_client();
  ASSERT_FALSE(client->close());
  ASSERT_TRUE(server.recorder.wait_line(false, "Client disconnected (remaining: 0)"));
  auto lines = server.recorder.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], (ConsoleLine{false, "[WS] Client disconnected"}));
}

// ---- broadcasts to clients ------------------------------------------------------------------------

TEST_F(OverlayServer, AnswerToClientConnectedIsNotMissed) {
  // The handler is in place before the client opens and broadcasts as soon as the connect event is
  // raised. The client must already be subscribed at that moment, or the text would go to nobody
  // and the read below would fail.
  server.recorder.on_event([&](const Event& event) {
    if (event.name == "ws:client-connected") server.broadcaster->broadcast_recording_status(true);
  });
  WsClient client;
  ASSERT_FALSE(client.open(port));
  std::string text;
  ASSERT_FALSE(client.read(text));
  EXPECT_EQ(text, R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})");
}

TEST_F(OverlayServer, EveryClientReceivesEveryBroadcastInOneOrderAsOneFrame) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(admitted_client());
  std::vector<std::string> sent;
  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    // The sender number is captured by value, because the loop variable changes while earlier
    // threads are still running.
    senders.emplace_back([&, s] {
      for (int i = 0; i < 30; ++i) {
        if (s == 0) {
          server.broadcaster->broadcast_recording_status(i % 2 == 0);
        } else {
          // The growing length makes each saved message different, so a swapped pair shows up in
          // the comparison. The status texts have only two forms and could hide one.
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
      // The two senders race, so no fixed order can be expected. What must hold is that each
      // further client sees the same order as the first, whatever that order turned out to be.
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
  // A small receive buffer fills quickly, so the server's writes to this client soon block and its
  // backlog grows while it reads nothing.
  ASSERT_FALSE(slow.open(port, "http://localhost", 4096));
  ASSERT_TRUE(server.recorder.wait([&] { return server.state->connected_clients.load() == 2; }));

  constexpr int kCount = 600;
  constexpr int kBatch = 64;  // well inside the 128 texts a client may fall behind
  // The 64 bytes left free hold the JSON around the message, 62 bytes, and the start of the
  // number. Text 0 is exactly 65536 bytes, and 8 MiB divided by that gives the 128 texts of the
  // bound.
  const std::string padding(64 * 1024 - 64, 'p');
  std::vector<std::string> received;
  std::mutex taken_mutex;
  std::condition_variable taken_changed;
  int taken = 0;
  // Set under the same mutex as the count when the reader stops for whatever reason. Without it, a
  // failed read would leave the sending loop waiting for a count that never comes.
  bool reader_done = false;
  std::thread reader([&] {
    for (int i = 0; i < kCount; ++i) {
      std::string text;
      if (fast->read(text, 30s)) break;
      // The lock is taken only after the read returns, so the sending loop can check the count
      // while the reader waits for the network.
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
      // At i = 63 the loop waits until 64 texts are taken, then sends the next batch. The fast
      // client is thus at most 64 behind. 600 is not a multiple of 64, so the last 24 texts have
      // no wait here and are covered by the join.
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
  // The limit is 600 - 128 = 472. A client that is cut receives only what had already been written
  // to it, not the newest 128 texts that were still inside the bound.
  EXPECT_LT(slow_received, kCount - 128);
  // The disconnect has to be seen before the held texts are checked, because this client's backlog
  // is released only when it leaves.
  EXPECT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(1)));
  EXPECT_EQ(server.state->connected_clients.load(), 1u);
  EXPECT_TRUE(server.recorder.lines_starting("[WS] Error").empty());
  // What the slow client never took is gone with it.
  EXPECT_EQ(server.broadcaster->held().texts, 0u);
}

TEST_F(OverlayServer, TextsEveryClientHasReadAreFreed) {
  auto client = admitted_client();
  const std::string padding(512 * 1024, 'c');
  // Each text is read before the next goes out, so the client is never more than one behind. In
  // all, 40 × 512 KiB = 20 MiB pass through, and none of it may remain.
  for (int i = 0; i < 40; ++i) {
    server.broadcaster->broadcast_save_result(true, std::to_string(i) + padding);
    std::string text;
    ASSERT_FALSE(client->read(text));
  }
  // The send task took every text before writing it: the channel holds none of them.
  EXPECT_EQ(server.broadcaster->held().texts, 0u);
  // The byte total is checked next to the text count, since a mistake in its bookkeeping would not
  // show in the number of texts.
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
    // The total may exceed the 4 MiB bound by one text: the padding plus 100 bytes for the JSON
    // around it and the number. Checking after each broadcast shows that the slow client's backlog
    // is dropped during the burst, not just at its end.
    EXPECT_LE(server.broadcaster->held().bytes, (4u << 20) + padding.size() + 100);
    std::string text;
    // The fast client reads each text before the next is sent, so only the slow one can fall
    // behind the bound.
    ASSERT_FALSE(fast.read(text, 30s));
    ASSERT_NE(text.find("\"message\":\"" + std::to_string(i) + ":"), std::string::npos) << i;
  }
  int slow_received = 0;
  std::string text;
  while (!slow.read(text, 30s)) ++slow_received;
  EXPECT_LT(slow_received, 40);
  EXPECT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(1)));
  EXPECT_EQ(server.broadcaster->held().texts, 0u);
}

// ---- descriptors -----------------------------------------------------------------------------------

TEST_F(OverlayServer, ThreeHundredConnectAndCloseGiveTheDescriptorsBack) {
  // Warm up whatever the first connections allocate once.
  http_exchange(port, "GET /tkm HTTP/1.1\r\n\r\n");
  auto before = open_descriptor_count();
  for (int i = 0; i < 300; ++i) {
    // The three ways of leaving take turns, 100 times each: a connection closed without a request,
    // a complete HTTP exchange, and a WebSocket client dropped without saying goodbye.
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
  // A descriptor may be closed slightly after the client has been counted out, so the number is
  // polled for up to 100 × 50 ms = 5 s. Fewer than before is also accepted, since the warm-up
  // connection may still have been closing when the first count was taken.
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
  // Starting from a copy keeps the hard limit as it is. Only the soft limit is lowered, so the
  // process may raise it again later without special rights.
  rlimit lowered = original;
  // Client and server run in one process, so the sockets created here and those the server accepts
  // draw on the same few remaining descriptors.
  lowered.rlim_cur = open_now + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  {
    std::vector<std::unique_ptr<RawSocket>> hogs;
    for (int i = 0; i < 8; ++i) {
      auto socket = std::make_unique<RawSocket>();
      // A negative descriptor means the limit has been reached. The loop stops there and keeps the
      // sockets it already has.
      if (socket->fd() < 0) break;
      // The system completes a connection as soon as it is in the listener's queue, even if the
      // server cannot accept it yet. The request bytes wait there too.
      socket->connect(port);
      socket->send("GET /tkm/config.js HTTP/1.1\r\n\r\n");
      hogs.push_back(std::move(socket));
    }
    ASSERT_FALSE(hogs.empty());
    // The hogs took the last descriptors: the server's accepts fail until some are free.
    std::this_thread::sleep_for(200ms);
    // The limit is raised while the hogs are still open, because the server needs new descriptors
    // to accept the connections in the queue. It must come before the reads, which depend on those
    // connections being served.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    // The listener backed off and came back: the connections that waited meanwhile are served.
    for (auto& hog : hogs) {
      auto response = hog->read_until_closed();
      EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    }
  }
  // A new connection after the hogs are gone shows that the listener keeps accepting and did not
  // merely work off its queue.
  auto response = http_exchange(port, "GET /tkm HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
}

}  // namespace
}  // namespace tkm::test

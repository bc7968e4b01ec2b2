// The real overlay server on loopback: start-up, ports and the HTTP routes.
#include "overlay_test_support.hpp"

#include <gtest/gtest.h>

#include "services/websocket/overlay_http.hpp"

namespace tkm::test {
namespace {

// ---- start-up ------------------------------------------------------------------------------

TEST_F(OverlayServer, PublishesItsPortAndRaisesServerStatus) {
  auto p = std::to_string(port);
  EXPECT_TRUE(server.recorder.wait_line(
      false, "WebSocket + HTTP overlay server listening on ws://127.0.0.1:" + p + " and http://127.0.0.1:" + p + "/tkm"));
  EXPECT_TRUE(server.recorder.wait_event("ws:server-status", "{\"connected_clients\":0,\"port\":" + p + "}"));
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
}

// Runs the same fallback as the fixed-port tests, but on ports the system hands out, so it does
// not depend on 9876-9878 being free.
TEST(OverlayServerPorts, FallsBackToTheNextPortOfTheList) {
  // Three free ports, the first one held by "another program".
  std::vector<std::uint16_t> ports;
  std::vector<std::unique_ptr<RawSocket>> probes;
  asio::io_context io;
  // Port 0 asks the system for a free port. This acceptor stays open to the end of the test, which
  // is what makes `ports[0]` unavailable to the server.
  tcp::acceptor blocker(io, {asio::ip::address_v4::loopback(), 0});
  ports.push_back(blocker.local_endpoint().port());
  for (int i = 0; i < 2; ++i) {
    // Unlike the blocker, each probe closes at the end of its turn: only its number is kept, and
    // the port is free again for the server to bind.
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    ports.push_back(probe.local_endpoint().port());
  }
  ServerUnderTest server;
  server.start(ports);
  ASSERT_TRUE(server.state->ready);
  EXPECT_EQ(server.port(), ports[1]);
  auto lines = server.recorder.lines();
  // Stops the test here if a line is missing, since the next checks index the first two lines
  // directly.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (ConsoleLine{true, "Port " + std::to_string(ports[0]) + " unavailable: Address already in use"}));
  auto p = std::to_string(ports[1]);
  EXPECT_EQ(lines[1], (ConsoleLine{false, "WebSocket + HTTP overlay server listening on ws://127.0.0.1:" + p +
                                              " and http://127.0.0.1:" + p + "/tkm"}));
  EXPECT_TRUE(server.recorder.wait_event("ws:server-status", "{\"connected_clients\":0,\"port\":" + p + "}"));
  auto script = http_exchange(ports[1], "GET /tkm/config.js HTTP/1.1\r\n\r\n");
  EXPECT_NE(script.find("ws://localhost:" + p), std::string::npos);
}

TEST(OverlayServerPorts, AllPortsTakenLeavesTheStatusNotReady) {
  asio::io_context io;
  std::vector<tcp::acceptor> blockers;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    blockers.emplace_back(io, tcp::endpoint{asio::ip::address_v4::loopback(), 0});
    ports.push_back(blockers.back().local_endpoint().port());
  }
  ServerUnderTest server;
  server.start(ports);
  // This is the last line a failed start prints, so once it is there the whole list can be
  // compared in order.
  ASSERT_TRUE(server.recorder.wait_line(true, "WebSocket server error: Could not bind to any WebSocket port"));
  std::vector<ConsoleLine> expected;
  for (auto p : ports) expected.push_back({true, "Port " + std::to_string(p) + " unavailable: Address already in use"});
  expected.push_back({true, "WebSocket server error: Could not bind to any WebSocket port"});
  EXPECT_EQ(server.recorder.lines(), expected);
  EXPECT_TRUE(server.recorder.events().empty());
  EXPECT_FALSE(server.state->ready);
  // A failed start leaves 9876 in `port`, whatever ports were tried. Code that needs a listening
  // server has to look at `ready` first.
  EXPECT_EQ(server.state->port.load(), 9876);
  EXPECT_EQ(server.state->connected_clients.load(), 0u);
}

// The program stops the server when its window closes, before it waits for its saves: a
// program started again meanwhile must find the port free, and clients must see the close.
TEST_F(OverlayServer, AStopFreesThePortAndClosesEveryConnection) {
  // Three stages of a connection are open at the stop: an admitted client, a request head cut off
  // in the middle of its Host line, and a socket that has sent nothing. Each must be closed.
  auto admitted = admitted_client();
  RawSocket half_head;  // a request whose head is still coming
  ASSERT_TRUE(half_head.connect(port));
  ASSERT_TRUE(half_head.send("GET /tkm HTTP/1.1\r\nHost: loc"));
  RawSocket idle;  // connected, nothing sent
  ASSERT_TRUE(idle.connect(port));
  ASSERT_TRUE(server.recorder.wait_event("ws:client-connected", client_count(1)));

  ASSERT_TRUE(server.stop(std::chrono::milliseconds(1000)));
  std::string text;
  auto ec = admitted->read(text);
  // Either error means that the connection itself ended. A read that timed out, or one that
  // returned a message, fails the check.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  for (RawSocket* raw : {&half_head, &idle}) {
    raw->read_until_closed();
    // `read_until_closed` can also return because its time ran out, so this flag is what proves
    // that the server closed the socket.
    EXPECT_FALSE(raw->timed_out);
  }
  EXPECT_TRUE(server.recorder.wait_event("ws:client-disconnected", client_count(0)));
  RawSocket refused;
  EXPECT_FALSE(refused.connect(port)) << "nothing listens on the port any more";

  // The program started again binds the first port of its list: the one just freed.
  ServerUnderTest next;
  // The list holds this one port only, so a port still in use would make the start fail instead of
  // being hidden by a fallback. The stopped `server` object still exists at this point.
  next.start({port});
  ASSERT_TRUE(next.state->ready);
  EXPECT_EQ(next.port(), port);
  EXPECT_TRUE(http_exchange(port, "GET /tkm/config.js HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
  // The request just made was answered by `next`, which has a recorder of its own. The half head
  // and the idle socket must leave no line here either: a stop is not to be taken for a client
  // that ended its request.
  EXPECT_EQ(server.recorder.lines_starting("[HTTP] ").size(), 0u) << "the stopped server serves nothing";
  EXPECT_TRUE(server.stop(std::chrono::milliseconds(1000))) << "a second stop only waits";
  // Two stops were asked for, but the line is printed once.
  EXPECT_EQ(server.recorder.lines_starting("Overlay server stopped"),
            std::vector<std::string>{"Overlay server stopped: port " + std::to_string(port) + " is free"});
}

// Opens the IPv6 socket by hand to reach ::1, which a server bound to every address of both
// families could also answer on.
TEST_F(OverlayServer, ListensOnIpv4LoopbackOnly) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  to.sin6_addr = in6addr_loopback;
  // Any failure will do: a refused connection, or a machine that has no IPv6 loopback.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ::close(fd);
  // Shows that the server was up, so that the failed IPv6 connection above says something about
  // the address it listens on.
  RawSocket v4;
  EXPECT_TRUE(v4.connect(port));
}

// ---- HTTP ------------------------------------------------------------------------------------

TEST_F(OverlayServer, UnknownPathsGetTheExact404Bytes) {
  // Paths are matched by case, so /TKM is not /tkm, and a target that is only a query has no known
  // path. A missing Host line does not matter here: three of the four requests have none and still
  // get the 404.
  for (std::string_view request : {
           "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
           "GET /index.html HTTP/1.1\r\n\r\n",
           "GET /TKM HTTP/1.1\r\n\r\n",
           "GET ?x=1 HTTP/1.1\r\n\r\n",
       }) {
    EXPECT_EQ(http_exchange(port, request), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << request;
  }
}

// The head is parsed once, by Beast's parser, and every decision is made from what its fields
// say: how a client spells them (blanks, case, folded lines, tokens in one field or in several)
// does not matter, and what is no request head is refused.
TEST_F(OverlayServer, EveryDecisionComesFromTheOneParseOfTheHeadWhateverItsSpelling) {
  // Ends with the empty line that closes a head, so every case has to put its own fields in front
  // of it.
  const std::string handshake = "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  const std::string upgraded = "HTTP/1.1 101 ";
  // This and `upgraded` are only the beginnings of an answer, while `forbidden` and `bad` are
  // complete answers. The loop below compares them accordingly.
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const std::string bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string answer;
    std::string line;  // a refusal's console line, after the peer
    // Ends the client's sending side but keeps its receiving side open. The server then sees the
    // input end before the empty line, and the client can still read the refusal.
    bool stop_sending = false;
  };
  // Already holds one Host field. Cases that test another Host spell out their request line
  // themselves, and the "several Host fields" case adds its second one to this.
  const std::string get = "GET /tkm HTTP/1.1\r\nHost: localhost\r\n";
  // A folded value is read as one: "h2c," and " websocket" on the next line name two protocols,
  // the second being the one wanted. Text that merely looks like an upgrade inside X-Note counts
  // for nothing, and neither does Upgrade without its Connection token: both get the page. Two
  // Host fields are refused as malformed with 400, before it matters which of them is allowed.
  const Case cases[] = {
      {"no blank after the colons", get + "Upgrade:websocket\r\nConnection:Upgrade\r\n" + handshake, upgraded, ""},
      {"two blanks after the colons", get + "Upgrade:  websocket\r\nConnection:  Upgrade\r\n" + handshake, upgraded,
       ""},
      {"names and values in any case", "GET /tkm HTTP/1.1\r\nHOST: LocalHost\r\nupgrade: WEBSOCKET\r\n"
                                       "CONNECTION: upgrade\r\n" + handshake,
       upgraded, ""},
      {"several tokens in Connection", get + "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n" + handshake,
       upgraded, ""},
      {"several Connection fields",
       get + "Connection: keep-alive\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + handshake, upgraded, ""},
      {"folded values", get + "Upgrade: h2c,\r\n websocket\r\nConnection: keep-alive,\r\n\tUpgrade\r\n" + handshake,
       upgraded, ""},
      {"the upgrade phrase inside another field", get + "X-Note: upgrade: websocket\r\n" + handshake, page, ""},
      {"Upgrade without Connection", get + "Upgrade: websocket\r\n" + handshake, page, ""},
      {"an Origin without a blank", get + "Upgrade: websocket\r\nConnection: Upgrade\r\norigin:null\r\n" + handshake,
       forbidden, "[WS] Rejected connection from # (forbidden origin: Some(\"null\"))"},
      {"a Host folded onto its next line",
       "GET /tkm HTTP/1.1\r\nHost:\r\n evil.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + handshake,
       forbidden, "[WS] Rejected connection from # (forbidden host: Some(\"evil.test\"))"},
      {"several Host fields", get + "Host: evil.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + handshake,
       bad, "[HTTP] Rejected request from # (malformed request head: several Host fields)"},
      {"a field without a colon", get + "Upgrade: websocket\r\nno colon here\r\n" + handshake, bad,
       "[HTTP] Rejected request from # (malformed request head: bad field)"},
      {"a method alone", "GET\r\n\r\n", bad, "[HTTP] Rejected request from # (malformed request head: bad method)"},
      {"lines ended by a line feed alone", "GET /tkm HTTP/1.1\nHost: localhost\n\n", bad,
       "[HTTP] Rejected request from # (malformed request head: bad version)"},
      {"a head the client ends before its empty line", "GET /tkm/styles.css HTTP/1.1\r\n", bad,
       "[HTTP] Rejected request from # (malformed request head: partial message)", true},
  };
  unsigned upgrades = 0;
  for (const auto& c : cases) {
    RawSocket raw;
    ASSERT_TRUE(raw.connect(port)) << c.name;
    ASSERT_TRUE(raw.send(c.request)) << c.name;
    if (c.stop_sending) raw.shutdown_sending();
    // An upgraded connection stays open, so reading until it closes would only run out the time.
    // The end of the answer's head is enough.
    if (c.answer == upgraded) {
      EXPECT_TRUE(raw.read_until("\r\n\r\n").starts_with(upgraded)) << c.name;
      // Counts events raised so far, not clients still connected: each socket is gone at the end
      // of its turn, but the count keeps growing by one per upgrade.
      EXPECT_TRUE(server.recorder.wait_event_count("ws:client-connected", ++upgrades)) << c.name;
      continue;
    }
    auto answer = raw.read_until_closed();
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.name << ": " << answer.substr(0, 60);
    // Cases without a console line expect the page, of which only the beginning is given. A
    // refusal is compared byte for byte.
    if (c.line.empty()) continue;
    EXPECT_EQ(answer, c.answer) << c.name;
    std::string line = c.line;
    // The peer's address is known only after connecting, so the table holds # in its place. Every
    // non-empty `line` must contain one.
    line.replace(line.find('#'), 1, raw.peer_text());
    EXPECT_TRUE(server.recorder.wait_line(true, line)) << c.name;
  }
  EXPECT_EQ(server.recorder.event_count("ws:client-connected"), upgrades) << "only the upgrades";
  // The refusals were decided from the head, before any WebSocket handshake was tried.
  EXPECT_TRUE(server.recorder.lines_starting("WebSocket handshake error: ").empty());
}

TEST_F(OverlayServer, HeadsArrivingInSeveralSegmentsAreSortedWhole) {
  const std::string upgrade_tail =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: http://localhost\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  struct Case {
    std::vector<std::string> segments;
    std::string answer_starts;
  };
  // The cuts fall between two fields, inside the name "Upgrade", inside the path and just before
  // the empty line. A server that decided on the first segment would take the first case for a
  // page request and answer 200 instead of 101.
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
    // Reads only to the end of the answer's head, because the 101 connections stay open.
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
  // The table also fixes what makes no difference: the method (HEAD gets the body too, POST is
  // served like GET), a query, the slash after /tkm, HTTP/1.0, and a wish for keep-alive, which is
  // still answered with Connection: close.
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
    // Compares the head as one string, so an added, missing or reordered line fails.
    // Content-Length is the body's size in bytes.
    EXPECT_EQ(response.substr(0, header_end + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: " + c.content_type + "\r\nContent-Length: " +
                  std::to_string(c.body.size()) + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n")
        << c.request;
    EXPECT_EQ(response.substr(header_end + 4), c.body) << c.request;
  }
  // The page refers to the three absolute paths, and config.js carries the bound port.
  auto page = overlay::overlay_page();
  // The paths have to be absolute because the page is served at both /tkm and /tkm/: a relative
  // "styles.css" would resolve to /styles.css from the first and to /tkm/styles.css from the
  // second.
  for (auto ref : {"/tkm/styles.css", "/tkm/config.js", "/tkm/overlay.js"}) EXPECT_NE(page.find(ref), std::string::npos);
  EXPECT_NE(overlay::generate_config_js(port).find("ws://localhost:" + std::to_string(port)), std::string::npos);
}

TEST_F(OverlayServer, RequestsToAnotherHostAreRefused) {
  const auto p = std::to_string(port);
  // Each entry is a whole header line with its line end, and the empty one sends no Host at all.
  // Names match in any case, with or without a port, and [::1] is accepted as a name although the
  // server listens on IPv4.
  for (std::string host : {std::string(), std::string("Host: localhost\r\n"), "Host: localhost:" + p + "\r\n",
                           "host: 127.0.0.1:" + p + "\r\n", "Host: [::1]:" + p + "\r\n", std::string("Host: LOCALHOST\r\n")}) {
    auto response = http_exchange(port, "GET /tkm/config.js HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << host;
  }
  // A page of another site whose name was made to resolve to 127.0.0.1 (DNS rebinding).
  for (std::string host : {"evil.test:" + p, std::string("evil.test"), "localhost.evil.test:" + p,
                           "127.0.0.1.nip.io:" + p, std::string("")}) {
    // A socket of its own instead of `http_exchange`, because the expected console line names the
    // client's address.
    RawSocket raw;
    ASSERT_TRUE(raw.connect(port));
    // Here `host` is only the value, so the empty entry sends a Host line with nothing in it. That
    // is refused as Some(""), whereas a request without the line was served above.
    raw.send("GET /tkm/config.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(raw.read_until_closed(), "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        << host;
    EXPECT_TRUE(server.recorder.wait_line(
        true, "[HTTP] Rejected request from " + raw.peer_text() + " (forbidden host: Some(\"" + host + "\"))"))
        << host;
  }
  // Six is the number of accepted requests in the first loop. The wait lets their lines arrive,
  // then the exact count shows that there are no more. Refusals start with "[HTTP] Rejected" and
  // do not match this prefix.
  EXPECT_TRUE(server.recorder.wait_lines_starting("[HTTP] 127.0.0.1:", 6));
  EXPECT_EQ(server.recorder.lines_starting("[HTTP] 127.0.0.1:").size(), 6u) << "refused requests print no path line";
}

TEST_F(OverlayServer, PrintsOneHttpLinePerRequest) {
  RawSocket socket;
  ASSERT_TRUE(socket.connect(port));
  socket.send("GET /tkm/config.js?cache=1 HTTP/1.1\r\n\r\n");
  socket.read_until_closed();
  // The path is printed without its query.
  EXPECT_TRUE(server.recorder.wait_line(false, "[HTTP] " + socket.peer_text() + " - /tkm/config.js"));
}

TEST_F(OverlayServer, ClientClosingAtOnceIsAnEmptyRequest) {
  RawSocket socket;
  ASSERT_TRUE(socket.connect(port));
  // Taken while the socket is still open, since the expected line is recognised by this address.
  auto peer = socket.peer_text();
  socket.close();
  // A connection that ends without a single byte is logged as a request for "/". One that ends
  // partway through its head is refused as malformed instead.
  EXPECT_TRUE(server.recorder.wait_line(false, "[HTTP] " + peer + " - /"));
}

TEST_F(OverlayServer, UnreadRequestBytesDoNotResetTheResponseAway) {
  RawSocket socket;
  ASSERT_TRUE(socket.connect(port));
  // The answer depends on the head alone, so the server can reply while much of this body is
  // unread. Closing a TCP socket with unread input sends a reset, which can make the client lose
  // an answer already on its way.
  std::string request = "POST /tkm/overlay.js HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'x');
  // Sends from a second thread: 200,000 bytes may not fit in the socket buffers, and a blocked
  // send must not keep this thread from reading the answer.
  std::thread writer([&] { socket.send(request); });
  auto response = socket.read_until_closed();
  writer.join();
  EXPECT_FALSE(socket.reset);
  // Checks the end of the script, so an answer cut short fails even when no reset was seen.
  EXPECT_TRUE(response.ends_with(overlay::overlay_js())) << response.size();
}

}  // namespace
}  // namespace tkm::test

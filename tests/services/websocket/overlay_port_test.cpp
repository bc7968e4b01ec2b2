// The server's own port list 9876, 9877, 9878 (these tests hold the ports' lock).
#include "overlay_test_support.hpp"

#include <gtest/gtest.h>

#include "services/websocket/overlay_http.hpp"

namespace tkm::test {
namespace {

// Binds a throwaway acceptor to each port in turn and looks only at the bind's error: each call
// overwrites `ec`, and a socket that failed to open fails to bind too. A probe closes when its
// turn ends, so true means the ports were free a moment ago, not that they are reserved.
bool ports_free() {
  asio::io_context io;
  for (auto port : kOverlayPorts) {
    error_code ec;
    tcp::acceptor probe(io);
    probe.open(tcp::v4(), ec);
    probe.set_option(tcp::acceptor::reuse_address(true), ec);  // as the server does
    probe.bind({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return false;
  }
  return true;
}

// Another program (an application started by another suite) may take a port of the list
// between the check and the start: that run says nothing about the server.
bool lost_a_port_to_another_program(const std::vector<ConsoleLine>& lines, std::uint16_t first_expected) {
  for (const auto& line : lines) {
    for (auto port : kOverlayPorts) {
      // Lines about ports below `first_expected` are the test's own doing and do not count: with
      // 9877, "Port 9876 unavailable" is passed over and "Port 9877 unavailable" returns true.
      if (port >= first_expected && line.text.starts_with("Port " + std::to_string(port) + " unavailable")) return true;
    }
  }
  return false;
}

std::string listening_line(std::uint16_t port) {
  auto p = std::to_string(port);
  return "WebSocket + HTTP overlay server listening on ws://127.0.0.1:" + p + " and http://127.0.0.1:" + p + "/tkm";
}

TEST(OverlayPorts, TheListIsFixed) { EXPECT_EQ(kOverlayPorts, (std::array<std::uint16_t, 3>{9876, 9877, 9878})); }

TEST(OverlayPorts, Takes9876WhenFree) {
  if (!ports_free()) GTEST_SKIP() << "another program holds 9876-9878";
  ServerUnderTest server;
  server.start(OverlayServerOptions{}.ports);
  // Comes before the checks below, which would otherwise fail over a port that another program
  // took.
  if (lost_a_port_to_another_program(server.recorder.lines(), 9876)) GTEST_SKIP() << "a port was taken meanwhile";
  ASSERT_TRUE(server.state->ready);
  EXPECT_EQ(server.port(), 9876);
  // Comparing the whole list also shows that no port was reported unavailable first.
  EXPECT_EQ(server.recorder.lines(), (std::vector<ConsoleLine>{{false, listening_line(9876)}}));
  auto script = http_exchange(9876, "GET /tkm/config.js HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(script.ends_with(overlay::generate_config_js(9876)));
}

TEST(OverlayPorts, FallsBackFrom9876To9877To9878) {
  if (!ports_free()) GTEST_SKIP() << "another program holds 9876-9878";
  asio::io_context io;
  // Outlives the rounds, so the held ports add up: 9876 in the first, 9876 and 9877 in the second.
  // Each round's server is destroyed at the end of its round and must have let go of 9877 by then,
  // or the next acceptor's constructor throws.
  std::vector<tcp::acceptor> held;
  for (std::uint16_t expected : {9877, 9878}) {
    held.emplace_back(io, tcp::endpoint{asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(expected - 1)});
    ServerUnderTest server;
    server.start(OverlayServerOptions{}.ports);
    if (lost_a_port_to_another_program(server.recorder.lines(), expected)) GTEST_SKIP() << "a port was taken meanwhile";
    ASSERT_TRUE(server.state->ready);
    EXPECT_EQ(server.port(), expected);
    std::vector<ConsoleLine> lines;
    // For 9878 this gives two error lines, 9876 then 9877, ahead of the listening line.
    for (std::uint16_t taken = 9876; taken < expected; ++taken) {
      lines.push_back({true, "Port " + std::to_string(taken) + " unavailable: Address already in use"});
    }
    lines.push_back({false, listening_line(expected)});
    EXPECT_EQ(server.recorder.lines(), lines);
    EXPECT_TRUE(server.recorder.wait_event(
        "ws:server-status", "{\"connected_clients\":0,\"port\":" + std::to_string(expected) + "}"));
    auto script = http_exchange(expected, "GET /tkm/config.js HTTP/1.1\r\n\r\n");
    EXPECT_NE(script.find("ws://localhost:" + std::to_string(expected)), std::string::npos);
    // A page told 9876 here would connect to whatever holds that port, not to this server.
    EXPECT_EQ(script.find("ws://localhost:9876"), std::string::npos);
  }
}

TEST(OverlayPorts, AllThreeTakenKeepsTheApplicationRunning) {
  if (!ports_free()) GTEST_SKIP() << "another program holds 9876-9878";
  asio::io_context io;
  std::vector<tcp::acceptor> held;
  for (auto port : kOverlayPorts) held.emplace_back(io, tcp::endpoint{asio::ip::address_v4::loopback(), port});
  ServerUnderTest server;
  server.start(OverlayServerOptions{}.ports);
  // The test holds all three ports itself, so it needs no skip for a lost one. Each port is tried
  // once, in list order, and one closing error follows.
  EXPECT_EQ(server.recorder.lines(),
            (std::vector<ConsoleLine>{{true, "Port 9876 unavailable: Address already in use"},
                                      {true, "Port 9877 unavailable: Address already in use"},
                                      {true, "Port 9878 unavailable: Address already in use"},
                                      {true, "WebSocket server error: Could not bind to any WebSocket port"}}));
  EXPECT_FALSE(server.state->ready);
  // `port` reads 9876 although nothing was bound, so it is `ready` that tells whether a server
  // listens.
  EXPECT_EQ(server.state->port.load(), 9876);
  EXPECT_TRUE(server.recorder.events().empty());
}

}  // namespace
}  // namespace tkm::test

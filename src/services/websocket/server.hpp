// The loopback HTTP + WebSocket overlay server (Beast stays inside server.cpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "services/websocket/broadcaster.hpp"
#include "services/websocket/console_writer.hpp"

namespace tkm {

// Told once the interface has taken an event: the page has run its listeners for it, or nobody
// listens. Called once, from any thread.
using EventDelivered = std::function<void()>;

// Raises an interface event; called from any server thread. payload_json is compact JSON.
// `delivered` may be empty; when it is not, the sink calls it once the event is taken, unless
// the sink throws (then it never calls it).
using EventSink = std::function<void(std::string event_name, std::string payload_json, EventDelivered delivered)>;

inline constexpr std::array<std::uint16_t, 3> kOverlayPorts = {9876, 9877, 9878};
inline constexpr std::uint32_t kMaxOverlayClients = 20;
inline constexpr std::size_t kWsMaxMessageSize = 1024 * 1024;
// Remote commands raised to the interface and not yet taken by it, for each client slot: a
// command beyond them is refused, with a console line and a COMMAND_REFUSED answer to its client.
// The commands of a client that has gone stay counted in its slot until the interface takes
// them, and a client takes the free slot with the fewest, so that reconnecting starts no count
// afresh, all clients together have at most kMaxOverlayClients times as many in flight, and a
// client that stays keeps its slot's whole share whatever the others send.
inline constexpr unsigned kMaxCommandsInFlight = 16;
// Answers to refused commands written or waiting to be written to one client; while that many
// wait, nothing more is read from it, so that a client that floods and does not read holds no
// more than these in the server's memory.
inline constexpr unsigned kMaxAnswersWaiting = 16;
// Threads the application gives the server, apart from the command workers: its handlers never
// block, and four keep twenty clients fed at a thousand broadcasts a second on a busy machine.
inline constexpr unsigned kOverlayServerThreads = 4;

// One console line, without its newline; `error` lines go to standard error.
using ConsoleSink = std::function<void(bool error, std::string line)>;

struct OverlayServerOptions {
  std::vector<std::uint16_t> ports{kOverlayPorts.begin(), kOverlayPorts.end()};  // 0: any free port
  // Limit for a connection before it is admitted as a WebSocket client (peek, HTTP request
  // and response, handshake), so that idle sockets cannot use up the descriptors.
  std::chrono::milliseconds admission_timeout{std::chrono::seconds(10)};
  // An admitted client is sent a WebSocket ping after each interval in which nothing arrived
  // from it, and closed like a client that left once twice the interval passes without a
  // byte (the pong included). Browsers and WebSocket libraries answer pings by themselves.
  std::chrono::milliseconds ping_interval{std::chrono::seconds(15)};
  ConsoleSink console = print_console_line;
};

// Stops the server start_server started: closes its listening socket, so that the port is free
// for another program at once ("Overlay server stopped: port N is free" on the console), and
// every connection it has, admitted or not; nothing is accepted after. Waits at most `limit`
// for the server's threads to have done it (zero: not at all, they do it all the same); true
// when they have. Any thread but the server's own; a second call only waits again.
using StopServer = std::function<bool(std::chrono::milliseconds limit)>;

// Starts the server task on `executor` (a multi-threaded pool is fine: every connection gets
// its own strand) and returns at once. The task binds the first free port of the list on
// 127.0.0.1, publishes it in `state`, raises "ws:server-status" and serves until it is stopped
// or the process ends; when no port can be bound it prints "WebSocket server error: ..." and
// ends, leaving `state` untouched. It never throws to the caller.
StopServer start_server(boost::asio::any_io_executor executor, EventSink events,
                        std::shared_ptr<WsBroadcaster> broadcaster, std::shared_ptr<WsState> state);

StopServer start_server(boost::asio::any_io_executor executor, EventSink events,
                        std::shared_ptr<WsBroadcaster> broadcaster, std::shared_ptr<WsState> state,
                        OverlayServerOptions options);

}  // namespace tkm

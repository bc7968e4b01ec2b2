// Helpers for driving the real overlay server on loopback: a recorder for its console lines
// and events, a raw socket with time limits, and a Beast WebSocket client with time limits
// (overlay_test_support.cpp, library tkm_overlay_test_support).
#pragma once

#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "services/websocket/server.hpp"

namespace tkm::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

inline constexpr auto kWaitLimit = 5s;

struct ConsoleLine {
  bool error;
  std::string text;
  bool operator==(const ConsoleLine&) const = default;
};
struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

// Records what the server prints and raises; waits are bounded.
class Recorder {
 public:
  // Events are taken at once, unless deliveries are held.
  EventSink sink() {
    return [this](std::string name, std::string payload, EventDelivered delivered) {
      std::function<void(const Event&)> hook;
      bool take_now = true;
      {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
        hook = on_event_;
        if (holding_ && delivered) {
          held_.push_back(delivered);
          take_now = false;
        }
      }
      if (hook) hook({name, payload});
      if (take_now && delivered) delivered();
      changed_.notify_all();
    };
  }
  // From now on the events wait, not taken, until release_deliveries: an interface that is busy.
  void hold_deliveries() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Takes every event held so far, and the later ones at once.
  void release_deliveries() {
    std::vector<EventDelivered> held;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (auto& delivered : held) delivered();
  }
  ConsoleSink console() {
    return [this](bool error, std::string line) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back({error, std::move(line)});
      }
      changed_.notify_all();
    };
  }
  void on_event(std::function<void(const Event&)> hook) {
    std::lock_guard lock(mutex_);
    on_event_ = std::move(hook);
  }

  bool wait_line(bool error, const std::string& text, std::chrono::milliseconds limit = kWaitLimit) {
    return wait([&] {
      for (const auto& line : lines_) {
        if (line.error == error && line.text == text) return true;
      }
      return false;
    }, limit);
  }
  bool wait_event(const std::string& name, const std::string& payload,
                  std::chrono::milliseconds limit = kWaitLimit) {
    return wait([&] {
      for (const auto& event : events_) {
        if (event.name == name && event.payload == payload) return true;
      }
      return false;
    }, limit);
  }
  // Waits until the server is ready or has given up.
  bool wait_started(const WsState& state) {
    return wait([&] {
      if (state.ready.load()) return true;
      for (const auto& line : lines_) {
        if (line.text.starts_with("WebSocket server error: ")) return true;
      }
      return false;
    });
  }
  // Waits until the event has been raised `times` times in all.
  bool wait_event_times(const std::string& name, const std::string& payload, std::size_t times,
                        std::chrono::milliseconds limit = kWaitLimit) {
    return wait([&] {
      std::size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name && event.payload == payload;
      return seen >= times;
    }, limit);
  }
  // Waits until `count` lines in all start with `prefix`.
  bool wait_lines_starting(std::string_view prefix, std::size_t count, std::chrono::milliseconds limit = kWaitLimit) {
    return wait([&] {
      std::size_t seen = 0;
      for (const auto& line : lines_) seen += line.text.starts_with(prefix);
      return seen >= count;
    }, limit);
  }
  // How many times the event has been raised, whatever its payload.
  std::size_t event_count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return count_locked(name);
  }
  bool wait_event_count(const std::string& name, std::size_t count, std::chrono::milliseconds limit = kWaitLimit) {
    return wait([&] { return count_locked(name) >= count; }, limit);
  }
  // `done` runs with the recorder locked: it must not call the recorder.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  std::vector<ConsoleLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> lines_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.text.starts_with(prefix)) out.push_back(line.text);
    }
    return out;
  }

 private:
  std::size_t count_locked(const std::string& name) const {
    std::size_t seen = 0;
    for (const auto& event : events_) seen += event.name == name;
    return seen;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ConsoleLine> lines_;
  std::vector<Event> events_;
  std::function<void(const Event&)> on_event_;
  bool holding_ = false;
  std::vector<EventDelivered> held_;
};

// The real server on a pool of its own; nothing is stopped before the pool goes.
class ServerUnderTest {
 public:
  ServerUnderTest() = default;
  explicit ServerUnderTest(std::size_t max_held_bytes)
      : broadcaster(std::make_shared<WsBroadcaster>(max_held_bytes)) {}

  std::shared_ptr<WsBroadcaster> broadcaster = std::make_shared<WsBroadcaster>();
  std::shared_ptr<WsState> state = std::make_shared<WsState>();
  Recorder recorder;

  ~ServerUnderTest() {
    pool_.stop();
    pool_.join();
  }

  // Starts on the given ports (0: any free port) and waits for the outcome.
  void start(std::vector<std::uint16_t> ports = {0},
             std::chrono::milliseconds admission_timeout = std::chrono::seconds(10),
             std::chrono::milliseconds ping_interval = std::chrono::seconds(15)) {
    OverlayServerOptions options;
    options.ports = std::move(ports);
    options.admission_timeout = admission_timeout;
    options.ping_interval = ping_interval;
    options.console = recorder.console();
    stop = start_server(pool_.get_executor(), recorder.sink(), broadcaster, state, options);
    recorder.wait_started(*state);
  }
  std::uint16_t port() const { return state->port.load(); }

  StopServer stop;  // set by start

 private:
  asio::thread_pool pool_{4};
};

inline std::string client_count(unsigned n) {
  return "{\"client_count\":" + std::to_string(n) + "}";
}

// A plain TCP client with POSIX calls and a time limit on every wait.
class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawSocket() { close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connect(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  void set_receive_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  std::uint16_t local_port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }
  std::string peer_text() const { return "127.0.0.1:" + std::to_string(local_port()); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything until the peer closes (or the limit passes; then `timed_out`).
  std::string read_until_closed(std::chrono::milliseconds limit = kWaitLimit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        return out;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        reset = n < 0;
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Reads until `marker` has arrived; returns what was read.
  std::string read_until(std::string_view marker, std::chrono::milliseconds limit = kWaitLimit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      if (::recv(fd_, &c, 1, 0) <= 0) break;
      out.push_back(c);
    }
    return out;
  }
  // Exactly `count` bytes, or fewer when the peer closes or the limit passes.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = kWaitLimit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      auto n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Ends sending: the server reads end-of-file after what was sent.
  void shutdown_sending() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool timed_out = false;
  bool reset = false;

 private:
  int fd_;
};

inline std::string http_exchange(std::uint16_t port, std::string_view request) {
  RawSocket socket;
  if (!socket.connect(port)) return "<connect failed>";
  socket.send(request);
  return socket.read_until_closed();
}

// A Beast WebSocket client; every operation is bounded by the stream's expiry. Its Beast code
// is compiled once, in overlay_test_support.cpp, not in every test file.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  error_code open(std::uint16_t port, std::optional<std::string> origin = "http://localhost",
                  int receive_buffer = 0);
  std::string peer_text() const { return "127.0.0.1:" + std::to_string(local_port); }

  error_code send(std::string_view text, bool binary = false);
  error_code read(std::string& text, std::chrono::milliseconds limit = kWaitLimit);
  error_code close();
  // Called for each ping from the server, while the client reads (its WebSocket layer answers it).
  void on_ping(std::function<void()> seen);

  std::uint16_t local_port = 0;
  std::string host = "127.0.0.1";  // the Host header of the handshake
  std::vector<std::pair<std::string, std::string>> extra_headers;  // added to the handshake

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

inline std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A request head that upgrades, written by hand for raw sockets.
inline constexpr std::string_view kUpgradeHead =
    "GET /tkm HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Origin: http://localhost\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// A client's text frame as written by hand: masked, as RFC 6455 has clients do, with the key 0 so
// that the payload stays as given.
inline std::string masked_text_frame(std::string_view text) {
  std::string frame = "\x81";
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(text.size() >> 8 & 0xFF);
    frame += static_cast<char>(text.size() & 0xFF);
  }
  frame.append(4, '\0');
  frame += text;
  return frame;
}

// A started server on any free port.
class OverlayServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    ASSERT_TRUE(server.state->ready);
    port = server.port();
  }
  // Opens an admitted client and waits until the server has announced it.
  std::unique_ptr<WsClient> admitted_client(std::optional<std::string> origin = "http://localhost") {
    auto client = std::make_unique<WsClient>();
    auto before = server.recorder.event_count("ws:client-connected");
    EXPECT_FALSE(client->open(port, std::move(origin)));
    EXPECT_TRUE(server.recorder.wait_event_count("ws:client-connected", before + 1));
    return client;
  }

  ServerUnderTest server;
  std::uint16_t port = 0;
};

}  // namespace tkm::test

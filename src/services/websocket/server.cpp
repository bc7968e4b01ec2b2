// The overlay server: listener, connection triage, HTTP routes, WebSocket admission and the
// two message tasks of every client. The only translation unit that includes Beast.
#include <utility>  // before awaitable.hpp (Boost 1.74 with g++ 12)

#include "services/websocket/server.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "models/server_status.hpp"
#include "services/websocket/client_commands.hpp"
#include "services/websocket/overlay_http.hpp"
#include "services/websocket/request_head.hpp"

namespace tkm {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kWsWriteBufferBytes = 128 * 1024;
constexpr auto kHttpDrainLimit = std::chrono::milliseconds(500);
// After a protocol error the WebSocket layer sends a close frame and waits for the client's;
// a client that never answers must not keep the connection (and its client slot) for ever.
constexpr auto kClosingHandshakeLimit = std::chrono::seconds(3);

struct Connection;

// The client slots, and the remote commands of each that the interface has not yet taken. A
// connection holds a slot from its admission (before its handshake) until it is counted out;
// the commands it raised stay counted in the slot until the interface takes them, even after
// it has gone. Only the receiving task of the client holding a slot raises its count (so a check
// and the increment after it need no lock); the interface's deliveries lower it, from any
// thread, possibly after the server has gone.
struct ClientSlots {
  std::array<std::atomic<bool>, kMaxOverlayClients> taken{};
  std::array<std::atomic<unsigned>, kMaxOverlayClients> commands_in_flight{};
};

struct ServerContext {
  boost::asio::any_io_executor pool;  // connections get strands of their own on it
  boost::asio::any_io_executor server_strand;  // the listener's; `acceptor` is touched only there
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;  // set once bound
  EventSink events;
  std::shared_ptr<WsBroadcaster> broadcaster;
  std::shared_ptr<WsState> state;
  OverlayServerOptions options;
  std::uint16_t port = 0;
  // Held by the clients admitted and not yet gone, their handshake done or under way;
  // `state->connected_clients` counts only those whose handshake succeeded.
  std::shared_ptr<ClientSlots> slots = std::make_shared<ClientSlots>();
  // Every connection not yet gone, so that a stop can close them; once stopped, none is added.
  mutable std::mutex connections_mutex;
  mutable std::vector<std::weak_ptr<Connection>> connections;
  mutable bool stopped = false;

  void print(std::string line) const { options.console(false, std::move(line)); }
  void print_error(std::string line) const { options.console(true, std::move(line)); }

  // Delivery failures are ignored: the server never fails because of a listener. `delivered`
  // is called once whatever happens to the event.
  void raise(std::string name, std::string payload, EventDelivered delivered = {}) const {
    if (!events) {
      if (delivered) delivered();
      return;
    }
    try {
      events(std::move(name), std::move(payload), delivered);
    } catch (...) {
      if (delivered) delivered();  // a sink that throws has not kept it
    }
  }
};
using Context = std::shared_ptr<const ServerContext>;

// "64 MiB" for whole mebibytes, "16 KiB" for whole kibibytes, "1000 bytes" otherwise.
std::string byte_size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = std::size_t{1} << 10;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// The accepted TCP socket, as its own type so that the WebSocket layer's teardown can be
// replaced below.
class OverlaySocket : public tcp::socket {
 public:
  explicit OverlaySocket(tcp::socket&& socket) : tcp::socket(std::move(socket)) {}
};

asio::awaitable<void> drain_and_close(OverlaySocket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(socket.get_executor());
  limit.expires_after(kClosingHandshakeLimit);
  limit.async_wait([&socket](error_code timer_ec) {
    error_code ignored;
    if (!timer_ec) socket.close(ignored);
  });
  std::array<char, 4096> sink;
  while (!ec) {
    co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  limit.cancel();
  socket.close(ec);
}

// After the closing handshake (or a protocol error) the WebSocket layer tears the TCP
// connection down by reading until the client closes. A client that never closes would hold
// the connection and its client slot for ever, so the wait is bounded.
template <class Handler>
void async_teardown(beast::role_type, OverlaySocket& socket, Handler&& handler) {
  asio::co_spawn(socket.get_executor(), drain_and_close(socket),
                 [handler = std::forward<Handler>(handler)](std::exception_ptr) mutable {
                   handler(error_code{});
                 });
}

// One accepted connection. The socket lives inside the WebSocket stream from the start, so
// the HTTP branch, the handshake and the message tasks all use the same object.
struct Connection {
  Connection(tcp::socket socket, Context context)
      : ws(OverlaySocket(std::move(socket))), deadline(ws.get_executor()), wake(ws.get_executor()),
        answers_taken(ws.get_executor()), context(std::move(context)) {}

  websocket::stream<OverlaySocket> ws;
  asio::steady_timer deadline;       // admission limit; cancelled once the client is open
  asio::steady_timer wake;           // the send task waits on it for the next broadcast or answer
  asio::steady_timer answers_taken;  // the receive task waits on it while its answers pile up
  Context context;
  std::string peer;
  BroadcastSubscription subscription;
  std::optional<std::size_t> slot;  // held from admission until counted out
  // Remote commands this client raised and the interface has not yet taken (part of its slot's
  // count); shared with the delivery callbacks, which may come after the connection has gone.
  std::shared_ptr<std::atomic<unsigned>> commands_in_flight = std::make_shared<std::atomic<unsigned>>(0);
  // Answers to this client's refused commands, for the send task; `answers_waiting` counts
  // these and the one being written. Touched only on the connection's strand.
  std::deque<std::string> answers;
  unsigned answers_waiting = 0;
  bool open = false;  // handshake done: the admission limit no longer applies
  bool stopping = false;
  int running_tasks = 0;

  OverlaySocket& socket() { return ws.next_layer(); }

  void close_socket() {
    error_code ignored;
    socket().close(ignored);
  }
};
using ConnectionPtr = std::shared_ptr<Connection>;

void arm_deadline(const ConnectionPtr& connection, std::chrono::milliseconds limit) {
  connection->deadline.expires_after(limit);
  connection->deadline.async_wait([weak = std::weak_ptr<Connection>(connection)](error_code ec) {
    if (ec) return;  // cancelled or re-armed
    if (auto alive = weak.lock(); alive && !alive->open) alive->close_socket();
  });
}

// ---- message tasks -------------------------------------------------------------------------

// Takes the free slot with the fewest commands in flight, none when every slot is held. Two
// connections after the last free slot cannot both take it.
std::optional<std::size_t> take_slot(ClientSlots& slots) {
  for (;;) {
    std::optional<std::size_t> fewest;
    for (std::size_t i = 0; i < kMaxOverlayClients; ++i) {
      if (slots.taken[i].load()) continue;
      if (!fewest || slots.commands_in_flight[i].load() < slots.commands_in_flight[*fewest].load()) fewest = i;
    }
    if (!fewest) return std::nullopt;
    bool free = false;
    if (slots.taken[*fewest].compare_exchange_strong(free, true)) return fewest;
  }
}

void give_slot_back(const Connection& connection) {
  if (connection.slot) connection.context->slots->taken[*connection.slot].store(false);
}

void count_out(const ConnectionPtr& connection) {
  const auto& context = *connection->context;
  give_slot_back(*connection);
  auto remaining = context.state->connected_clients.fetch_sub(1) - 1;
  context.print("Client disconnected (remaining: " + std::to_string(remaining) + ")");
  context.raise(std::string(interface_events::client_disconnected.name), overlay::client_count_payload(remaining));
}

// Whichever task ends first stops the other; the last one to end counts the client out.
void message_task_ended(const ConnectionPtr& connection) {
  if (!connection->stopping) {
    connection->stopping = true;
    connection->wake.cancel();
    connection->answers_taken.cancel();
    connection->close_socket();
  }
  if (--connection->running_tasks == 0) {
    connection->subscription = BroadcastSubscription();
    count_out(connection);
  }
}

// Raises the command to the interface, unless its client's slot has its share in flight; then
// it is refused, with a console line and an answer to the client alone. False when refused.
bool accept_command(const ConnectionPtr& connection, overlay::ClientCommand& command) {
  const auto& context = *connection->context;
  auto slots = context.slots;
  const std::size_t slot = *connection->slot;
  auto own = connection->commands_in_flight;
  // The client's own count is read first: by the time the slot's is read it can only have
  // fallen, so when the slot is full and the client's own were not, the rest were left by
  // clients that have gone.
  const unsigned own_in_flight = own->load();
  if (slots->commands_in_flight[slot].load() >= kMaxCommandsInFlight) {
    std::string why = std::to_string(kMaxCommandsInFlight) + " commands waiting for the interface";
    if (own_in_flight < kMaxCommandsInFlight) why += ", some left by clients that have gone";
    constexpr std::string_view kPrefix = "[WS] ";
    std::string_view what = command.console_line;
    if (what.starts_with(kPrefix)) what.remove_prefix(kPrefix.size());
    context.print_error("[WS] Refused from " + connection->peer + " (" + why + "): " + std::string(what));
    connection->answers.push_back(overlay::command_refused_message(command.tag, why));
    ++connection->answers_waiting;
    connection->wake.cancel();
    return false;
  }
  slots->commands_in_flight[slot].fetch_add(1);
  own->fetch_add(1);
  context.print(std::move(command.console_line));
  context.raise(std::move(command.event_name), std::move(command.payload_json), [slots, slot, own] {
    slots->commands_in_flight[slot].fetch_sub(1);
    own->fetch_sub(1);
  });
  return true;
}

asio::awaitable<void> receive_loop(ConnectionPtr connection) {
  const auto& context = *connection->context;
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    error_code ec;
    co_await connection->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (connection->stopping) break;
    if (ec == websocket::error::closed) {
      context.print("[WS] Client disconnected");
      break;
    }
    // A client silent past the ping limit is closed by the WebSocket layer: like one that left.
    if (ec == asio::error::eof || ec == beast::error::timeout) break;
    if (ec) {
      context.print_error("[WS] Error: " + ec.message());
      break;
    }
    if (!connection->ws.got_text()) continue;
    auto command = overlay::read_client_command(beast::buffers_to_string(buffer.data()));
    if (!command) continue;
    if (!accept_command(connection, *command)) {
      // The client reads its answers more slowly than it sends: nothing more is read from it
      // until the send task has written some, so its answers never pile up beyond the bound.
      while (connection->answers_waiting >= kMaxAnswersWaiting && !connection->stopping) {
        connection->answers_taken.expires_at(asio::steady_timer::time_point::max());
        error_code ignored;
        co_await connection->answers_taken.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
    }
  }
}

asio::awaitable<void> send_loop(ConnectionPtr connection) {
  auto& subscription = connection->subscription;
  connection->ws.text(true);
  while (!connection->stopping) {
    auto received = subscription.try_receive();
    using Status = BroadcastSubscription::Status;
    if (received.status == Status::text) {
      error_code ec;
      co_await connection->ws.async_write(asio::buffer(*received.text),
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    if (received.status == Status::lagged) {
      const auto& context = *connection->context;
      context.print_error("[WS] Client " + connection->peer + " cut for lagging: more than " +
                          byte_size_text(context.broadcaster->max_held_bytes()) +
                          " of broadcasts were waiting for it");
      break;
    }
    if (received.status != Status::empty) break;  // closed
    // Answers after the broadcasts ready: never before the greeting, and a client's own flood
    // never holds back what its overlay shows.
    if (!connection->answers.empty()) {
      std::string answer = std::move(connection->answers.front());
      connection->answers.pop_front();
      error_code ec;
      co_await connection->ws.async_write(asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      --connection->answers_waiting;
      connection->answers_taken.cancel();
      if (ec) break;
      continue;
    }
    connection->wake.expires_at(asio::steady_timer::time_point::max());
    subscription.on_ready([weak = std::weak_ptr<Connection>(connection),
                           executor = connection->wake.get_executor()] {
      asio::post(executor, [weak] {
        if (auto alive = weak.lock()) alive->wake.cancel();
      });
    });
    error_code ignored;
    co_await connection->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// ---- admission and handshake ---------------------------------------------------------------

// Reads the request head with Beast's parser, from the bytes as they arrive, up to
// overlay::kMaxRequestHeadBytes of them. Returns none when the client went or let the admission
// limit pass, nothing having been decided.
asio::awaitable<std::optional<overlay::HeadProgress>> read_request_head(const ConnectionPtr& connection,
                                                                        overlay::RequestHeadRead& head) {
  std::array<char, 4096> arrived;
  for (;;) {
    error_code ec;
    const std::size_t n = co_await connection->socket().async_read_some(
        asio::buffer(arrived), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return overlay::end_request_head(head);
    if (ec) co_return std::nullopt;
    auto progress = overlay::feed_request_head(head, {arrived.data(), n});
    if (progress != overlay::HeadProgress::more) co_return progress;
  }
}

// Writes the response; unless the client has stopped sending, ends sending first and drains
// briefly, since closing with unread request bytes would reset the connection and could
// destroy the response before the client reads it. Then closes.
asio::awaitable<void> respond_and_close(const ConnectionPtr& connection, std::string_view response,
                                        bool peer_closed) {
  auto& socket = connection->socket();
  error_code ec;
  co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && !peer_closed) {
    socket.shutdown(tcp::socket::shutdown_send, ec);
    arm_deadline(connection, kHttpDrainLimit);
    std::array<char, 4096> sink;
    std::size_t drained = 0;
    while (!ec && drained < 1024 * 1024) {
      drained += co_await socket.async_read_some(asio::buffer(sink),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  connection->deadline.cancel();
  connection->close_socket();
}

constexpr std::string_view kBadRequestResponse =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kForbiddenResponse =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kHeadTooLargeResponse =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The handshake on the parsed request; then the client is announced and its two message tasks
// start. Returns false when the handshake failed (the caller gives the slot back).
asio::awaitable<bool> handle_connection(ConnectionPtr connection,
                                        const overlay::RequestHeadParser::value_type& request) {
  const auto& context = *connection->context;
  auto& ws = connection->ws;
  ws.read_message_max(kWsMaxMessageSize);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kWsWriteBufferBytes);
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kClosingHandshakeLimit;
  // The WebSocket layer pings after half the idle time without a received byte and closes the
  // connection at the full idle time: a client that neither reads nor answers cannot keep
  // its slot.
  limits.idle_timeout = 2 * context.options.ping_interval;
  limits.keep_alive_pings = true;
  ws.set_option(limits);
  // Subscribed before the handshake answer goes out: the client's first frames are its greeting
  // (the newest settings, recording status and playing list broadcast), then whatever is
  // broadcast once the client has its answer, the answers to its requests included.
  connection->subscription = context.broadcaster->subscribe();
  error_code ec;
  // The request as parsed: handed over as bytes, the head would have to fit the WebSocket
  // layer's frame buffer (about 1.5 KB), and a browser's cookies for localhost easily do not.
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    connection->subscription = BroadcastSubscription();
    context.print_error("WebSocket handshake error: " + ec.message());
    co_return false;
  }
  connection->open = true;  // the admission limit no longer applies
  connection->deadline.cancel();
  // Each broadcast is written and flushed on its own: do not let Nagle hold a frame back
  // waiting for the client's delayed acknowledgement.
  connection->socket().set_option(tcp::no_delay(true), ec);

  auto total = context.state->connected_clients.fetch_add(1) + 1;
  context.print("New WebSocket connection from: " + connection->peer + " (total: " + std::to_string(total) + ")");
  context.raise(std::string(interface_events::client_connected.name), overlay::client_count_payload(total));

  connection->running_tasks = 2;
  auto executor = ws.get_executor();
  asio::co_spawn(executor, receive_loop(connection),
                 [connection](std::exception_ptr) { message_task_ended(connection); });
  asio::co_spawn(executor, send_loop(connection),
                 [connection](std::exception_ptr) { message_task_ended(connection); });
  co_return true;
}

// An upgrade request: judged by its Origin, given a slot, then handed to the handshake. Only a
// client whose handshake succeeds is counted and announced to the interface.
asio::awaitable<void> websocket_branch(ConnectionPtr connection, const overlay::RequestHeadRead& head,
                                       const overlay::RequestFacts& facts) {
  const auto& context = *connection->context;
  if (!overlay::is_origin_allowed(facts.origin)) {
    context.print_error("[WS] Rejected connection from " + connection->peer +
                        " (forbidden origin: " + overlay::debug_form(facts.origin) + ")");
    co_await respond_and_close(connection, kForbiddenResponse, false);
    co_return;
  }
  connection->slot = take_slot(*context.slots);
  if (!connection->slot) {
    context.print_error("[WS] Rejected connection from " + connection->peer + " (max clients reached: " +
                        std::to_string(kMaxOverlayClients) + ")");
    connection->deadline.cancel();
    connection->close_socket();
    co_return;
  }
  // Bytes a client sent after its head, before our answer, are dropped: RFC 6455 has it wait.
  if (!co_await handle_connection(connection, head.parser.get())) {
    give_slot_back(*connection);
    connection->deadline.cancel();
    connection->close_socket();
  }
}

// ---- HTTP ------------------------------------------------------------------------------------

asio::awaitable<void> http_branch(ConnectionPtr connection, std::string path, bool peer_closed) {
  const auto& context = *connection->context;
  context.print("[HTTP] " + connection->peer + " - " + path);
  co_await respond_and_close(connection, overlay::http_response(path, context.port), peer_closed);
}

asio::awaitable<void> connection_task(ConnectionPtr connection) {
  const auto& context = *connection->context;
  arm_deadline(connection, context.options.admission_timeout);
  overlay::RequestHeadRead head;
  auto progress = co_await read_request_head(connection, head);
  using overlay::HeadProgress;
  if (!progress) {
    connection->deadline.cancel();
    connection->close_socket();
    co_return;
  }
  // A client that closes at once has sent an empty request: the path "/".
  if (*progress == HeadProgress::empty) {
    co_await http_branch(connection, "/", true);
    co_return;
  }
  // A head over the limit is refused whole: what its first bytes say (a path, no Host yet, an
  // upgrade) is never acted on.
  if (*progress == HeadProgress::too_large) {
    context.print_error("[HTTP] Rejected request from " + connection->peer + " (request head larger than " +
                        byte_size_text(overlay::kMaxRequestHeadBytes) + ")");
    co_await respond_and_close(connection, kHeadTooLargeResponse, false);
    co_return;
  }
  if (*progress == HeadProgress::malformed) {
    context.print_error("[HTTP] Rejected request from " + connection->peer + " (malformed request head: " +
                        head.why_malformed + ")");
    co_await respond_and_close(connection, kBadRequestResponse, false);
    co_return;
  }
  // Every decision below is made from the one parse of the head.
  const auto facts = overlay::request_facts(head.parser.get());
  // Only requests to the server's own names are served: a page of another site whose name was
  // made to resolve to 127.0.0.1 (DNS rebinding) must not read the overlay or join it.
  if (!overlay::is_host_allowed(facts.host)) {
    context.print_error((facts.websocket_upgrade ? "[WS] Rejected connection from " : "[HTTP] Rejected request from ") +
                        connection->peer + " (forbidden host: " + overlay::debug_form(facts.host) + ")");
    co_await respond_and_close(connection, kForbiddenResponse, false);
    co_return;
  }
  if (facts.websocket_upgrade) {
    co_await websocket_branch(connection, head, facts);
  } else {
    co_await http_branch(connection, facts.path, false);
  }
}

// ---- listener --------------------------------------------------------------------------------

bool is_descriptor_exhaustion(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// Keeps a new connection where a stop finds it; false (and the socket closed) once stopped.
bool register_connection(const ServerContext& context, const ConnectionPtr& connection) {
  std::lock_guard lock(context.connections_mutex);
  if (context.stopped) {
    connection->close_socket();
    return false;
  }
  auto& connections = context.connections;
  // Forget those that have gone whenever the list has doubled since it was last cleared.
  if (connections.size() >= 64 && connections.size() == connections.capacity()) {
    std::erase_if(connections, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
  }
  connections.push_back(connection);
  return true;
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerContext> context) {
  auto& acceptor = *context->acceptor;
  asio::steady_timer backoff(acceptor.get_executor());
  auto pause = std::chrono::milliseconds(0);
  bool exhausted = false;
  for (;;) {
    tcp::socket socket(asio::make_strand(context->pool));
    error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      pause = std::chrono::milliseconds(0);
      if (std::exchange(exhausted, false)) context->print("Overlay server accepting connections again");
      tcp::endpoint peer = socket.remote_endpoint(ec);
      if (ec) continue;  // the peer has already gone
      auto connection = std::make_shared<Connection>(std::move(socket), context);
      connection->peer = endpoint_text(peer);
      if (!register_connection(*context, connection)) break;
      auto strand = connection->ws.get_executor();
      asio::co_spawn(strand, connection_task(std::move(connection)), asio::detached);
      continue;
    }
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
    // The status says ready, so the listener keeps going: transient errors are retried at
    // once, running out of descriptors or memory backs off until connections are released.
    if (is_descriptor_exhaustion(ec)) {
      if (!std::exchange(exhausted, true)) {
        context->print_error("Overlay server cannot accept connections: " + ec.message() +
                             " (trying again as descriptors are freed)");
      }
      pause = std::min(std::max(pause * 2, std::chrono::milliseconds(10)), std::chrono::milliseconds(1000));
    } else if (ec != asio::error::connection_aborted && ec != asio::error::interrupted &&
               ec != asio::error::try_again) {
      pause = std::min(std::max(pause * 2, std::chrono::milliseconds(1)), std::chrono::milliseconds(1000));
    } else {
      continue;
    }
    backoff.expires_after(pause);
    co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> server_task(std::shared_ptr<ServerContext> context) {
  auto executor = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(context->connections_mutex);
    if (context->stopped) co_return;  // stopped before it could bind
  }
  auto acceptor_owner = std::make_shared<tcp::acceptor>(executor);
  auto& acceptor = *acceptor_owner;
  bool bound = false;
  for (auto port : context->options.ports) {
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      context->port = acceptor.local_endpoint(ec).port();
      if (!ec) {
        bound = true;
        break;
      }
    }
    context->print_error("Port " + std::to_string(port) + " unavailable: " + ec.message());
    error_code ignored;
    acceptor.close(ignored);
  }
  if (!bound) {
    context->print_error("WebSocket server error: Could not bind to any WebSocket port");
    co_return;
  }
  auto port_text = std::to_string(context->port);
  context->print("WebSocket + HTTP overlay server listening on ws://127.0.0.1:" + port_text +
                 " and http://127.0.0.1:" + port_text + "/tkm");
  context->acceptor = std::move(acceptor_owner);
  context->state->port.store(context->port);
  context->state->ready.store(true);
  context->raise(std::string(interface_events::server_status.name), overlay::server_status_payload(context->port));
  co_await accept_loop(std::move(context));
}

// Counts the closes a stop has asked for down to zero.
struct Countdown {
  std::mutex mutex;
  std::condition_variable zero;
  std::size_t left;

  explicit Countdown(std::size_t count) : left(count) {}
  void done() {
    std::lock_guard lock(mutex);
    if (--left == 0) zero.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return zero.wait_for(lock, limit, [this] { return left == 0; });
  }
};

// Each socket is closed on its own strand, where its tasks run: they end with the errors of
// their cancelled operations, quietly for admitted clients, which are counted out as usual.
bool stop_server(const std::shared_ptr<ServerContext>& context, std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(context->connections_mutex);
    context->stopped = true;
    for (const auto& weak : context->connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    context->connections.clear();
  }
  auto countdown = std::make_shared<Countdown>(open.size() + 1);
  asio::post(context->server_strand, [context, countdown] {
    if (context->acceptor && context->acceptor->is_open()) {
      error_code ignored;
      context->acceptor->close(ignored);
      context->print("Overlay server stopped: port " + std::to_string(context->port) + " is free");
    }
    countdown->done();
  });
  for (auto& connection : open) {
    auto strand = connection->ws.get_executor();
    asio::post(strand, [connection = std::move(connection), countdown] {
      connection->stopping = true;
      connection->deadline.cancel();
      connection->wake.cancel();
      connection->answers_taken.cancel();
      connection->close_socket();
      countdown->done();
    });
  }
  return countdown->wait(limit);
}

}  // namespace

StopServer start_server(boost::asio::any_io_executor executor, EventSink events,
                        std::shared_ptr<WsBroadcaster> broadcaster, std::shared_ptr<WsState> state) {
  return start_server(std::move(executor), std::move(events), std::move(broadcaster), std::move(state),
                      OverlayServerOptions{});
}

StopServer start_server(boost::asio::any_io_executor executor, EventSink events,
                        std::shared_ptr<WsBroadcaster> broadcaster, std::shared_ptr<WsState> state,
                        OverlayServerOptions options) {
  auto context = std::make_shared<ServerContext>();
  context->pool = executor;
  context->events = std::move(events);
  context->broadcaster = std::move(broadcaster);
  context->state = std::move(state);
  context->options = std::move(options);
  if (!context->options.console) context->options.console = print_console_line;
  auto strand = asio::make_strand(executor);
  context->server_strand = strand;
  // The server's tasks keep its context; the stop does not, so that it never outlives the pool.
  StopServer stop = [weak = std::weak_ptr<ServerContext>(context)](std::chrono::milliseconds limit) {
    auto context = weak.lock();
    return context ? stop_server(context, limit) : true;
  };
  asio::co_spawn(strand, server_task(std::move(context)), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      print_console_line(true, std::string("WebSocket server error: ") + e.what());
    } catch (...) {
    }
  });
  return stop;
}

}  // namespace tkm

// The Beast WebSocket client of the overlay tests, compiled once for every test file.
#include "overlay_test_support.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace tkm::test {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// Turns Beast's asynchronous WebSocket operations into blocking calls for the tests. The client's
// methods pass run a function that starts one operation; run sets the expiry on the TCP layer,
// drives a private io_context on the calling thread until no work is left, and returns the
// operation's error code. The stream keeps the connection between calls, so open comes before
// send, read and close. Nothing runs between calls, so pings are noticed and answered only during
// one.
struct WsClient::Stream {
  // Runs one operation to its end; the stream's expiry bounds it.
  template <class Start>
  error_code run(Start start, std::chrono::milliseconds limit = kWaitLimit) {
    error_code result;
    beast::get_lowest_layer(ws).expires_after(limit);
    start([&result](error_code ec, auto&&...) { result = ec; });
    // The previous run left the context stopped; without the restart, run would return at once and
    // result would still say success.
    io.restart();
    io.run();
    return result;
  }

  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
};

WsClient::WsClient() : stream_(std::make_unique<Stream>()) {}
WsClient::~WsClient() = default;

error_code WsClient::open(std::uint16_t port, std::optional<std::string> origin, int receive_buffer) {
  auto& ws = stream_->ws;
  auto& socket = ws.next_layer().socket();
  error_code ec;
  socket.open(tcp::v4(), ec);
  // Set before connecting, since TCP settles its window scaling during the connection handshake.
  if (receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return ec;
  local_port = socket.local_endpoint(ec).port();
  // Runs later, while the handshake request is built, so it holds copies; set replaces an earlier
  // field of the same name.
  ws.set_option(websocket::stream_base::decorator([origin, headers = extra_headers](websocket::request_type& request) {
    if (origin) request.set(beast::http::field::origin, *origin);
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  // Zero lifts Beast's limit on the size of an incoming message.
  ws.read_message_max(0);
  ws.auto_fragment(false);
  return stream_->run([&](auto handler) { ws.async_handshake(host, "/tkm", handler); });
}

error_code WsClient::send(std::string_view text, bool binary) {
  auto& ws = stream_->ws;
  ws.binary(binary);
  return stream_->run([&](auto handler) { ws.async_write(asio::buffer(text), handler); });
}

error_code WsClient::read(std::string& text, std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  auto ec = stream_->run([&](auto handler) { stream_->ws.async_read(buffer, handler); }, limit);
  // Replaces the caller's text even after an error, with whatever had arrived.
  text = beast::buffers_to_string(buffer.data());
  return ec;
}

error_code WsClient::close() {
  return stream_->run([&](auto handler) { stream_->ws.async_close(websocket::close_code::normal, handler); });
}

void WsClient::on_ping(std::function<void()> seen) {
  stream_->ws.control_callback([seen = std::move(seen)](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) seen();
  });
}

}  // namespace tkm::test

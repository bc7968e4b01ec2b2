// A request head read once, by Beast's HTTP parser, and what the overlay server decides from it:
// the path, Host, Origin and whether it asks for a WebSocket upgrade. No I/O: the server feeds it
// the bytes as they arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace tkm::overlay {

// The longest request head taken, the empty line that ends it included.
inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;

using RequestHeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// A head being read. Beast's own header limit depends on how the bytes arrive (it lets a head
// given in one piece run past it), so the bytes are counted here: at most kMaxRequestHeadBytes
// are ever handed to the parser, and a head not whole by then is too large.
struct RequestHeadRead {
  RequestHeadRead();

  RequestHeadParser parser;  // reads the head only, never a body
  std::string unparsed;      // bytes taken that the parser has not used yet
  std::size_t taken = 0;     // bytes handed over so far, at most kMaxRequestHeadBytes
  std::string why_malformed;  // set when the head is malformed
};

enum class HeadProgress {
  more,       // the head is not whole yet
  done,       // the head is whole: parser.get() holds it
  too_large,  // the head does not end within kMaxRequestHeadBytes
  malformed,  // not a request head (why_malformed says why)
  empty,      // the client stopped sending before its first byte
};

// Hands the bytes that have arrived to the parser, those beyond the limit excepted. Once the
// head is whole, repeated Connection and Upgrade fields are joined into one each (RFC 7230
// 3.2.2), so that the WebSocket handshake sees every token; a head with more than one Host
// (RFC 7230 5.4) or Origin field (RFC 6454 7.3) is malformed.
HeadProgress feed_request_head(RequestHeadRead& read, std::string_view arrived);

// The client stopped sending: empty before the first byte, malformed after it.
HeadProgress end_request_head(RequestHeadRead& read);

// What the server acts on, from a whole head; texts are UTF-8, invalid bytes as U+FFFD.
struct RequestFacts {
  std::string path;                   // the request target up to its first '?'
  std::optional<std::string> host;    // the Host field, none without one
  std::optional<std::string> origin;  // the Origin field, none without one
  // GET, HTTP/1.1 or later, "upgrade" among the Connection tokens and "websocket" among the
  // Upgrade tokens, in any case and with any optional white space.
  bool websocket_upgrade = false;
};

RequestFacts request_facts(const boost::beast::http::request_header<>& head);

}  // namespace tkm::overlay

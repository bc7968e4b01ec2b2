/*
 * Turns bytes that arrive in pieces into one parsed request head, then into the few facts the
 * server acts on. The caller repeats feed_request_head while it answers `more`, or calls
 * end_request_head when the client stops sending; request_facts is for a head reported as done.
 * RequestHeadRead carries the parser, the unused bytes and the running count from one call to the
 * next.
 */
#include "services/websocket/request_head.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "base/utf8.hpp"

namespace tkm::overlay {
namespace {

namespace http = boost::beast::http;

std::string_view view_of(boost::beast::string_view text) { return {text.data(), text.size()}; }

// True when any of the fields named `name` lists `token` (a comma-separated token list, tokens
// compared in any case, optional white space around them).
bool lists_token(const http::request_header<>& head, http::field name, std::string_view token) {
  for (auto [at, end] = head.equal_range(name); at != end; ++at) {
    if (http::token_list{at->value()}.exists({token.data(), token.size()})) return true;
  }
  return false;
}

void join_repeated(http::request_header<>& head, http::field name) {
  if (head.count(name) < 2) return;
  std::string joined;
  for (auto [at, end] = head.equal_range(name); at != end; ++at) {
    // "keep-alive" and "Upgrade" become "keep-alive, Upgrade". The text is gathered apart because
    // set() below removes the fields being read.
    if (!joined.empty()) joined += ", ";
    joined += view_of(at->value());
  }
  head.set(name, joined);
}

HeadProgress finish(RequestHeadRead& read) {
  auto& head = read.parser.get();
  for (auto [name, text] : {std::pair{http::field::host, "several Host fields"},
                            std::pair{http::field::origin, "several Origin fields"}}) {
    // Checked before request_facts, whose find() looks at a single field and would not notice a
    // second, differing one.
    if (head.count(name) > 1) {
      read.why_malformed = text;
      return HeadProgress::malformed;
    }
  }
  join_repeated(head, http::field::connection);
  join_repeated(head, http::field::upgrade);
  return HeadProgress::done;
}

}  // namespace

RequestHeadRead::RequestHeadRead() {
  // The count above decides; Beast's limit, the same figure, never refuses a head within it.
  parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
  parser.eager(false);
}

HeadProgress feed_request_head(RequestHeadRead& read, std::string_view arrived) {
  // With 16,000 bytes taken, only 384 more are used. `taken` never passes the limit, so the
  // subtraction cannot wrap.
  arrived = arrived.substr(0, kMaxRequestHeadBytes - read.taken);
  read.taken += arrived.size();
  read.unparsed.append(arrived);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t used = read.parser.put(boost::asio::buffer(read.unparsed), ec);
    // The parser may use only part of the input; the rest stays in front of the bytes that arrive
    // next.
    read.unparsed.erase(0, used);
    if (ec == http::error::header_limit) return HeadProgress::too_large;
    if (ec && ec != http::error::need_more) {
      read.why_malformed = ec.message();
      return HeadProgress::malformed;
    }
    if (read.parser.is_header_done()) return finish(read);
    // Without progress another pass would see the same bytes and loop for ever.
    if (ec || used == 0) break;
  }
  // Tested after is_header_done(), so a head that ends exactly on the last permitted byte is still
  // accepted.
  return read.taken == kMaxRequestHeadBytes ? HeadProgress::too_large : HeadProgress::more;
}

HeadProgress end_request_head(RequestHeadRead& read) {
  if (read.taken == 0) return HeadProgress::empty;
  boost::system::error_code ec;
  read.parser.put_eof(ec);
  // The fallback text keeps the reason from being empty when put_eof reports no error.
  read.why_malformed = ec ? ec.message() : "no request head";
  return HeadProgress::malformed;
}

RequestFacts request_facts(const http::request_header<>& head) {
  RequestFacts facts;
  const std::string_view target = view_of(head.target());
  // Without a '?', find() gives npos and substr keeps the whole target.
  facts.path = utf8_lossy(target.substr(0, target.find('?')));
  if (auto host = head.find(http::field::host); host != head.end()) facts.host = utf8_lossy(view_of(host->value()));
  if (auto origin = head.find(http::field::origin); origin != head.end()) {
    facts.origin = utf8_lossy(view_of(origin->value()));
  }
  // Beast gives the version as major times ten plus minor, so 11 is HTTP/1.1.
  facts.websocket_upgrade = head.method() == http::verb::get && head.version() >= 11 &&
                            lists_token(head, http::field::connection, "upgrade") &&
                            lists_token(head, http::field::upgrade, "websocket");
  return facts;
}

}  // namespace tkm::overlay

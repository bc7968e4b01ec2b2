// A request head read once by Beast's parser: what the server decides from it whatever the
// spelling, however its bytes arrive, and where its limit lies.
#include "services/websocket/request_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tkm::overlay {
namespace {

// Feeds the bytes in pieces of `piece` bytes (all at once for 0), then ends the input.
HeadProgress read_in_pieces(RequestHeadRead& read, std::string_view bytes, std::size_t piece) {
  // A step of 0 would never advance the loop. One more than the size takes everything in one piece
  // and stays above 0 for empty input, which skips the loop and leaves the verdict to
  // end_request_head.
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    // The first answer other than more is final: later pieces are not fed and the end of input is
    // not reported.
    if (auto progress = feed_request_head(read, bytes.substr(at, piece)); progress != HeadProgress::more) {
      return progress;
    }
  }
  return end_request_head(read);
}

// 0 feeds the head whole, and 1 splits it inside each token and line ending, so a parser that
// relied on seeing a complete line in one call would fail here.
constexpr std::size_t kPieces[] = {0, 1, 7, 1536};

TEST(RequestHead, FactsWhateverTheSpelling) {
  struct Case {
    std::string name;
    std::string head;
    bool upgrade;
    std::string path = "/tkm";
    // An absent field is nullopt, which differs from a field that is there without a value: the
    // row with empty Host and Origin expects "" for both.
    std::optional<std::string> host = std::nullopt;
    std::optional<std::string> origin = std::nullopt;
  };
  const std::string get = "GET /tkm HTTP/1.1\r\n";
  // The upgrade is true only for a GET in HTTP/1.1 whose Upgrade list holds the token websocket
  // and whose Connection list holds the token upgrade, in any case. Tokens are compared whole, so
  // "websockets" does not count. The path ends at the question mark: "/tkm/config.js?v=2#frag"
  // gives "/tkm/config.js", while "/TKM/%41#frag", having no query, keeps both its fragment and
  // its escape. Bytes that are not UTF-8 become the replacement character EF BF BD.
  const Case cases[] = {
      {"an upgrade as browsers write it", get + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n", true},
      {"no blank after the colons", get + "Upgrade:websocket\r\nConnection:Upgrade\r\n\r\n", true},
      {"blanks and tabs around the values", get + "Upgrade:  websocket \t\r\nConnection:\t Upgrade  \r\n\r\n", true},
      {"names and values in any case", get + "UPGRADE: WebSocket\r\nconnection: UPGRADE\r\n\r\n", true},
      {"several tokens in Connection", get + "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n", true},
      {"several Connection fields", get + "Connection: keep-alive\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       true},
      {"several tokens in Upgrade", get + "Upgrade: h2c, websocket\r\nConnection: Upgrade\r\n\r\n", true},
      {"folded values", get + "Upgrade: h2c,\r\n websocket\r\nConnection: keep-alive,\r\n\tUpgrade\r\n\r\n", true},
      {"the phrase inside another field", get + "X-Note: please upgrade: websocket now\r\n\r\n", false},
      {"Upgrade without Connection", get + "Upgrade: websocket\r\n\r\n", false},
      {"Connection without the upgrade token", get + "Connection: keep-alive\r\nUpgrade: websocket\r\n\r\n", false},
      {"a token that only begins like websocket", get + "Upgrade: websockets\r\nConnection: Upgrade\r\n\r\n", false},
      {"an upgrade by POST", "POST /tkm HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
      {"an upgrade in HTTP/1.0", "GET /tkm HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
      {"Host and Origin", get + "Host: localhost:9876\r\nOrigin: http://localhost:5173\r\n\r\n", false, "/tkm",
       "localhost:9876", "http://localhost:5173"},
      {"Host and Origin in any case, blanks around them", get + "hOST:  evil.test \r\nORIGIN:null\t\r\n\r\n", false,
       "/tkm", "evil.test", "null"},
      {"empty Host and Origin", get + "Host:\r\nOrigin:\r\n\r\n", false, "/tkm", "", ""},
      {"fields that only end like Host and Origin", get + "X-Forwarded-Host: a\r\nX-Origin: b\r\n\r\n", false},
      {"bytes that are not UTF-8", "GET /caf\xC3\xA9\xFF HTTP/1.1\r\nHost: \xFF\r\n\r\n", false, "/caf\xC3\xA9\xEF\xBF\xBD",
       "\xEF\xBF\xBD"},
      {"a query", "GET /tkm/config.js?v=2#frag HTTP/1.1\r\n\r\n", false, "/tkm/config.js"},
      {"only a query", "GET ?only=query HTTP/1.1\r\n\r\n", false, ""},
      {"a fragment and escapes kept", "GET /TKM/%41#frag HTTP/1.1\r\n\r\n", false, "/TKM/%41#frag"},
      {"a body after the head", "POST /tkm HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : kPieces) {
      RequestHeadRead read;
      // Stops the test on failure, because the facts below are read from the parser and mean
      // something only once the head is complete.
      ASSERT_EQ(read_in_pieces(read, c.head, piece), HeadProgress::done) << c.name << ", pieces of " << piece;
      const auto facts = request_facts(read.parser.get());
      EXPECT_EQ(facts.websocket_upgrade, c.upgrade) << c.name;
      EXPECT_EQ(facts.path, c.path) << c.name;
      EXPECT_EQ(facts.host, c.host) << c.name;
      EXPECT_EQ(facts.origin, c.origin) << c.name;
    }
  }
}

TEST(RequestHead, RepeatedConnectionAndUpgradeFieldsAreJoinedForTheHandshake) {
  RequestHeadRead read;
  ASSERT_EQ(read_in_pieces(read,
                           "GET / HTTP/1.1\r\nConnection: keep-alive\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
                           "Upgrade: websocket\r\n\r\n",
                           0),
            HeadProgress::done);
  const auto& head = read.parser.get();
  namespace http = boost::beast::http;
  // The two Connection fields have become one, with their values in order of arrival: "keep-alive"
  // and then "Upgrade". Indexing a Beast header by name gives the first match only, so without the
  // joining a reader would find "keep-alive" and miss the upgrade.
  EXPECT_EQ(head.count(http::field::connection), 1u);
  EXPECT_EQ(head[http::field::connection], "keep-alive, Upgrade");
  EXPECT_EQ(head[http::field::upgrade], "h2c, websocket");
}

TEST(RequestHead, WhatIsNoRequestHead) {
  struct Case {
    std::string head;
    HeadProgress progress;
    std::string why;
  };
  // No bytes at all is empty, with no reason given, whereas a head cut off anywhere before its
  // blank line is malformed as a partial message. A second Host or Origin is refused even when its
  // name is spelled in another case, so there is never a choice between two values.
  const Case cases[] = {
      {"", HeadProgress::empty, ""},
      {"GET /tkm/sty", HeadProgress::malformed, "partial message"},  // the client stopped sending
      {"GET /tkm HTTP/1.1\r\nHost: localhost\r\n", HeadProgress::malformed, "partial message"},
      {"GET\r\n\r\n", HeadProgress::malformed, "bad method"},
      {"GET /tkm HTTP/1.1\nHost: localhost\n\n", HeadProgress::malformed, "bad version"},
      {"GET /tkm HTTP/1.1\r\nno colon here\r\n\r\n", HeadProgress::malformed, "bad field"},
      {"GET /tkm HTTP/1.1\r\nHost : localhost\r\n\r\n", HeadProgress::malformed, "bad field"},
      {"GET /tkm HTTP/1.1\r\nHost: localhost\r\nHost: evil.test\r\n\r\n", HeadProgress::malformed,
       "several Host fields"},
      {"GET /tkm HTTP/1.1\r\nOrigin: http://localhost\r\norigin: null\r\n\r\n", HeadProgress::malformed,
       "several Origin fields"},
  };
  for (const auto& c : cases) {
    RequestHeadRead read;
    EXPECT_EQ(read_in_pieces(read, c.head, 0), c.progress) << c.head;
    EXPECT_EQ(read.why_malformed, c.why) << c.head;
  }
}

// A head of exactly `size` bytes, its empty line included.
std::string head_of_size(std::size_t size, std::string_view first_line) {
  // Everything but the padding. With "GET /tkm HTTP/1.1\r\n", 19 bytes, it comes to 19 + 7 + 4 =
  // 30, so a size of 100 gets 70 letters of padding. The size must be no smaller than this, or the
  // unsigned subtraction below wraps around.
  const std::string fixed = std::string(first_line) + "X-Pad: \r\n\r\n";
  return std::string(first_line) + "X-Pad: " + std::string(size - fixed.size(), 'p') + "\r\n\r\n";
}

TEST(RequestHead, TheLimitCountsEveryByteOfTheHeadHoweverItArrives) {
  // The target alone outgrows the limit, so the limit is reached before the first line has ended.
  const std::string long_target = "GET /tkm?" + std::string(kMaxRequestHeadBytes, 'q') + " HTTP/1.1\r\n";
  // The sizes vary where the limit falls: with single bytes it coincides with the end of a piece,
  // and with the whole input it lies inside one.
  for (std::size_t piece : {0u, 1u, 7u, 1536u, 4096u}) {
    for (std::string_view first_line : {"GET /tkm HTTP/1.1\r\n", "GET /tkm?xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx HTTP/1.1\r\n"}) {
      RequestHeadRead within;
      // A head of exactly the limit is accepted, and the body bytes behind it do not count towards
      // the limit, even when they arrive in the same piece.
      EXPECT_EQ(read_in_pieces(within, head_of_size(kMaxRequestHeadBytes, first_line) + "body", piece),
                HeadProgress::done)
          << piece;
      RequestHeadRead over;
      // One byte more is refused, although that byte is the last of an otherwise well-formed head.
      EXPECT_EQ(read_in_pieces(over, head_of_size(kMaxRequestHeadBytes + 1, first_line), piece),
                HeadProgress::too_large)
          << piece;
      EXPECT_EQ(over.taken, kMaxRequestHeadBytes) << "nothing beyond the limit is taken";
    }
    RequestHeadRead line;
    // A first line that never ends within the limit is reported as too large, not as malformed.
    EXPECT_EQ(read_in_pieces(line, long_target + "\r\n", piece), HeadProgress::too_large) << piece;
  }
}

}  // namespace
}  // namespace tkm::overlay

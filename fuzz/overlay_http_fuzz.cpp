// The overlay server's reading of any bytes a local page can send as a request head: no crash;
// the head fed in one piece or in two is whole in both or in neither, with the same facts (Beast's
// own limit depends on the pieces, the server's count must not); the path comes from the request
// line without its query; the texts taken are UTF-8; every route's response carries its own
// length; and only a listed origin or host (or none) is admitted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "services/websocket/overlay_http.hpp"
#include "services/websocket/request_head.hpp"

namespace {

using namespace tkm::overlay;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Feeds the pieces one after the other, then ends the input, as the server does.
HeadProgress read_head(RequestHeadRead& read, std::string_view first, std::string_view second) {
  for (auto piece : {first, second}) {
    if (auto progress = feed_request_head(read, piece); progress != HeadProgress::more) return progress;
  }
  return end_request_head(read);
}

bool is_refused(HeadProgress progress) {
  return progress == HeadProgress::too_large || progress == HeadProgress::malformed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RequestHeadRead whole;
  const HeadProgress in_one = read_head(whole, bytes, {});
  const std::size_t split = size == 0 ? 0 : data[size - 1] % (size + 1);
  RequestHeadRead pieces;
  const HeadProgress in_two = read_head(pieces, bytes.substr(0, split), bytes.substr(split));
  // A head refused as malformed in one reading may be refused as too large in the other: Beast
  // waits for the head's end before parsing a head that arrived in pieces.
  check(in_one == in_two || (is_refused(in_one) && is_refused(in_two)));
  check(whole.taken <= kMaxRequestHeadBytes && pieces.taken <= kMaxRequestHeadBytes);
  check((in_one == HeadProgress::empty) == (size == 0));
  if (in_one == HeadProgress::too_large) check(whole.taken == kMaxRequestHeadBytes);
  if (in_one != HeadProgress::done) return 0;

  const RequestFacts facts = request_facts(whole.parser.get());
  const RequestFacts again = request_facts(pieces.parser.get());
  check(facts.path == again.path && facts.host == again.host && facts.origin == again.origin &&
        facts.websocket_upgrade == again.websocket_upgrade);

  check(tkm::is_valid_utf8(facts.path));
  check(facts.path.find('?') == std::string::npos);
  check(tkm::utf8_lossy(bytes).find(facts.path) != std::string::npos);
  const std::uint16_t port = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 9876;
  const std::string response = http_response(facts.path, port);
  if (response != kNotFoundResponse) {
    const auto head_end = response.find("\r\n\r\n");
    check(head_end != std::string::npos);
    const auto length_at = response.find("Content-Length: ");
    check(length_at != std::string::npos && length_at < head_end);
    check(std::stoul(response.substr(length_at + 16)) == response.size() - head_end - 4);
  }

  if (const auto& origin = facts.origin) {
    check(tkm::is_valid_utf8(*origin));
    const std::string shown = debug_form(origin);
    check(shown.starts_with("Some(\"") && shown.ends_with("\")") && tkm::is_valid_utf8(shown));
    if (is_origin_allowed(origin)) {
      check(origin->starts_with("http://localhost") || origin->starts_with("http://127.0.0.1") ||
            origin->starts_with("tracklume://localhost") || origin->starts_with("http://tracklume.localhost"));
      check(*origin != "null");
    }
  }
  if (const auto& host = facts.host) {
    check(tkm::is_valid_utf8(*host));
    if (is_host_allowed(host)) {
      std::string lowered = *host;
      for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      check(lowered.starts_with("localhost") || lowered.starts_with("127.0.0.1") || lowered.starts_with("[::1]"));
      check(lowered.find_first_not_of("localhst0123456789.:[]") == std::string::npos);
    }
  }
  return 0;
}

// The overlay server's text rules on any bytes a local page can send as a request head: no
// crash, the decoded text is UTF-8, the path comes from the request line, every route's
// response carries its own length, an origin or host is a trimmed piece of the head, and only a
// listed origin or host (or none) is admitted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "services/websocket/overlay_http.hpp"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tkm::overlay;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_utf8_lossy(bytes);
  check(tkm::is_valid_utf8(text));
  (void)is_websocket_upgrade(text);

  const std::string path = parse_http_path(text);
  check(path.find('?') == std::string::npos);
  check(path == "/" || path.empty() || text.find(path) != std::string::npos);
  const std::uint16_t port = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 9876;
  const std::string response = http_response(path, port);
  if (response != kNotFoundResponse) {
    const auto head_end = response.find("\r\n\r\n");
    check(head_end != std::string::npos);
    const auto length_at = response.find("Content-Length: ");
    check(length_at != std::string::npos && length_at < head_end);
    check(std::stoul(response.substr(length_at + 16)) == response.size() - head_end - 4);
  }

  const auto origin = extract_origin(text);
  if (origin) {
    check(text.find(*origin) != std::string::npos);
    check(tkm::is_valid_utf8(*origin));
    const std::string shown = debug_form(origin);
    check(shown.starts_with("Some(\"") && shown.ends_with("\")") && tkm::is_valid_utf8(shown));
    if (is_origin_allowed(origin)) {
      check(origin->starts_with("http://localhost") || origin->starts_with("http://127.0.0.1") ||
            origin->starts_with("tracklume://localhost") || origin->starts_with("http://tracklume.localhost"));
      check(*origin != "null");
    }
  }

  const auto host = extract_host(text);
  if (host) {
    check(text.find(*host) != std::string::npos);
    if (is_host_allowed(host)) {
      std::string lowered = *host;
      for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      check(lowered.starts_with("localhost") || lowered.starts_with("127.0.0.1") || lowered.starts_with("[::1]"));
      check(lowered.find_first_not_of("localhst0123456789.:[]") == std::string::npos);
    }
  }
  return 0;
}

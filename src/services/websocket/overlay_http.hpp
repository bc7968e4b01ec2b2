// The overlay server's text rules: the HTTP routes of the overlay page, the generated
// configuration script and the Host and Origin allow-lists. Pure functions, no I/O; the request
// head they judge is read by request_head.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tkm::overlay {

// The three texts compiled in from overlay-page/.
std::string_view index_html();
std::string_view styles_css();
std::string_view overlay_js();

// The overlay page: the template with its three relative references made absolute.
std::string overlay_page();

// The configuration script: window.OVERLAY_CONFIG holds the WebSocket address of the bound
// port, every OverlayConfig setting at its default in declaration order, and an empty
// customFonts map. The page takes from a "CONFIG_UPDATE" exactly these keys but the address.
std::string generate_config_js(std::uint16_t port);

// The whole HTTP response (header and body) for a path; the 404 response for unknown paths.
std::string http_response(std::string_view path, std::uint16_t port);

inline constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// No origin (control-surface programs), or one of the allowed origins, optionally followed by
// ":" and digits. "null", which local files and sandboxed frames of any site send, is refused.
bool is_origin_allowed(const std::optional<std::string>& origin);

// The server's own names: no Host (a program that sends none), or "localhost" (any case),
// "127.0.0.1" or "[::1]", optionally followed by ":" and digits. A page of another site whose
// name was made to resolve to 127.0.0.1 (DNS rebinding) sends its own name and is refused.
bool is_host_allowed(const std::optional<std::string>& host);

// `Some("...")` with quotes, backslashes and control characters escaped; `None` without a
// value: how a refused Origin or Host is shown.
std::string debug_form(const std::optional<std::string>& value);

}  // namespace tkm::overlay

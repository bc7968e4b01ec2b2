/*
 * Builds the overlay server's replies and judges the names a request carries, working on strings
 * alone. http_response picks a route by path and wraps a compiled-in text, the rewritten page or
 * the generated script in one header. The Origin and Host checks share one rule, a known name with
 * an optional port, and accept a missing value; debug_form makes a refused value printable. The
 * one state kept between calls is the settings text, built on first use.
 */
#include "overlay_http.hpp"

#include <array>
#include <cstdio>

#include "base/utf8.hpp"
#include "models/config.hpp"

namespace tkm::overlay {
namespace {

// Touches A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: it would match at every position and the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// `value` is `name` alone or followed by ":" and one or more decimal digits.
bool is_name_with_optional_port(std::string_view value, std::string_view name) {
  if (value == name) return true;
  // At least one character must follow the colon: "localhost:80" goes on to the digit check, while
  // "localhost:" and "localhost.example" fail here.
  if (value.size() <= name.size() + 1 || !value.starts_with(name) || value[name.size()] != ':') return false;
  auto port = value.substr(name.size() + 1);
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

// The shell serves the interface from tracklume://localhost (http://tracklume.localhost where a
// web view cannot serve a custom scheme); browser sources and control surfaces use localhost.
constexpr std::array<std::string_view, 4> kAllowedOrigins = {
    "tracklume://localhost", "http://tracklume.localhost", "http://localhost", "http://127.0.0.1"};

std::string response_with_body(std::string_view content_type, std::string body) {
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: ";
  response += content_type;
  response += "\r\nContent-Length: ";
  response += std::to_string(body.size());
  response += "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

}  // namespace

std::string overlay_page() {
  std::string page(index_html());
  replace_all(page, R"(href="styles.css")", R"(href="/tkm/styles.css")");
  replace_all(page, R"(src="config.js")", R"(src="/tkm/config.js")");
  replace_all(page, R"(src="overlay.js")", R"(src="/tkm/overlay.js")");
  return page;
}

std::string generate_config_js(std::uint16_t port) {
  // The settings' members as the pretty writer lays them out, one per line between
  // "{\n" and "\n}": the address goes before them and the fonts' map after.
  static const std::string settings = [] {
    // Two characters go at each end: of the 12 in "{\n  "a": 1\n}" the middle 8 stay. No comma
    // follows the last member, so one is written before customFonts.
    std::string object = to_json_pretty(OverlayConfig{});
    return object.substr(2, object.size() - 4);
  }();
  return "window.OVERLAY_CONFIG = {\n  \"websocketUrl\": \"ws://localhost:" + std::to_string(port) + "\",\n" +
         settings + ",\n  \"customFonts\": {}\n};\n";
}

std::string http_response(std::string_view path, std::uint16_t port) {
  // Paths must match exactly. The server passes the path from request_facts, already without its
  // query, so "/tkm?x=1" arrives here as "/tkm".
  if (path == "/tkm" || path == "/tkm/") {
    return response_with_body("text/html; charset=utf-8", overlay_page());
  }
  if (path == "/tkm/config.js") {
    return response_with_body("application/javascript; charset=utf-8", generate_config_js(port));
  }
  if (path == "/tkm/styles.css") {
    return response_with_body("text/css; charset=utf-8", std::string(styles_css()));
  }
  if (path == "/tkm/overlay.js") {
    return response_with_body("application/javascript; charset=utf-8", std::string(overlay_js()));
  }
  return std::string(kNotFoundResponse);
}

bool is_origin_allowed(const std::optional<std::string>& origin) {
  if (!origin) return true;
  for (auto allowed : kAllowedOrigins) {
    if (is_name_with_optional_port(*origin, allowed)) return true;
  }
  return false;
}

bool is_host_allowed(const std::optional<std::string>& host) {
  if (!host) return true;
  std::string lowered = *host;
  for (char& c : lowered) c = ascii_lower(c);
  for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (is_name_with_optional_port(lowered, name)) return true;
  }
  return false;
}

std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for_each_code_point(*value, [&out](char32_t cp) {
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
          out += hex;
        } else {
          append_utf8(out, cp);
        }
    }
  });
  out += "\")";
  return out;
}

}  // namespace tkm::overlay

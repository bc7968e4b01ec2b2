#include "overlay_http.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "base/utf8.hpp"
#include "models/config.hpp"

namespace tkm::overlay {
namespace {

// Code points of UTF-8 text.
std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  auto points = code_points(text);
  std::size_t begin = 0;
  std::size_t begin_bytes = 0;
  auto width = [](char32_t cp) -> std::size_t {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  };
  while (begin < points.size() && is_white_space(points[begin])) begin_bytes += width(points[begin++]);
  std::size_t end = points.size();
  std::size_t end_bytes = text.size();
  while (end > begin && is_white_space(points[end - 1])) end_bytes -= width(points[--end]);
  return text.substr(begin_bytes, end_bytes - begin_bytes);
}

// Lines split at '\n', each without a '\r' right before its '\n'.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto newline = text.find('\n');
    if (newline == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(newline + 1);
  }
  return lines;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The value of the first line whose lower-cased form starts with `name` (lower case, colon
// included), trimmed; none without such a line.
std::optional<std::string> header_value(std::string_view request_text, std::string_view name) {
  for (auto line : lines_of(request_text)) {
    if (line.size() < name.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (ascii_lower(line[i]) != name[i]) matches = false;
    }
    if (matches) return std::string(trim_white_space(line.substr(name.size())));
  }
  return std::nullopt;
}

// `value` is `name` alone or followed by ":" and one or more decimal digits.
bool is_name_with_optional_port(std::string_view value, std::string_view name) {
  if (value == name) return true;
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

std::string decode_utf8_lossy(std::string_view bytes) { return utf8_lossy(bytes); }

bool is_websocket_upgrade(std::string_view head_text) {
  // Only ASCII letters and the Kelvin sign (which lower-cases to 'k') can lower-case into the
  // ASCII phrase; every other character stays outside ASCII.
  std::string lowered;
  lowered.reserve(head_text.size());
  for (char32_t cp : code_points(head_text)) {
    if (cp < 0x80) {
      lowered.push_back(ascii_lower(static_cast<char>(cp)));
    } else if (cp == 0x212A) {
      lowered.push_back('k');
    } else {
      append_utf8(lowered, cp);
    }
  }
  return lowered.find("upgrade: websocket") != std::string::npos;
}

std::string parse_http_path(std::string_view request_text) {
  auto lines = lines_of(request_text);
  if (lines.empty()) return "/";
  std::vector<std::string> pieces;
  std::string piece;
  for (char32_t cp : code_points(lines.front())) {
    if (is_white_space(cp)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      append_utf8(piece, cp);
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.size() < 2) return "/";
  auto& target = pieces[1];
  return target.substr(0, target.find('?'));
}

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
    std::string object = to_json_pretty(OverlayConfig{});
    return object.substr(2, object.size() - 4);
  }();
  return "window.OVERLAY_CONFIG = {\n  \"websocketUrl\": \"ws://localhost:" + std::to_string(port) + "\",\n" +
         settings + ",\n  \"customFonts\": {}\n};\n";
}

std::string http_response(std::string_view path, std::uint16_t port) {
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

std::optional<std::string> extract_origin(std::string_view request_text) {
  return header_value(request_text, "origin:");
}

std::optional<std::string> extract_host(std::string_view request_text) {
  return header_value(request_text, "host:");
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
  for (char32_t cp : code_points(*value)) {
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
  }
  out += "\")";
  return out;
}

}  // namespace tkm::overlay

/*
 * Looks up Brotli-compressed files in a table and turns request paths into bytes, content types
 * and page policies. resolve_asset decodes the path and tries candidate keys through asset_bytes,
 * which finds the entry and decompresses it. The key it returns, not the request path, is the one
 * that describes the bytes, because a fallback can serve another file than the one asked for.
 * Nothing is cached: each successful lookup decompresses afresh.
 */
#include "assets.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tkm::shell {
namespace {

// Binary search, so table.entries must be sorted by key in string_view order; an entry out of
// order can be missed although it is there. The result points into the table.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // The buffer starts at the compressed size and doubles when full: 1000 bytes that expand to 3500
  // go through 1000, 2000 and 4000 before the final cut. The floor of 64 matters for an empty
  // entry, since doubling zero stays zero.
  std::string out(std::max<std::size_t>(entry.size, 64), '\0');
  std::size_t available_in = entry.size;
  const uint8_t* next_in = entry.data;
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    // Computed again each round, because resize may have moved the buffer.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
  }
  // Freed before the result is judged, so a failed stream releases the decoder too. Input left
  // over after the end of the stream also counts as failure.
  BrotliDecoderDestroyInstance(state);
  // A stream cut short asks for more input: it is as broken as a corrupt one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first: without it the subtraction would wrap and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_entry(table, key);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

std::string percent_decode_path(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path; a "%" without two hex digits after it is kept as it
    // stands. Decoding is a single pass, so "%2541" gives "%41", not "A".
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = hex_value(path[i + 1]);
      int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(path[i]);
  }
  // With an explicit length, validation also rejects a NUL byte, so "%00" takes the repair below.
  if (g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) return decoded;
  gchar* valid = g_utf8_make_valid(decoded.data(), static_cast<gssize>(decoded.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  // Done before decoding, so an encoded slash at the end ("%2F") is not dropped.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_path(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "/docs/" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html", in that
  // order. An entry that fails to decompress is passed over like an absent one.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& key : candidates) {
    if (auto bytes = asset_bytes(table, key)) return ServedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

bool is_page(std::string_view key) { return ends_with(key, ".html"); }

std::string page_csp(std::string_view base_csp, const AssetTable& table, std::string_view page_key) {
  std::vector<std::string_view> hashes(table.global_script_hashes.begin(), table.global_script_hashes.end());
  for (const PageHashes& page : table.page_hashes) {
    if (page.page_key == page_key) hashes.insert(hashes.end(), page.script_hashes.begin(), page.script_hashes.end());
  }
  std::string policy(base_csp);
  if (hashes.empty()) return policy;
  // Directives are "; "-separated; append the sources at the end of script-src.
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::string_view directive(policy.data() + start, end - start);
    // The space after the name keeps "script-src-elem" from matching.
    if (directive.starts_with("script-src ") || directive == "script-src") {
      std::string extra;
      for (std::string_view hash : hashes) {
        extra += ' ';
        extra += hash;
      }
      // The hashes go in verbatim, so the table must hold them as complete sources, quotes
      // included. In "script-src 'self'; img-src *" they land just before "; img-src". The insert
      // may invalidate directive, which is not used again.
      policy.insert(end, extra);
      return policy;
    }
    start = end + 2;
  }
  // No script-src at all: add one so the hashes still take effect.
  policy += "; script-src";
  for (std::string_view hash : hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
  };
  // The comparison is case-sensitive, so "A.PNG" gets the fallback type.
  for (const auto& [extension, type] : types) {
    if (ends_with(key, extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tkm::shell

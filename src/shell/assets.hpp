// Serving the embedded interface files: path resolution, decompression, content
// types and the per-page security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.hpp"

namespace tkm::shell {

// The whole file, decompressed; nothing when the key is absent or its stream
// does not decompress.
std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key);

struct ServedAsset {
  std::string key;  // the key that was found, e.g. "/index.html"
  std::string bytes;
};

// Resolves a request path the way every page request of the window is resolved:
// one trailing "/" dropped, percent-decoding, "" -> index.html, then the key,
// key + ".html", key + "/index.html" and finally "/index.html".
// Nothing only when even "/index.html" is unavailable.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// Percent-decodes; bytes that are not valid UTF-8 afterwards become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The policy sent with a page: the base policy with the global script hashes
// and the page's own inline-script hashes appended to script-src.
std::string page_csp(std::string_view base_csp, const AssetTable& table, std::string_view page_key);

bool is_page(std::string_view key);
std::string_view content_type_for(std::string_view key);

}  // namespace tkm::shell

// The application context: identity, the one window, the security policy, the
// embedded interface files and the permission grant. Built once at start-up from
// compiled-in data (generated from shell-config/ and the interface bundle) and
// read-only afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tkm::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string url;  // page key below the page origin, e.g. "index.html"
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool devtools = false;
};

// One compressed interface file. `data` is a raw Brotli stream.
struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/index-x.js"
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct PageHashes {
  std::string_view page_key;
  std::span<const std::string_view> script_hashes;  // "'sha256-...'" sources of the page's inline scripts
};

// Sorted by key; immutable for the whole run.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> global_script_hashes;  // one per script file
  std::span<const PageHashes> page_hashes;
};

struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Grant {
  std::vector<std::string> windows;  // glob patterns over window labels
  bool local_only = true;            // only pages served from the embedded files
  std::optional<int> scope;          // command scope number
};

struct PermissionGrant {
  std::map<std::string, std::vector<Grant>, std::less<>> commands;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by plug-in name ("fs", "opener")
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  std::string csp;  // the base policy; pages get their hashes appended
  AssetTable assets;
  PermissionGrant grant;
  std::span<const unsigned char> default_icon_rgba;  // 32 x 32
  int default_icon_size = 32;
};

// Data generated at build time from shell-config/ (see generator/).
struct GeneratedContextData {
  WindowConfig window;
  std::string csp;
  PermissionGrant grant;
};
GeneratedContextData generated_context_data();

// The embedded interface bundle, generated at build time.
AssetTable embedded_assets();
std::span<const unsigned char> embedded_default_icon();
std::span<const unsigned char> embedded_window_icon_png();

// Assembles the context from the compiled-in data; throws std::runtime_error on
// a check that fails (never with the shipped data).
AppContext build_context(AssetTable assets);

}  // namespace tkm::shell

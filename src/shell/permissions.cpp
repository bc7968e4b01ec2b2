/*
 * Decides whether a command may run for a caller and which paths and URLs it may touch.
 * admitting_grants selects the grants that fit the command and caller, call_scopes turns them into
 * a list of scopes, and path_allowed or url_allowed tests the actual target against that list.
 * Whatever no rule matches is refused. The two list functions return pointers into the
 * PermissionGrant, which must outlive them and stay unchanged while they are in use.
 */
#include "permissions.hpp"

#include <fnmatch.h>
#include <glib.h>

#include <system_error>

namespace tkm::shell {
namespace {

bool glob_match(const std::string& pattern, const std::string& text) {
  // Without FNM_PATHNAME and FNM_PERIOD: "*" crosses "/" and matches leading dots.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

// Makes a real directory name match literally inside a pattern: "/home/a[1]" becomes
// "/home/a\[1\]", so the brackets are not taken for a character class.
std::string escape_glob(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::filesystem::path canonical_form(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path result = std::filesystem::weakly_canonical(path, error);
  if (error) return path.lexically_normal();
  return result;
}

// "$APPDATA/**" -> "<canonical app data dir>/*"; nothing when a variable is unknown.
std::optional<std::string> expand_pattern(const std::string& pattern, const PathVariables& variables) {
  std::string expanded = pattern;
  if (!expanded.empty() && expanded.front() == '$') {
    std::size_t end = expanded.find('/');
    // With no slash, end is npos and substr takes the whole pattern, so a bare "$HOME" works too.
    std::string name = expanded.substr(0, end);
    auto it = variables.find(name);
    if (it == variables.end() || it->second.empty()) return std::nullopt;
    // The base goes through the same canonical_form as the path under test. If the variable's
    // directory were reached through a symbolic link, an unresolved base would never match the
    // resolved path.
    std::string base = escape_glob(canonical_form(it->second).string());
    expanded = base + (end == std::string::npos ? std::string() : expanded.substr(end));
  }
  for (std::size_t at = expanded.find("**"); at != std::string::npos; at = expanded.find("**", at)) {
    expanded.erase(at, 1);
  }
  return expanded;
}

bool any_match(const std::vector<std::string>& patterns, const PathVariables& variables, const std::string& path) {
  for (const std::string& pattern : patterns) {
    auto expanded = expand_pattern(pattern, variables);
    // A pattern whose variable has no value matches nothing and the loop moves on to the next one.
    if (expanded && glob_match(*expanded, path)) return true;
  }
  return false;
}

}  // namespace

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

std::string not_allowed_by_acl(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::vector<const Grant*> admitting_grants(const PermissionGrant& grant, std::string_view command, Caller caller) {
  std::vector<const Grant*> admitting;
  auto it = grant.commands.find(command);
  if (it == grant.commands.end()) return admitting;
  const std::string label(caller.window_label);
  for (const Grant& g : it->second) {
    // A grant marked local_only is skipped for pages not served from the embedded files, whatever
    // its window patterns say.
    if (g.local_only && !caller.local_page) continue;
    for (const std::string& pattern : g.windows) {
      if (glob_match(pattern, label)) {
        admitting.push_back(&g);
        // One matching window pattern is enough; stopping here keeps a grant from being listed
        // twice.
        break;
      }
    }
  }
  return admitting;
}

std::vector<const Scope*> call_scopes(const PermissionGrant& grant, std::string_view command,
                                      const std::vector<const Grant*>& admitting) {
  std::vector<const Scope*> scopes;
  for (const Grant* g : admitting) {
    // A grant without a scope number still admits the command but adds no command scope of its
    // own.
    if (!g->scope) continue;
    auto it = grant.command_scopes.find(*g->scope);
    if (it != grant.command_scopes.end()) scopes.push_back(&it->second);
  }
  // "plugin:fs|read_text_file" -> "fs"
  std::string_view plugin = command.substr(0, command.find('|'));
  // Drops the seven characters of "plugin:". The view then serves directly as the lookup key for
  // the global scopes.
  if (plugin.starts_with("plugin:")) plugin.remove_prefix(7);
  auto global = grant.global_scopes.find(plugin);
  if (global != grant.global_scopes.end()) scopes.push_back(&global->second);
  return scopes;
}

bool path_allowed(const std::vector<const Scope*>& scopes, const PathVariables& variables,
                  const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  const std::string canonical = canonical_form(path).string();
  // Deny patterns of all scopes are tried before the first allow pattern, so a deny in the global
  // scope overrides an allow in a command scope. An empty scope list falls through to the final
  // false.
  for (const Scope* scope : scopes) {
    if (any_match(scope->deny, variables, canonical)) return false;
  }
  for (const Scope* scope : scopes) {
    if (any_match(scope->allow, variables, canonical)) return true;
  }
  return false;
}

// Follows the same order as path_allowed, deny before allow across all scopes, but matches
// patterns as written, with no variables expanded.
bool url_allowed(const std::vector<const Scope*>& scopes, std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // Match on the parsed form so that the scheme's letter case cannot dodge a pattern.
  gchar* normalised = g_uri_to_string(uri);
  std::string candidate(normalised);
  g_free(normalised);
  g_uri_unref(uri);
  for (const Scope* scope : scopes) {
    for (const std::string& pattern : scope->deny) {
      if (glob_match(pattern, candidate)) return false;
    }
  }
  for (const Scope* scope : scopes) {
    for (const std::string& pattern : scope->allow) {
      if (glob_match(pattern, candidate)) return true;
    }
  }
  return false;
}

}  // namespace tkm::shell

// The permission authority: which plug-in commands a page may call, and within
// which path and URL scopes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"

namespace tkm::shell {

struct Caller {
  std::string_view window_label;
  bool local_page = false;  // the page was served from the embedded files
};

bool is_plugin_command(std::string_view name);
std::string not_allowed_by_acl(std::string_view name);  // "Command {} not allowed by ACL"

// The grants that admit the call; empty when none does.
std::vector<const Grant*> admitting_grants(const PermissionGrant& grant, std::string_view command, Caller caller);

// The scopes a plug-in applies to an admitted call: the command scopes of the
// admitting grants, then the plug-in's global scope.
std::vector<const Scope*> call_scopes(const PermissionGrant& grant, std::string_view command,
                                      const std::vector<const Grant*>& admitting);

// Values of the path variables used in scope patterns ("$DOCUMENT", "$APPCONFIG", "$APPDATA", "$HOME").
using PathVariables = std::map<std::string, std::filesystem::path, std::less<>>;

// True when `path` is absolute and, once canonicalised (symbolic links of the
// existing part resolved, "." and ".." removed), no deny pattern and at least
// one allow pattern of the scopes matches it. Wildcards also match names that
// begin with a dot; "**" and "*" cross directory separators.
bool path_allowed(const std::vector<const Scope*>& scopes, const PathVariables& variables,
                  const std::filesystem::path& path);

// True when some allow pattern and no deny pattern of the scopes matches the URL,
// which must parse as an absolute URI.
bool url_allowed(const std::vector<const Scope*>& scopes, std::string_view url);

}  // namespace tkm::shell

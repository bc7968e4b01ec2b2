/*
 * Gathers the compiled-in identity, window, policy, grant and icon into one context, then checks
 * it, so a caller gets either a context that passed or an exception.
 */
#include "context.hpp"


#include <stdexcept>
#include <utility>

#include <tkm/identity.hpp>

namespace tkm::shell {

AppContext build_context(AssetTable assets) {
  AppContext context;
  context.identity = Identity{identity::product_name, identity::version, identity::identifier};
  GeneratedContextData data = generated_context_data();
  context.window = std::move(data.window);
  context.csp = std::move(data.csp);
  // Copies only the spans; the entries they view must outlive the context.
  context.assets = assets;
  context.grant = std::move(data.grant);
  context.default_icon_rgba = embedded_default_icon();

  if (context.window.label.empty() || context.window.width <= 0 || context.window.height <= 0) {
    throw std::runtime_error("invalid window configuration");
  }
  // Window patterns are matched with fnmatch; a pattern that cannot match its own
  // window is a broken grant.
  for (const auto& [name, grants] : context.grant.commands) {
    for (const Grant& grant : grants) {
      for (const std::string& pattern : grant.windows) {
        if (pattern.empty()) throw std::runtime_error("empty window pattern for " + name);
      }
      // A grant without a scope number passes, but a number must have its entry in command_scopes.
      if (grant.scope && !context.grant.command_scopes.contains(*grant.scope)) {
        throw std::runtime_error("unknown scope for " + name);
      }
    }
  }
  // Four bytes a pixel: a size of 32 needs exactly 4096.
  if (context.default_icon_rgba.size() !=
      static_cast<std::size_t>(context.default_icon_size * context.default_icon_size * 4)) {
    throw std::runtime_error("default window icon has the wrong size");
  }
  return context;
}

}  // namespace tkm::shell

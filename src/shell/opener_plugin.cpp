// The opener plug-in: outside links open with the system's handler, within the URL scope.
#include <gio/gio.h>

#include "plugin_args.hpp"
#include "plugins.hpp"

namespace tkm::shell {

Plugin make_opener_plugin() {
  return Plugin{"opener", [](PluginCall& call) {
                  if (call.command != "open_url") return false;
                  auto args = read_plugin_args<OpenUrlArgs>(call);
                  if (!args) return true;
                  const std::string& url = args->url;
                  if (!url_allowed(call.scopes, url)) {
                    call.respond(Reply{false, "Not allowed to open url " + url});
                    return true;
                  }
                  // The system's default handler for the scheme; never a shell.
                  GError* error = nullptr;
                  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
                    std::string text = error ? error->message : "unknown error";
                    g_clear_error(&error);
                    call.respond(Reply{false, "Failed to open url " + url + ": " + text});
                    return true;
                  }
                  call.respond(Reply{true, "null"});
                  return true;
                }};
}

}  // namespace tkm::shell

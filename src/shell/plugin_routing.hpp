// Plug-in calls from the page: the permission check, the event plug-in's listeners and the
// hand-over to the plug-in that serves the call. No display needed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "calls.hpp"
#include "context.hpp"

namespace tkm::shell {

// The page's listeners of events raised by the native side, by event id. UI thread only.
struct EventListeners {
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;  // the page's callback number
  };
  std::map<std::uint64_t, Listener> by_id;
  std::uint64_t next_id = 1;

  // The script that hands the payload to every listener of `event`; empty when none listens.
  std::string delivery_script(std::string_view event, std::string_view payload_json) const;
};

// What a plug-in call is checked against and handed to.
struct PluginRoutes {
  const PermissionGrant& grant;
  std::string_view window_label;  // the calling window's
  const std::vector<Plugin>& plugins;
  EventListeners& listeners;
};

// Answers "Command {} not allowed by ACL" when no grant admits the call; otherwise the event
// plug-in's listen and unlisten are served here and every other call goes to its plug-in.
// Every call is answered.
void route_plugin_call(const PluginRoutes& routes, const std::string& name, std::string body, Respond respond);

}  // namespace tkm::shell

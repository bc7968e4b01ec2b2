/*
 * Takes a plug-in call from the page through the permission check and on to whoever serves it, and
 * turns native events into JavaScript for the page. route_plugin_call splits the name, serves
 * listen and unlisten through handle_event_plugin, and offers other calls to the plug-ins in list
 * order. Both directions share EventListeners: listen fills it, and delivery_script reads it when
 * an event is raised.
 */
#include "plugin_routing.hpp"

#include "plugin_args.hpp"
#include "plugins.hpp"

namespace tkm::shell {
namespace {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Any command but "listen" is taken as unlisten, so the caller must let only these two through.
void handle_event_plugin(EventListeners& listeners, PluginCall& call) {
  if (call.command == "listen") {
    auto args = read_plugin_args<ListenArgs>(call);
    if (!args) return;
    if (!valid_event_name(args->event)) {
      call.respond(Reply{false, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."});
      return;
    }
    // Ids only grow, even when a page load clears by_id, so a late unlisten from the previous
    // document cannot hit a new listener.
    const std::uint64_t id = listeners.next_id++;
    listeners.by_id[id] = EventListeners::Listener{std::move(args->event), args->handler};
    call.respond(Reply{true, std::to_string(id)});
    return;
  }
  auto args = read_plugin_args<UnlistenArgs>(call);
  if (!args) return;
  // An unknown id erases nothing and still succeeds.
  listeners.by_id.erase(args->eventId);
  call.respond(Reply{true, "null"});
}

}  // namespace

std::string invalid_plugin_args(const PluginCall& call, std::string_view reason) {
  return "invalid args for command " + call.full_name + ": " + std::string(reason);
}

std::string EventListeners::delivery_script(std::string_view event, std::string_view payload_json) const {
  std::string script;
  for (const auto& [id, listener] : by_id) {
    if (listener.event != event) continue;
    // The payload goes in as a quoted string for JSON.parse, so its text is never run as script,
    // and each listener gets an object of its own.
    script += "window.__TRACKLUME__&&window.__TRACKLUME__.__deliver(" + std::to_string(listener.handler) +
              ",{event:" + json_quote(event) + ",id:" + std::to_string(id) + ",payload:JSON.parse(" +
              json_quote(payload_json) + ")});";
  }
  return script;
}

void route_plugin_call(const PluginRoutes& routes, const std::string& name, std::string body, Respond respond) {
  const Caller caller{routes.window_label, true};
  auto admitting = admitting_grants(routes.grant, name, caller);
  if (admitting.empty()) {
    respond(Reply{false, not_allowed_by_acl(name)});
    return;
  }
  PluginCall call;
  call.full_name = name;
  // For "plugin:fs|read_text_file" the rest is "fs|read_text_file", bar is 2, and the parts are
  // "fs" and "read_text_file". Without a bar the whole rest names the plug-in and the command
  // stays empty.
  std::string_view rest = std::string_view(name).substr(7);  // after "plugin:"
  const std::size_t bar = rest.find('|');
  const std::string plugin(rest.substr(0, bar));
  call.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  call.body = std::move(body);
  call.scopes = call_scopes(routes.grant, name, admitting);
  call.respond = std::move(respond);
  if (plugin == "event" && (call.command == "listen" || call.command == "unlisten")) {
    handle_event_plugin(routes.listeners, call);
    return;
  }
  for (const Plugin& p : routes.plugins) {
    // A handler that returns false must leave call.respond in place, as the next plug-in or the
    // final refusal still needs it.
    if (p.name == plugin && p.handle(call)) return;
  }
  call.respond(Reply{false, "Command " + name + " is granted but not implemented by this application"});
}

}  // namespace tkm::shell

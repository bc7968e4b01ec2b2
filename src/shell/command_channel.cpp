// The command channel: the page POSTs each call to ipc://localhost/<name>; the call is checked
// (window, origin, method), its body read whole, and it is answered exactly once.
#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/errors.hpp"
#include "request_body.hpp"
#include "shell_state.hpp"

namespace tkm::shell {
namespace {

// One pending call on the command channel. Answered exactly once: the first reply
// wins, whatever thread it comes from, and the request is finished on the UI thread.
// A responder dropped without any reply still finishes the request with an error.
struct PendingCall {
  WebKitURISchemeRequest* request;
  std::string name;
  std::atomic<bool> replied{false};

  PendingCall(WebKitURISchemeRequest* r, std::string n) : request(r), name(std::move(n)) { g_object_ref(request); }
  ~PendingCall() {
    // The last holder may be a worker; WebKit objects are released on the UI thread only.
    if (g_main_context_is_owner(g_main_context_default())) {
      g_object_unref(request);
    } else {
      WebKitURISchemeRequest* r = request;
      post_ui([r] { g_object_unref(r); });
    }
  }
};

void finish_call(const std::shared_ptr<PendingCall>& call, Reply reply) {
  const guint status = reply.ok ? 200 : 400;
  std::string body = reply.ok ? (reply.body.empty() ? "null" : std::move(reply.body)) : json_quote(reply.body);
  finish_with(call->request, status, std::move(body), "application/json",
              {{"Access-Control-Allow-Origin", std::string(page_origin)}, {"Cache-Control", "no-store"}});
}

void reply_once(const std::shared_ptr<PendingCall>& call, Reply reply) {
  if (call->replied.exchange(true)) return;
  if (g_main_context_is_owner(g_main_context_default())) {
    finish_call(call, std::move(reply));
  } else {
    post_ui([call, reply = std::move(reply)]() mutable { finish_call(call, std::move(reply)); });
  }
}

Respond make_respond(std::shared_ptr<PendingCall> call) {
  struct Guard {
    std::shared_ptr<PendingCall> call;
    ~Guard() { reply_once(call, Reply{false, "Command " + call->name + " was dropped without an answer"}); }
  };
  std::shared_ptr<Guard> guard(new Guard{std::move(call)});  // no temporary: its destructor would answer
  return [guard](Reply reply) { reply_once(guard->call, std::move(reply)); };
}

void reject_request(WebKitURISchemeRequest* request, guint status, const std::string& text) {
  // Rejections of foreign callers are worth seeing on the console.
  std::fprintf(stderr, "%s\n", text.c_str());
  finish_with(request, status, json_quote(text), "application/json", {});
}

Result<std::string> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
  std::optional<std::uint64_t> declared;
  if (headers != nullptr && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    declared = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  auto body = read_request_body(stream, declared);
  if (stream != nullptr) g_object_unref(stream);
  return body;
}

// The command name of a call, or nothing after rejecting a caller that is not the window
// "main"'s own page, a method other than POST or an unknown address.
std::optional<std::string> admitted_call_name(WebKitURISchemeRequest* request, const Shell::State& state,
                                              SoupMessageHeaders* headers) {
  if (webkit_uri_scheme_request_get_web_view(request) != state.view) {
    reject_request(request, 403, "IPC call rejected: not from the window \"main\"");
    return std::nullopt;
  }
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin == nullptr || std::string_view(origin) != page_origin) {
    reject_request(request, 403, std::string("IPC call rejected: origin ") + (origin ? origin : "(none)") +
                                     " is not the application's own");
    return std::nullopt;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "POST") != 0) {
    reject_request(request, 405, "IPC calls must use POST");
    return std::nullopt;
  }
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), "localhost") != 0) {
    if (uri) g_uri_unref(uri);
    reject_request(request, 404, "IPC call rejected: unknown address");
    return std::nullopt;
  }
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  gchar* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  std::string name = unescaped ? unescaped : path;
  g_free(unescaped);
  return name;
}

// `taken` is set once the call has a responder, which then answers whatever happens.
void serve_ipc_request(WebKitURISchemeRequest* request, Shell::State& state, std::shared_ptr<PendingCall>& taken) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto name = admitted_call_name(request, state, headers);
  if (!name) return;
  ++state.calls_admitted;
  const char* content_type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const bool raw_bytes = content_type != nullptr && g_str_has_prefix(content_type, "application/octet-stream");
  auto call = std::make_shared<PendingCall>(request, *name);
  taken = call;
  Respond respond = make_respond(call);
  // A body that could not be read whole is never run as if it were.
  auto body = read_body(request, headers);
  if (!body) {
    respond(Reply{false, "Command " + *name + " was not run: its arguments could not be read: " + body.error()});
    return;
  }
  if (is_plugin_command(*name)) {
    const PluginRoutes routes{state.context.grant, state.context.window.label, state.plugins, state.listeners};
    route_plugin_call(routes, *name, std::move(*body), std::move(respond));
    return;
  }
  const bool handled = state.invoke && state.invoke(Call{*name, std::move(*body), raw_bytes}, respond);
  if (!handled) respond(Reply{false, command_not_found_text(*name)});
}

}  // namespace

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  std::shared_ptr<PendingCall> taken;
  try {
    serve_ipc_request(request, *static_cast<Shell::State*>(data), taken);
  } catch (...) {
    report_escaped_exception("a command call");
    std::string text = std::string("Command failed: ") + exception_text();
    if (taken) {
      reply_once(taken, Reply{false, std::move(text)});
    } else {
      finish_with(request, 500, json_quote(text), "application/json", {});
    }
  }
}

}  // namespace tkm::shell

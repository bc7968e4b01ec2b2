// The command channel: the page POSTs each call to ipc://localhost/<name>; the call is checked
// (window, origin, method), its body read whole, and it is answered exactly once. A body larger
// than one part comes in parts, each checked the same way and answered with null until the
// last, which is answered as the whole call (call_parts.hpp).
#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/errors.hpp"
#include "call_parts.hpp"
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

// The whole body of a call: the request's own, or, for a part, the call's once this is its
// last part (nothing while parts are still to come).
Result<std::optional<std::string>> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers,
                                             const std::string& name, const std::optional<PartPlace>& part,
                                             UnfinishedCalls& unfinished) {
  std::optional<std::uint64_t> declared;
  if (headers != nullptr && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    declared = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  Result<std::optional<std::string>> body = std::optional<std::string>();
  if (part) {
    body = take_part(unfinished, name, *part, stream, declared);
  } else if (auto whole = read_request_body(stream, declared)) {
    body = std::optional<std::string>(std::move(*whole));
  } else {
    body = std::move(whole).failure();
  }
  if (stream != nullptr) g_object_unref(stream);
  return body;
}

struct Address {
  std::string name;
  std::optional<PartPlace> part;
};

// The command name of a call and the part it is, or nothing after rejecting a caller that is
// not the window "main"'s own page, a method other than POST or an unknown address.
std::optional<Address> admitted_call(WebKitURISchemeRequest* request, const Shell::State& state,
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
  const char* query = g_uri_get_query(uri);
  std::optional<Result<PartPlace>> part;
  if (query != nullptr) part = part_place(query);
  g_uri_unref(uri);
  if (part && !*part) {
    reject_request(request, 404, "IPC call rejected: " + part->error());
    return std::nullopt;
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  gchar* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  Address address{unescaped ? unescaped : path, std::nullopt};
  g_free(unescaped);
  if (part) address.part = std::move(**part);
  return address;
}

// `taken` is set once the call has a responder, which then answers whatever happens.
void serve_ipc_request(WebKitURISchemeRequest* request, Shell::State& state, std::shared_ptr<PendingCall>& taken) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto address = admitted_call(request, state, headers);
  if (!address) return;
  ++state.calls_admitted;
  const std::string& name = address->name;
  const char* content_type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  const bool raw_bytes = content_type != nullptr && g_str_has_prefix(content_type, "application/octet-stream");
  auto call = std::make_shared<PendingCall>(request, name);
  taken = call;
  Respond respond = make_respond(call);
  // A body that could not be read whole is never run as if it were.
  auto body = read_body(request, headers, name, address->part, state.unfinished_calls);
  if (!body) {
    respond(Reply{false, "Command " + name + " was not run: its arguments could not be read: " + body.error()});
    return;
  }
  if (!*body) {
    respond(Reply{true, "null"});  // a part taken; the call goes on with the next
    return;
  }
  if (is_plugin_command(name)) {
    const PluginRoutes routes{state.context.grant, state.context.window.label, state.plugins, state.listeners};
    route_plugin_call(routes, name, std::move(**body), std::move(respond));
    return;
  }
  const bool handled = state.invoke && state.invoke(Call{name, std::move(**body), raw_bytes}, respond);
  if (!handled) respond(Reply{false, command_not_found_text(name)});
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

#include "shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "assets.hpp"
#include "base/errors.hpp"
#include "base/utf8.hpp"
#include "bridge_script.hpp"
#include "json/read.hpp"
#include "plugin_args.hpp"
#include "request_body.hpp"

namespace tkm::shell {

namespace {

void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  const gsize size = body.size();
  // The bytes may hold NULs (pictures, fonts): hand the buffer over as it is.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads Content-Type from the header map, not from the response's own field.
  soup_message_headers_append(map, "Content-Type", content_type);
  for (const auto& [name, value] : headers) soup_message_headers_append(map, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, map);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The text of the exception being handled.
const char* exception_text() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

}  // namespace

void report_escaped_exception(std::string_view where) noexcept {
  std::fprintf(stderr, "%.*s stopped: %s\n", static_cast<int>(where.size()), where.data(), exception_text());
  std::fflush(stderr);
}

std::string json_quote(std::string_view text) {
  // ASCII only: U+2028/U+2029 and other non-ASCII stay out of evaluated script text; bytes
  // that are not UTF-8 become U+FFFD.
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  auto escape_unit = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
  };
  for_each_code_point(text, [&](char32_t cp) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      escape_unit(static_cast<unsigned>(cp));
    } else {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      escape_unit(0xD800 + (v >> 10));
      escape_unit(0xDC00 + (v & 0x3FF));
    }
  });
  out += '"';
  return out;
}

void post_ui(Task task) {
  auto* boxed = new Task(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("a task on the UI thread", [data] { (*static_cast<Task*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Task*>(data); });
}

void fatal(std::string_view message, std::string_view cause) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(cause.size()), cause.data());
  std::fflush(stderr);
  std::_Exit(101);
}

struct Listener {
  std::string event;
  std::uint64_t handler = 0;  // the page's callback number
};

struct Shell::State {
  AppContext context;
  Executor worker;
  PathVariables path_variables;
  ShellOptions options;
  std::vector<Plugin> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  CloseHook close;

  WebKitWebContext* web_context = nullptr;
  WebKitWebView* view = nullptr;  // the view of the window "main"
  GtkWidget* window = nullptr;
  std::map<std::uint64_t, Listener> listeners;  // by event id; UI thread only
  std::uint64_t next_event_id = 1;
};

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
  guint status = reply.ok ? 200 : 400;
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

void serve_page_request(WebKitURISchemeRequest* request, Shell::State* state) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), "localhost") != 0) {
    if (uri) g_uri_unref(uri);
    finish_with(request, 404, "not found", "text/plain; charset=utf-8", {});
    return;
  }
  // The raw (still encoded) path: resolution does its own decoding.
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  auto asset = resolve_asset(state->context.assets, path);
  if (!asset) {
    finish_with(request, 404, "asset not found: " + path, "text/plain; charset=utf-8", {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (is_page(asset->key)) {
    headers.emplace_back("Content-Security-Policy", page_csp(state->context.csp, state->context.assets, asset->key));
  }
  const std::string type(content_type_for(asset->key));
  finish_with(request, 200, std::move(asset->bytes), type.c_str(), headers);
}

void handle_event_plugin(Shell::State& state, PluginCall& call) {
  auto invalid = [&](const std::string& reason) {
    call.respond(Reply{false, "invalid args for command " + call.full_name + ": " + reason});
  };
  if (call.command == "listen") {
    auto args = json::read<ListenArgs>(std::string_view(call.body));
    if (!args) return invalid(args.error());
    if (!valid_event_name(args->event)) {
      call.respond(Reply{false, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."});
      return;
    }
    std::uint64_t id = state.next_event_id++;
    state.listeners[id] = Listener{std::move(args->event), args->handler};
    call.respond(Reply{true, std::to_string(id)});
    return;
  }
  auto args = json::read<UnlistenArgs>(std::string_view(call.body));
  if (!args) return invalid(args.error());
  state.listeners.erase(args->eventId);
  call.respond(Reply{true, "null"});
}

void run_plugin_call(Shell::State& state, const std::string& name, std::string body, Respond respond) {
  Caller caller{state.context.window.label, true};
  auto admitting = admitting_grants(state.context.grant, name, caller);
  if (admitting.empty()) {
    respond(Reply{false, not_allowed_by_acl(name)});
    return;
  }
  PluginCall call;
  call.full_name = name;
  std::string_view rest = std::string_view(name).substr(7);  // after "plugin:"
  std::size_t bar = rest.find('|');
  std::string plugin = std::string(rest.substr(0, bar));
  call.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  call.body = std::move(body);
  call.scopes = call_scopes(state.context.grant, name, admitting);
  call.respond = std::move(respond);
  if (plugin == "event" && (call.command == "listen" || call.command == "unlisten")) {
    handle_event_plugin(state, call);
    return;
  }
  for (Plugin& p : state.plugins) {
    if (p.name == plugin && p.handle(call)) return;
  }
  call.respond(Reply{false, "Command " + name + " is granted but not implemented by this application"});
}

// `taken` is set once the call has a responder, which then answers whatever happens.
void serve_ipc_request(WebKitURISchemeRequest* request, Shell::State* state, std::shared_ptr<PendingCall>& taken) {
  // Only the window "main", only its own page origin, only POST.
  if (webkit_uri_scheme_request_get_web_view(request) != state->view) {
    reject_request(request, 403, "IPC call rejected: not from the window \"main\"");
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin == nullptr || std::string_view(origin) != page_origin) {
    reject_request(request, 403, std::string("IPC call rejected: origin ") + (origin ? origin : "(none)") +
                                     " is not the application's own");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (g_strcmp0(method, "POST") != 0) {
    reject_request(request, 405, "IPC calls must use POST");
    return;
  }
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), "localhost") != 0) {
    if (uri) g_uri_unref(uri);
    reject_request(request, 404, "IPC call rejected: unknown address");
    return;
  }
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  gchar* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  std::string name = unescaped ? unescaped : path;
  g_free(unescaped);

  const char* content_type = soup_message_headers_get_one(headers, "Content-Type");
  bool raw_bytes = content_type != nullptr && g_str_has_prefix(content_type, "application/octet-stream");
  auto call = std::make_shared<PendingCall>(request, name);
  taken = call;
  Respond respond = make_respond(call);
  // A body that could not be read whole is never run as if it were.
  auto body = read_body(request, headers);
  if (!body) {
    respond(Reply{false, "Command " + name + " was not run: its arguments could not be read: " + body.error()});
    return;
  }
  if (is_plugin_command(name)) {
    run_plugin_call(*state, name, std::move(*body), std::move(respond));
    return;
  }
  bool handled = state->invoke && state->invoke(Call{name, std::move(*body), raw_bytes}, respond);
  if (!handled) respond(Reply{false, command_not_found_text(name)});
}

// The entries GTK and WebKit call: each runs its body behind one guard.

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  try {
    serve_page_request(request, static_cast<Shell::State*>(data));
  } catch (...) {
    report_escaped_exception("serving a page file");
    finish_with(request, 500, exception_text(), "text/plain; charset=utf-8", {});
  }
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  std::shared_ptr<PendingCall> taken;
  try {
    serve_ipc_request(request, static_cast<Shell::State*>(data), taken);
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

gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(uri_request);
  const std::string own = std::string(page_origin) + "/";
  // The interface's own pages, and the empty documents frames start with.
  if (uri.starts_with(own) || uri == "about:blank" || uri == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // A navigation that cannot be judged is refused.
  return guarded_or("a navigation decision", [&] {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }, [&] { return decide_navigation(decision, type); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet; drop those of the previous one.
  guarded("a page load", [&] {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell::State*>(data)->listeners.clear();
  });
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell::State*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

Shell::Shell(AppContext context, Executor worker, PathVariables path_variables, ShellOptions options)
    : state_(std::make_unique<State>()) {
  state_->context = std::move(context);
  state_->worker = std::move(worker);
  state_->path_variables = std::move(path_variables);
  state_->options = options;
}

Shell::~Shell() = default;

void Shell::register_plugin(Plugin plugin) { state_->plugins.push_back(std::move(plugin)); }
void Shell::set_invoke_handler(InvokeHandler handler) { state_->invoke = std::move(handler); }
void Shell::set_setup_hook(SetupHook hook) { state_->setup = std::move(hook); }
void Shell::set_close_hook(CloseHook hook) { state_->close = std::move(hook); }
const AppContext& Shell::context() const { return state_->context; }
const Executor& Shell::worker() const { return state_->worker; }
const PathVariables& Shell::path_variables() const { return state_->path_variables; }

GtkWindow* Shell::window(std::string_view label) const {
  if (state_->window == nullptr || label != state_->context.window.label) return nullptr;
  return GTK_WINDOW(state_->window);
}

void Shell::emit(std::string event, std::string payload_json) {
  State* state = state_.get();
  post_ui([state, event = std::move(event), payload = std::move(payload_json)] {
    if (state->view == nullptr) return;
    std::string script;
    for (const auto& [id, listener] : state->listeners) {
      if (listener.event != event) continue;
      script += "window.__TRACKLUME__&&window.__TRACKLUME__.__deliver(" + std::to_string(listener.handler) +
                ",{event:" + json_quote(event) + ",id:" + std::to_string(id) +
                ",payload:JSON.parse(" + json_quote(payload) + ")});";
    }
    if (script.empty()) return;  // nobody listens: the event is lost, as for any raiser
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void Shell::run() {
  State& state = *state_;
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("error while running the application", "cannot open the display (GTK could not be initialised)");
  }
  g_set_prgname(state.context.identity.identifier.c_str());
  g_set_application_name(state.context.identity.product_name.c_str());

  state.web_context = webkit_web_context_new();
  if (state.web_context == nullptr) fatal("error while running the application", "cannot create the web context");
  // One local page that is never navigated away from: no page cache and small
  // resource caches keep the web process lean.
  webkit_web_context_set_cache_model(state.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.web_context);
  for (std::string_view scheme : {page_scheme, ipc_scheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(state.web_context, std::string(page_scheme).c_str(), serve_page, &state,
                                         nullptr);
  webkit_web_context_register_uri_scheme(state.web_context, std::string(ipc_scheme).c_str(), serve_ipc, &state,
                                         nullptr);
  if (state.options.allow_automation) {
    webkit_web_context_set_automation_allowed(state.web_context, TRUE);
    g_signal_connect(state.web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(page_origin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const std::string source(bridge_script);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  const WindowConfig& config = state.context.window;
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (state.window == nullptr) fatal("Failed to setup app", "cannot create the window \"main\"");
  GtkWindow* window = GTK_WINDOW(state.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  {
    const int size = state.context.default_icon_size;
    GBytes* pixels = g_bytes_new_static(state.context.default_icon_rgba.data(), state.context.default_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(pixels);
    if (icon) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
  }

  state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            state.options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (state.view == nullptr) fatal("Failed to setup app", "cannot create the web view of the window \"main\"");
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools ? TRUE : FALSE);
  // The interface is a flat page with light CSS animations: software rendering draws
  // it as fast, and the accelerated path costs the web process about 100 MB more.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(decide_policy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  // Ending an automation session closes the view; the window goes with it.
  g_signal_connect_swapped(state.view, "close", G_CALLBACK(gtk_widget_destroy), state.window);
  g_signal_connect(state.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* closing = static_cast<State*>(data);
                     if (closing->close) closing->close();
                     std::fflush(stdout);
                     std::fflush(stderr);
                     // The overlay server and the workers are never torn down: end here.
                     std::_Exit(0);
                   }),
                   &state);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));

  // The start page is opened at the origin's root, which the page scheme answers with it:
  // the interface's router then starts on its first view ("/"), not on "/index.html".
  const std::string url = std::string(page_origin) + "/" + (config.url == "index.html" ? "" : config.url);
  webkit_web_view_load_uri(state.view, url.c_str());
  gtk_widget_show_all(state.window);

  // Nothing of the page is served before the hook returns: the main loop runs only after it.
  if (state.setup) state.setup(*this);
  gtk_main();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tkm::shell

// Window set-up: the web context with the two schemes, the bridge script, the window "main"
// with its view and context menu, and the signals that end the process when the window closes.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge_script.hpp"
#include "context_menu.hpp"
#include "shell_state.hpp"

namespace tkm::shell {
namespace {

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
    // Refusals are worth seeing on the console, as the command channel's are.
    std::fprintf(stderr, "Navigation refused: %s is not the application's own\n", uri.c_str());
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
  // A new document has no listeners yet and sends no part of the previous one's calls: drop
  // what the previous one left.
  guarded("a page load", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* state = static_cast<Shell::State*>(data);
    state->listeners.by_id.clear();
    state->unfinished_calls = {};
  });
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell::State*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// ---- closing

using Closing = Shell::State::Closing;

// How often a close looks at its progress: while the page's close handlers run, and between
// the waits for the program's own work once the window has gone.
constexpr std::chrono::milliseconds kCloseTick{25};

long long whole_seconds(std::chrono::milliseconds limit) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::uint64_t close_progress_now(Shell::State& state) {
  std::uint64_t own = 0;
  if (state.close_hooks.progress) guarded("a close's progress", [&] { own = state.close_hooks.progress(); });
  return state.calls_admitted + own;
}

void restart_close_clock(Shell::State& state) {
  state.close_progress = close_progress_now(state);
  state.close_progress_at = std::chrono::steady_clock::now();
}

// Takes in the close's progress; false once it has stood still for `limit`.
bool close_moving(Shell::State& state, std::chrono::milliseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  if (const std::uint64_t progress = close_progress_now(state); progress != state.close_progress) {
    state.close_progress = progress;
    state.close_progress_at = now;
  }
  return now - state.close_progress_at < limit;
}

void run_close_request_hook(Shell::State& state) {
  if (state.close_hooks.requested) guarded("the close request", [&] { state.close_hooks.requested(); });
}

// The window has gone: the process ends once the program's own work is over (the saves asked
// for), or once it has stood still for its limit. Nothing more is served meanwhile: the page
// is gone.
[[noreturn]] void finish_program_work(Shell::State& state) {
  state.closing = Closing::program;
  restart_close_clock(state);
  guarded("closing the window", [&] {
    const CloseHooks& hooks = state.close_hooks;
    while (hooks.finish && !hooks.finish(kCloseTick)) {
      if (close_moving(state, hooks.program_quiet_limit)) continue;
      const std::string left = hooks.unfinished ? hooks.unfinished() : std::string();
      std::fprintf(stderr, "Window closed: %s given up after %lld s without progress\n",
                   left.empty() ? "the program's own work" : left.c_str(), whole_seconds(hooks.program_quiet_limit));
      break;
    }
  });
  std::fflush(stdout);
  std::fflush(stderr);
  // The overlay server's threads and the workers are never torn down: end here.
  std::_Exit(0);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  state->window = nullptr;
  state->view = nullptr;  // gone with the window
  // A window ended without a close request (an automation session that ended) closes too.
  if (state->closing == Closing::no) {
    state->closing = Closing::program;
    run_close_request_hook(*state);
  }
  finish_program_work(*state);
}

// Ends the window once; its destroy handler then waits for the program's work and ends the process.
void close_now(Shell::State& state) {
  if (state.window != nullptr) gtk_widget_destroy(state.window);
}

void on_page_close_handlers_done(GObject* view, GAsyncResult* result, gpointer data) {
  guarded("the page's close handlers", [&] {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    // A page that failed is no reason to keep the window: what it saved is saved.
    g_clear_error(&error);
  });
  auto* state = static_cast<Shell::State*>(data);
  if (state->closing == Closing::page) guarded("closing the window", [state] { close_now(*state); });
}

// While the page's close handlers run: they are given up once nothing has moved for the limit
// (no command call from the page, no byte written).
gboolean close_tick(gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  if (state->closing != Closing::page) return G_SOURCE_REMOVE;
  const auto limit = state->close_hooks.page_quiet_limit;
  const bool moving =
      guarded_or("closing the window", [] { return false; }, [&] { return close_moving(*state, limit); });
  if (moving) return G_SOURCE_CONTINUE;
  std::fprintf(stderr, "Window closing: the page's close handlers given up after %lld s without progress\n",
               whole_seconds(limit));
  guarded("closing the window", [state] { close_now(*state); });
  return G_SOURCE_REMOVE;
}

// The page's close handlers (what it has not saved yet, handed to the program) run while the
// window stays; the window goes when they are done.
constexpr std::string_view run_page_close_handlers =
    "const bridge = window.__TRACKLUME__;"
    "if (bridge && bridge.__closeRequested) await bridge.__closeRequested();"
    "return true;";

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<Shell::State*>(data);
  return guarded_or("a close request", [] { return FALSE; }, [state]() -> gboolean {
    if (state->closing != Closing::no) return TRUE;  // already closing
    state->closing = Closing::page;
    run_close_request_hook(*state);
    restart_close_clock(*state);
    const bool page_handlers_run = state->close_hooks.page_quiet_limit > std::chrono::milliseconds::zero();
    if (state->view == nullptr || !page_handlers_run) return FALSE;
    webkit_web_view_call_async_javascript_function(state->view, run_page_close_handlers.data(),
                                                   static_cast<gssize>(run_page_close_handlers.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_page_close_handlers_done, state);
    g_timeout_add(static_cast<guint>(kCloseTick.count()), close_tick, state);
    return TRUE;
  });
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // A menu that cannot be filtered is not shown: a Reload from it would end the recording.
  return guarded_or("the context menu", [] { return TRUE; },
                    [menu]() -> gboolean { return remove_navigation_entries(menu) ? TRUE : FALSE; });
}

// The web context: a document viewer's caches, the page scheme and the command channel.
void create_web_context(Shell::State& state) {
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
}

// The bridge script, injected into the interface's own pages only. The caller owns the result.
WebKitUserContentManager* create_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(page_origin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const std::string source(bridge_script);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

void set_default_icon(GtkWindow* window, const AppContext& context) {
  const int size = context.default_icon_size;
  GBytes* pixels = g_bytes_new_static(context.default_icon_rgba.data(), context.default_icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(pixels);
  if (icon) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
}

void create_window(Shell::State& state) {
  const WindowConfig& config = state.context.window;
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (state.window == nullptr) fatal("Failed to setup app", "cannot create the window \"main\"");
  GtkWindow* window = GTK_WINDOW(state.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_default_icon(window, state.context);
}

void create_view(Shell::State& state) {
  WebKitUserContentManager* content = create_content_manager();
  state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            state.options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (state.view == nullptr) fatal("Failed to setup app", "cannot create the web view of the window \"main\"");
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_enable_developer_extras(settings, state.context.window.devtools ? TRUE : FALSE);
  // The interface is a flat page with light CSS animations: software rendering draws
  // it as fast, and the accelerated path costs the web process about 100 MB more.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(decide_policy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  // Ending an automation session closes the view; the window goes with it.
  g_signal_connect_swapped(state.view, "close", G_CALLBACK(gtk_widget_destroy), state.window);
  g_signal_connect(state.view, "context-menu", G_CALLBACK(on_context_menu), &state);
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete_event), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_window_destroyed), &state);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
}

}  // namespace

void Shell::run() {
  State& state = *state_;
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal("error while running the application", "cannot open the display (GTK could not be initialised)");
  }
  g_set_prgname(state.context.identity.identifier.c_str());
  g_set_application_name(state.context.identity.product_name.c_str());
  create_web_context(state);
  create_window(state);
  create_view(state);

  // The start page is opened at the origin's root, which the page scheme answers with it:
  // the interface's router then starts on its first view ("/"), not on "/index.html".
  const std::string& page = state.context.window.url;
  const std::string url = std::string(page_origin) + "/" + (page == "index.html" ? "" : page);
  webkit_web_view_load_uri(state.view, url.c_str());
  gtk_widget_show_all(state.window);

  // Nothing of the page is served before the hook returns: the main loop runs only after it.
  if (state.setup) state.setup(*this);
  gtk_main();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tkm::shell

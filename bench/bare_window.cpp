// The floor for the start-up benchmark: a GTK 3 window with one WebKitGTK 4.1 view set
// up as Tracklume's window is (document-viewer cache model, software rendering, developer
// extras, the same size, two secure CORS-enabled custom schemes, automation allowed so
// that WebKitWebDriver reads its timings) showing a tiny page that asks one command over
// a fetch to the second scheme. Nothing else: no interface bundle, no server, no workers.
//
//   bench/startup.sh runs it beside the program; by hand: tkm_bench_bare_window
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The same structure as the interface's first view at its smallest: a styled side bar
// with a title and three links, and a main area; one command asked at start whose
// answer is marked the way Tracklume's bridge marks its first one.
constexpr const char* page = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>Bare window</title>
<style>
  body { margin: 0; font-family: sans-serif; background: #0a0a0f; color: #f0f0f5; display: flex; height: 100vh; }
  aside { width: 220px; background: #12121a; padding: 1rem; }
  main { flex: 1; padding: 1rem; }
  a { display: block; color: #888899; padding: 0.5rem 0; text-decoration: none; }
</style>
</head>
<body>
<aside><h1>Bare</h1><a href="#">List</a><a href="#">Setup</a><a href="#">Preview</a></aside>
<main id="answer">...</main>
<script type="module">
const response = await fetch('ipc://localhost/ping', { method: 'POST', body: '{}' });
const text = await response.text();
performance.mark('tracklume:first-answer');
document.getElementById('answer').textContent = text;
</script>
</body>
</html>
)HTML";

constexpr const char* page_origin = "tracklume://localhost";
constexpr const char* page_url = "tracklume://localhost/";

void finish(WebKitURISchemeRequest* request, const char* body, const char* content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) { finish(request, page, "text/html; charset=utf-8"); }

void serve_command(WebKitURISchemeRequest* request, gpointer) {
  // Read the body as a command channel must, then answer at once.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[4096];
    while (g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr) > 0) {
    }
    g_object_unref(body);
  }
  finish(request, "\"pong\"", "application/json");
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"tracklume", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "tracklume", serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serve_command, nullptr, nullptr);
  webkit_web_context_set_automation_allowed(context, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page_url);
  gtk_widget_show_all(window);
  gtk_main();
  return EXIT_SUCCESS;
}

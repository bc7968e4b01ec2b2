// The page scheme: the embedded interface files, each page with its content security policy.
#include <libsoup/soup.h>

#include "assets.hpp"
#include "shell_state.hpp"

namespace tkm::shell {
namespace {

void serve_page_request(WebKitURISchemeRequest* request, const Shell::State& state) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), "localhost") != 0) {
    if (uri) g_uri_unref(uri);
    finish_with(request, 404, "not found", "text/plain; charset=utf-8", {});
    return;
  }
  // The raw (still encoded) path: resolution does its own decoding.
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  auto asset = resolve_asset(state.context.assets, path);
  if (!asset) {
    finish_with(request, 404, "asset not found: " + path, "text/plain; charset=utf-8", {});
    return;
  }
  HeaderList headers;
  if (is_page(asset->key)) {
    headers.emplace_back("Content-Security-Policy", page_csp(state.context.csp, state.context.assets, asset->key));
  }
  const std::string type(content_type_for(asset->key));
  finish_with(request, 200, std::move(asset->bytes), type.c_str(), headers);
}

}  // namespace

void finish_with(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                 const HeaderList& headers) {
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

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  try {
    serve_page_request(request, *static_cast<Shell::State*>(data));
  } catch (...) {
    report_escaped_exception("serving a page file");
    finish_with(request, 500, exception_text(), "text/plain; charset=utf-8", {});
  }
}

}  // namespace tkm::shell

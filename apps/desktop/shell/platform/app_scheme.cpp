#include "app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "print_font.h"

namespace mirevol {

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view content_type, const std::string* csp) {
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The font to print a text in, cut down to its characters: /print-font?text=<the text>.
void serve_print_font(WebKitURISchemeRequest* request, const std::string& uri) {
  std::string text;
  if (GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr)) {
    const char* query = g_uri_get_query(parsed);
    if (GHashTable* params = query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr) {
      if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, "text"))) text = value;
      g_hash_table_unref(params);
    }
    g_uri_unref(parsed);
  }
  auto font = print_font_for(text);
  if (!font) return respond(request, 404, "Not Found", font.error(), "text/plain; charset=utf-8", nullptr);
  respond(request, 200, "OK", std::move(*font), "font/ttf", nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const std::string prefix = context.config.app_origin() + "/";
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.compare(0, prefix.size(), prefix) != 0) {
    return respond(request, 404, "Not Found", "", "text/plain; charset=utf-8", nullptr);
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == kPrintFontPath) return serve_print_font(request, uri);
  if (path.empty() || path == "/") path = context.config.main_window.content;
  const EmbeddedFile* file = find_embedded(*context.web, path);
  if (!file) return respond(request, 404, "Not Found", "", "text/plain; charset=utf-8", nullptr);
  auto bytes = decompress(*file);
  if (!bytes) return respond(request, 500, "Internal Server Error", "", "text/plain; charset=utf-8", nullptr);
  const std::string_view type = content_type_for(path);
  const bool page = type.starts_with("text/html");
  respond(request, 200, "OK", std::move(*bytes), type, page ? &context.content_security_policy : nullptr);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context) {
  const char* scheme = context.config.app_scheme.c_str();
  webkit_web_context_register_uri_scheme(web_context, scheme, serve, const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace mirevol

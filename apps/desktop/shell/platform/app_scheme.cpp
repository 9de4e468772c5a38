/*
 * Answers the web view's requests for the app's own URI scheme. serve checks the origin, then
 * chooses by path: a kept import file, a kept page text, the print font, or else an embedded web
 * file. All answers end in respond_with_stream, directly for the two kept kinds and through
 * respond for bodies held in a string, so the headers are set in one place. The stores reach serve
 * through a SchemeSource, which register_app_scheme allocates and WebKit hands back with each
 * request.
 */
#include "app_scheme.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <sys/stat.h>

#include <string>

#include "print_font.h"
#include "util/release_elsewhere.h"

namespace mirevol {

namespace {

// Lives as long as the scheme's registration. The context is only borrowed; the stores are shared
// and may be null, which the handlers answer with 404.
struct SchemeSource {
  const AppContext* context;
  std::shared_ptr<ImportFiles> imports;
  std::shared_ptr<PageTexts> texts;
};

// Takes the stream.
void respond_with_stream(WebKitURISchemeRequest* request, int status, const char* reason, GInputStream* stream,
                         gint64 size, std::string_view content_type, const std::string* csp) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // The response holds its own reference to the stream, so the one taken from the caller is
  // dropped here.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  // A string_view need not end in a zero byte, which the C calls below rely on.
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

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
             std::string_view content_type, const std::string* csp) {
  const gsize size = body.size();
  // The bytes get their own copy because WebKit may still read the stream after this function has
  // returned and body is gone.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  respond_with_stream(request, status, reason, stream, gint64(size), content_type, csp);
}

// One kept import file, streamed from its descriptor: a regular file's stream is not pollable, so
// WebKit's reads run on GIO's worker threads and the event loop never holds the whole file.
// A token is claimed before anything else, so a refused fetch spends it as well.
void serve_import_file(WebKitURISchemeRequest* request, ImportFiles* imports, std::string_view token) {
  const auto file = imports ? imports->claim(token) : std::nullopt;
  if (!file) return respond(request, 404, "Not Found", "", "text/plain; charset=utf-8", nullptr);
  auto fd = open_listed_file(*file);
  if (!fd) return respond(request, 500, "Internal Server Error", fd.error(), "text/plain; charset=utf-8", nullptr);
  struct stat st;
  // A length of -1 tells WebKit that the size is unknown, so a failed fstat does not stop the
  // transfer.
  const gint64 size = ::fstat(*fd, &st) == 0 ? gint64(st.st_size) : -1;
  // TRUE makes the stream close the descriptor when it is done; nothing here may close it as well.
  respond_with_stream(request, 200, "OK", g_unix_input_stream_new(*fd, TRUE), size, "application/octet-stream",
                      nullptr);
}

// A text kept for the page, once, without a copy: WebKit reads it a piece at a time, each piece
// one short turn of the event loop, and the text is freed off the loop when WebKit lets it go.
void serve_page_text(WebKitURISchemeRequest* request, PageTexts* texts, std::string_view path) {
  auto text = texts ? texts->claim(path) : nullptr;
  if (!text) return respond(request, 404, "Not Found", "", "text/plain; charset=utf-8", nullptr);
  // Read now, since the next line moves the pointer out of text.
  const gsize size = text->size();
  // The GBytes outlives this call, so a shared_ptr on the heap keeps the string in place until the
  // free function runs.
  auto* owner = new std::shared_ptr<const std::string>(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func((*owner)->data(), size,
                                             [](gpointer p) {
                                               auto* owner = static_cast<std::shared_ptr<const std::string>*>(p);
                                               // Moving the reference out leaves the holder empty,
                                               // so deleting the holder next does not touch the
                                               // text.
                                               release_elsewhere(std::move(*owner));
                                               delete owner;
                                             },
                                             owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  respond_with_stream(request, 200, "OK", stream, gint64(size), "application/json; charset=utf-8", nullptr);
}

// The font to print a text in, cut down to its characters: /print-font?text=<the text>.
void serve_print_font(WebKitURISchemeRequest* request, const std::string& uri) {
  std::string text;
  // The query stays percent-encoded until it has been split at "&": text=a%26b yields "a&b", while
  // decoding first would cut it to "a". A URI that does not parse, or one without the parameter,
  // leaves the text empty, and print_font_for decides what that gets.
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
  const auto& source = *static_cast<const SchemeSource*>(data);
  const auto& context = *source.context;
  const std::string prefix = context.config.app_origin() + "/";
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // The slash at the end of the prefix makes the host match as a whole: a longer host that merely
  // begins with the app's is refused.
  if (uri.compare(0, prefix.size(), prefix) != 0) {
    return respond(request, 404, "Not Found", "", "text/plain; charset=utf-8", nullptr);
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with(kImportFileRoute)) {
    const auto token = import_token_of(path);
    if (!token) return respond(request, 404, "Not Found", "", "text/plain; charset=utf-8", nullptr);
    return serve_import_file(request, source.imports.get(), *token);
  }
  if (path.starts_with(kPageTextRoute)) return serve_page_text(request, source.texts.get(), path);
  if (path == kPrintFontPath) return serve_print_font(request, uri);
  // The bare origin stands for the main window's page. The path is replaced before the lookup so
  // that the content type further down comes from the page's real name too.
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

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context,
                         std::shared_ptr<ImportFiles> imports, std::shared_ptr<PageTexts> texts) {
  const char* scheme = context.config.app_scheme.c_str();
  // WebKit calls the delete function when it lets go of the handler, so the source must not be
  // freed here.
  webkit_web_context_register_uri_scheme(web_context, scheme, serve,
                                         new SchemeSource{&context, std::move(imports), std::move(texts)},
                                         [](gpointer data) { delete static_cast<SchemeSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace mirevol

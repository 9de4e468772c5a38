#include "gtk_shell.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <cstdio>

#include "app/app_paths.h"
#include "app/deep_link.h"
#include "app/media_permission.h"
#include "app/page_texts.h"
#include "app/print_target.h"
#include "app/single_instance.h"
#include "app_scheme.h"
#include "commands/responder.h"
#include "util/json_text.h"
#include "util/release_elsewhere.h"

namespace mirevol {

using nlohmann::json;

namespace {

constexpr char kBridgeChannel[] = "mirevol";

// The thread that runs the event loop: the only one that may touch WebKit, JSC and GTK objects.
GThread* event_loop_thread = nullptr;

// Runs `fn` on the event loop's thread: at once when called there, else queued to it. Never on
// the calling thread otherwise, not even when nobody runs the loop (after it ended, a worker
// would otherwise acquire the main context and answer the page from its own thread).
void on_event_loop(std::function<void()> fn) {
  if (g_thread_self() == event_loop_thread) return fn();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

// How long one slice of sending to the page may hold the event loop, and how many bytes of
// events one call into the page carries.
constexpr gint64 kOutboxSliceUs = 8000;
constexpr size_t kEventBatchBytes = 256 << 10;

#ifdef MIREVOL_BENCH_PROBE
void report_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
}

// Ticks every 10 ms on the event loop and prints every gap between two ticks over 50 ms
// ("stall <ms>"): how long the window could not answer. Every one, so that a bench can take the
// longest of the stretch it measures.
gboolean probe_event_loop(gpointer) {
  static gint64 last = 0;
  const gint64 now = g_get_monotonic_time();
  if (last != 0 && now - last > 50000) {
    std::printf("stall %.1f\n", double(now - last) / 1000.0);
    std::fflush(stdout);
  }
  last = now;
  return G_SOURCE_CONTINUE;
}
#endif

// Turns on a feature of the web view by its identifier; one this WebKit does not know is left alone.
void enable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(all);
}

bool is_external_link(const std::string& uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

}  // namespace

GtkShell::GtkShell(AppContext context, LaunchOptions options)
    : context_(std::move(context)), options_(std::move(options)) {}

GtkShell::~GtkShell() {
  if (window_) gtk_widget_destroy(window_);
}

Result<std::filesystem::path> GtkShell::app_data_dir() const {
  return mirevol::app_data_dir(context_.config.identifier);
}

// The page picks its interface language from navigator.languages: hand it the user's locale
// languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as language tags, without "C" and encodings.
static void set_preferred_languages(WebKitWebContext* web_context) {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string tag(*name);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) return;
  std::vector<const gchar*> list;
  for (const std::string& t : tags) list.push_back(t.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context, list.data());
}

WebKitWebContext* GtkShell::create_web_context() {
  WebKitWebsiteDataManager* data = nullptr;
  // The page's local storage and IndexedDB belong to the app origin and live in webkit/ of the
  // application data folder, so they survive restarts.
  if (auto dir = app_data_dir()) {
    const std::string base = (*dir / "webkit").string();
    const std::string cache = (*dir / "webkit" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                           cache.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_app_scheme(web_context, context_, managed().get<ImportFiles>(), managed().get<PageTexts>());
  set_preferred_languages(web_context);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return web_context;
}

void GtkShell::create_main_window(WebKitWebContext* web_context) {
  const WindowConfig& w = context_.config.main_window;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = context_.config.app_origin() + "/*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(context_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(on_script_message), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Voice notes: the microphone stream and MediaRecorder.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  enable_feature(settings, "MediaRecorder");
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
#ifdef MIREVOL_BENCH_PROBE
  // The benchmark build reports when the page has finished loading, like bench/desktop_reference.
  g_signal_connect(view_, "load-changed", G_CALLBACK(report_page_loaded), nullptr);
#endif

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, w.width, w.height);
  GdkGeometry min{};
  min.min_width = w.min_width;
  min.min_height = w.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_decorated(win, w.decorations);
  if (w.centred) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = pixbuf_from_png(context_.window_icon_png)) {
    gtk_window_set_icon(win, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

  const std::string start = context_.config.app_origin() + w.content;
  webkit_web_view_load_uri(view_, start.c_str());
  if (w.visible) {
    gtk_widget_show_all(window_);
    if (w.focused) gtk_window_present(win);
  }
}

int GtkShell::run(int instance_fd) {
  event_loop_thread = g_thread_self();
  g_set_prgname(context_.config.identifier.c_str());
  g_set_application_name(context_.config.product_name.c_str());
  WebKitWebContext* web_context = create_web_context();
  create_main_window(web_context);
  if (instance_fd >= 0) {
    // Messages are read off the event loop; each one that arrives is handled back on it.
    launches_ = std::make_unique<SecondLaunchReader>([this](SecondLaunch launch) {
      on_event_loop([this, launch = std::move(launch)] { on_second_instance(launch.args, launch.cwd); });
    });
    g_unix_fd_add(
        instance_fd, G_IO_IN,
        [](gint fd, GIOCondition, gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->launches_->accept_waiting(fd);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  setup_deep_links();
#ifdef MIREVOL_BENCH_PROBE
  g_timeout_add(10, probe_event_loop, nullptr);
#endif
  gtk_main();
  g_object_unref(web_context);
  return exit_status_;
}

// Links the program was started with; later links come with a second launch.
void GtkShell::setup_deep_links() {
  for (const auto& link : options_.links) handle_deep_link(*this, link);
}

void GtkShell::on_second_instance(const std::vector<std::string>& args, const std::string&) {
  const std::string& main = context_.config.main_window.label;
  if (has_window(main)) {
    unminimize(main);
    focus(main);
  }
  // On Linux a link opened while the program runs arrives as a new launch: its links are the
  // deep-link facility's new links.
  json links = json::array();
  for (const auto& link : read_launch_options(args).links) links.push_back(link);
  if (!links.empty()) open_url_listener(*this, links);
}

GtkWindow* GtkShell::window_for(std::string_view label) {
  if (!window_ || label != context_.config.main_window.label) return nullptr;
  return GTK_WINDOW(window_);
}

bool GtkShell::has_window(std::string_view label) { return window_for(label) != nullptr; }

bool GtkShell::unminimize(std::string_view label) {
  GtkWindow* win = window_for(label);
  if (!win) return false;
  gtk_window_deiconify(win);
  return true;
}

bool GtkShell::focus(std::string_view label) {
  GtkWindow* win = window_for(label);
  // gtk_window_present would also show a hidden window; a hidden window stays hidden.
  if (!win || !gtk_widget_get_visible(GTK_WIDGET(win))) return false;
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  // Window managers refuse focus requests without a real timestamp (focus-stealing prevention).
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(win, time);
  return true;
}

// GTK's file printer (named in the user's language) writing a PDF at `pdf`.
static void print_to_pdf_settings(WebKitPrintOperation* op, const std::filesystem::path& pdf) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  if (uri) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
}

// The page's title as it is now, read from the page: WebKit tells this process of a new title
// after the page's next message, so the view's property may still hold the one before (the page
// names a print by its title just before asking for it). The view's property when the read fails.
std::string GtkShell::page_title_now() {
  struct Read {
    bool done = false;
    bool abandoned = false;  // the waiting call has gone: the answer frees this
    std::optional<std::string> title;
  };
  auto* read = new Read;
  webkit_web_view_evaluate_javascript(
      view_, "document.title", -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          if (jsc_value_is_string(v)) {
            gchar* text = jsc_value_to_string(v);
            r->title = text;
            g_free(text);
          }
          g_object_unref(v);
        }
        if (r->abandoned) delete r; else r->done = true;
      },
      read);
  while (!read->done && view_) g_main_context_iteration(nullptr, TRUE);
  if (!read->done) {
    read->abandoned = true;
    return std::string();
  }
  std::string title = read->title ? *read->title : std::string();
  if (!read->title && view_) {
    const char* now = webkit_web_view_get_title(view_);
    title = now ? now : "";
  }
  delete read;
  return title;
}

// The print dialog on the window, modal; under automation with MIREVOL_PRINT_TO_FILE set,
// straight into that PDF file instead, for the window tests. Either way the command answers when
// printing is done: WebKit lays the pages out and draws them after the dialog has closed, from
// the page as it is then, so the page keeps its print document until this answer.
// Spelled out: Xlib (gdkx.h) defines Status as a macro.
Result<Done> GtkShell::print_window(std::string_view label) {
  if (!window_for(label) || !view_) return fail("没有可打印的窗口");
  if (printing_) return fail("上一份文档还在打印，请稍后再试");
  printing_ = true;
  WebKitPrintOperation* op = webkit_print_operation_new(view_);
  bool finished = false;
  g_signal_connect(op, "failed", G_CALLBACK(on_print_failed), nullptr);
  const gulong finished_handler = g_signal_connect(op, "finished", G_CALLBACK(on_print_finished), &finished);
  bool printing = true;
  if (auto file = print_to_file_target(options_.automation, g_getenv(kPrintToFileEnv), ++prints_)) {
    print_to_pdf_settings(op, *file);
    webkit_print_operation_print(op);
  } else {
    // The dialog opens on GTK's file printer with the document's title as the PDF's name in the
    // documents folder; the user may still pick another printer or place.
    if (auto documents = documents_dir()) print_to_pdf_settings(op, print_pdf_path(*documents, page_title_now()));
    // A cancelled dialog prints nothing, so nothing finishes.
    printing = webkit_print_operation_run_dialog(op, GTK_WINDOW(window_)) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT;
  }
  // The page's other calls are answered meanwhile, as they are while the dialog is open.
  while (printing && !finished && view_) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(op, finished_handler);
  g_object_unref(op);
  printing_ = false;
  return done();
}

void GtkShell::on_print_finished(WebKitPrintOperation*, gpointer finished) { *static_cast<bool*>(finished) = true; }

void GtkShell::on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  std::fprintf(stderr, "mirevol: printing failed: %s\n", error && error->message ? error->message : "unknown error");
}

void GtkShell::exit(int status) {
  on_event_loop([this, status] {
    if (quitting_) return;
    quitting_ = true;
    exit_status_ = status;
    gtk_main_quit();
  });
}

void GtkShell::spawn_blocking(std::function<void()> task) {
  GTask* t = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(t, new std::function<void()>(std::move(task)),
                       [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_task_run_in_thread(t, [](GTask*, gpointer, gpointer data, GCancellable*) {
    (*static_cast<std::function<void()>*>(data))();
  });
  g_object_unref(t);
}

bool GtkShell::shows_app_page() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  const std::string prefix = context_.config.app_origin() + "/";
  return uri && std::string_view(uri).starts_with(prefix);
}

void GtkShell::emit(const std::string& event, const json& payload) { emit_json_text(event, dump_json(payload)); }

void GtkShell::emit_json_text(const std::string& event, std::string payload_json) {
  send_to_page(nullptr, event, std::move(payload_json));
}

// The reply to one bridge call, answered on the event loop whatever thread finishes the call.
// The envelope travels as the reply's message text, which the bridge script reads back: the other
// form, a JavaScript value made in this process, corrupts WebKit's heap here when answers of some
// hundred kilobytes follow each other, and needs a context that outlives WebKit's own (released
// after some idle seconds, while a dialog is open). The text needs neither.
Responder::Sink GtkShell::reply_sink(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  return [this, reply](std::string envelope) { send_to_page(reply, {}, std::move(envelope)); };
}

void GtkShell::send_to_page(WebKitScriptMessageReply* reply, std::string event, std::string text) {
  Outgoing item{reply, std::move(event), std::move(text), {}};
  if (item.text.size() >= PageTexts::kByAddressBytes) {
    if (auto texts = managed().get<PageTexts>()) {
      item.via = texts->keep(std::move(item.text));
      item.text.clear();
      // The bridge script fetches the envelope from the address.
      if (reply) item.text = dump_json({{"ok", true}, {"via", item.via}});
    }
  }
  std::lock_guard lock(outbox_mutex_);
  outbox_.push_back(std::move(item));
  if (draining_) return;
  draining_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source, [](gpointer self) -> gboolean { return static_cast<GtkShell*>(self)->drain_outbox(); }, this, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool GtkShell::drain_outbox() {
  const gint64 until = g_get_monotonic_time() + kOutboxSliceUs;
  do {
    std::vector<Outgoing> events;
    Outgoing reply;
    {
      std::lock_guard lock(outbox_mutex_);
      size_t bytes = 0;
      // The events up to the next reply, or that reply alone.
      while (!outbox_.empty() && bytes < kEventBatchBytes) {
        if (outbox_.front().reply) {
          if (events.empty()) {
            reply = std::move(outbox_.front());
            outbox_.pop_front();
          }
          break;
        }
        bytes += outbox_.front().text.size();
        events.push_back(std::move(outbox_.front()));
        outbox_.pop_front();
      }
      if (events.empty() && !reply.reply) {
        draining_ = false;
        return false;
      }
    }
    if (reply.reply) {
      webkit_script_message_reply_return_error_message(reply.reply, reply.text.c_str());
      webkit_script_message_reply_unref(reply.reply);
    } else {
      deliver_events(events);
    }
  } while (g_get_monotonic_time() < until);
  // More waits: the rest goes when the loop is idle, so that painting is not held off behind it.
  g_source_set_priority(g_main_current_source(), G_PRIORITY_DEFAULT_IDLE);
  return true;
}

// The page-side bridge hands each event to its listeners (fetching a payload that went by
// address first). The batch travels as one argument, the JSON text of [[name, payload, address],
// …] with each payload's JSON as it is, never spliced into script text.
void GtkShell::deliver_events(const std::vector<Outgoing>& events) {
  if (!view_ || !shows_app_page()) {
    // No page takes them: what waits at their addresses goes too.
    if (auto texts = managed().get<PageTexts>()) {
      for (const Outgoing& e : events) {
        if (!e.via.empty()) release_elsewhere(texts->claim(e.via));
      }
    }
    return;
  }
  std::string batch = "[";
  for (const Outgoing& e : events) {
    if (batch.size() > 1) batch += ',';
    batch += '[';
    append_json(batch, e.event);
    batch += ',';
    batch += e.via.empty() ? e.text : "null";
    batch += ',';
    append_json(batch, e.via);
    batch += ']';
  }
  batch += ']';
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "batch", "s", batch.c_str());
  webkit_web_view_call_async_javascript_function(
      view_,
      "if (window.__mirevolDeliver) for (const [name, payload, via] of JSON.parse(batch)) "
      "window.__mirevolDeliver(name, payload, via);",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string GtkShell::shell_version() const {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->exit(self->exit_status_);
}

void GtkShell::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->window_) gtk_widget_destroy(self->window_);
}

// Only the app origin loads in the window; outside links open in the system browser.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool app_page = uri.starts_with(self->context_.config.app_origin() + "/");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (app_page || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  char* text = jsc_value_to_json(value, 0);
  json message;
  std::string parse_error;
  try {
    message = parse_json_bounded(text ? text : "null");
  } catch (const json::exception& e) {
    parse_error = e.id == kJsonTooDeepId ? kBridgeTooDeepText : "桥接消息不是有效的 JSON";
  }
  g_free(text);
  std::string name = "bridge";
  auto call = parse_error.empty() ? read_page_call(std::move(message)) : Result<PageCall>(fail(parse_error));
  if (call) name = call->name;
  auto responder = make_responder(name, self->reply_sink(reply));
  if (!call) {
    responder->reject(call.error());
    return TRUE;
  }
  // Messages carry no frame or origin: the view must be showing the app's own page, and the
  // bridge script exists only in its top frame.
  route_page_call(*self, *self, std::move(*call), self->context_.config.main_window.label, self->shows_app_page(),
                  responder);
  return TRUE;
}

// The microphone for the app's own page (voice notes); every other capture request is refused,
// and other kinds of request keep WebKit's default answer.
gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const char* uri = webkit_web_view_get_uri(view);
  const MediaRequest asked{uri ? uri : "", webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                           webkit_user_media_permission_is_for_video_device(media) != FALSE,
                           webkit_user_media_permission_is_for_display_device(media) != FALSE};
  if (grant_media_request(asked, self->context_.config.app_origin())) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(self->context_.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// The automation session drives the one window the application has.
WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->view_;
}

}  // namespace mirevol

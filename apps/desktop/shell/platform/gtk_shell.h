// The desktop shell on GTK 3 and WebKitGTK: one window "main" around one web view that shows
// the embedded interface, the page bridge and the shell's facilities.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/shell.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "commands/facility_table.h"
#include "commands/page_router.h"
#include "commands/responder.h"
#include "gtk_dialogs.h"

namespace mirevol {

class GtkShell final : public Shell, public FacilityHost {
 public:
  GtkShell(AppContext context, LaunchOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the window, runs the setup step and the event loop. `instance_fd` accepts later
  // launches (-1 when single-instance is unavailable). Returns the exit status.
  int run(int instance_fd);

  // Shell
  const AppConfig& config() const override { return context_.config; }
  Result<std::filesystem::path> app_data_dir() const override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_json_text(const std::string& event, std::string payload_json) override;
  bool has_window(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  Status print_window(std::string_view label) override;
  void exit(int status) override;
  void spawn_blocking(std::function<void()> task) override;

  // FacilityHost
  Dialogs& dialogs() override { return dialogs_; }
  std::string shell_version() const override;

  // A later launch of the program handed its arguments to this one.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

 private:
  WebKitWebContext* create_web_context();
  void create_main_window(WebKitWebContext* web_context);
  void setup_deep_links();
  GtkWindow* window_for(std::string_view label);
  bool shows_app_page() const;
  std::string page_title_now();

  // What goes out to the page, replies and events in the order they were given.
  struct Outgoing {
    WebKitScriptMessageReply* reply = nullptr;  // a call's answer (a reference kept); else an event
    std::string event;                          // the event's name
    std::string text;  // the reply's envelope or the event's payload; empty when it went by address
    std::string via;   // the address of a text kept in PageTexts, for the page to fetch
  };
  Responder::Sink reply_sink(WebKitScriptMessageReply* reply);
  // Any thread. A text from PageTexts::kByAddressBytes on is kept in PageTexts and goes by address.
  void send_to_page(WebKitScriptMessageReply* reply, std::string event, std::string text);
  // On the event loop: sends out what waits, for a few milliseconds at a time, so that other
  // sources (input, painting, WebDriver) run between the slices. True while more waits.
  bool drain_outbox();
  void deliver_events(const std::vector<Outgoing>& events);

  static void on_window_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_print_failed(WebKitPrintOperation*, GError*, gpointer);
  static void on_print_finished(WebKitPrintOperation*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  AppContext context_;
  LaunchOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkDialogs dialogs_{[this](std::string_view label) { return window_for(label); }};
  int exit_status_ = 0;
  bool quitting_ = false;
  bool printing_ = false;  // a print_window call waits for its printing to finish
  unsigned prints_ = 0;
  std::mutex outbox_mutex_;
  std::deque<Outgoing> outbox_;  // under outbox_mutex_
  bool draining_ = false;        // a drain is scheduled; under outbox_mutex_
  // Last: its readers are joined before anything they hand over to is gone.
  std::unique_ptr<SecondLaunchReader> launches_;
};

}  // namespace mirevol

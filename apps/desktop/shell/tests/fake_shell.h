// A Shell without GTK: records events, window requests and exit requests, runs blocking work on
// plain threads, and keeps the application data in a temporary folder. Beside it, the platform's
// dialogs without GTK.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "agent/interact_hub.h"
#include "app/app_config.h"
#include "app/pending_import.h"
#include "app/shell.h"
#include "commands/dialogs.h"
#include "commands/facility_table.h"
#include "commands/responder.h"
#include "store/import_files.h"
#include "store/saved_paths.h"

namespace mirevol::shelltest {

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a whole file, its folders made first.
inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirevol-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(std::filesystem::path data_dir, bool with_managed_state = true)
      : config_(default_app_config()), data_dir_(std::move(data_dir)) {
    if (with_managed_state) {
      managed().manage(std::make_shared<InteractHub>());
      managed().manage(std::make_shared<PendingImport>());
      managed().manage(std::make_shared<SavedPaths>());
      managed().manage(std::make_shared<ImportFiles>());
    }
  }
  ~FakeShell() override { join_tasks(); }

  const AppConfig& config() const override { return config_; }
  Result<std::filesystem::path> app_data_dir() const override {
    if (data_dir_throws) throw std::runtime_error("data folder exploded");
    return data_dir_;
  }
  Result<std::filesystem::path> documents_dir() const override { return data_dir_ / "Documents"; }
  Result<std::filesystem::path> downloads_dir() const override { return data_dir_ / "Downloads"; }
  std::string update_signing_key() const override { return signing_key; }
  std::optional<std::filesystem::path> executable_path() const override { return executable; }
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(event, payload);
    requests.push_back("emit " + event);
  }
  // Keeps the text as it came beside the value read back from it.
  void emit_json_text(const std::string& event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      texts.emplace_back(event, payload_json);
    }
    Shell::emit_json_text(event, std::move(payload_json));
  }
  bool has_window(std::string_view label) override { return window_exists && label == "main"; }
  bool unminimize(std::string_view label) override {
    requests.push_back("unminimize " + std::string(label));
    return true;
  }
  bool focus(std::string_view label) override {
    requests.push_back("focus " + std::string(label));
    return true;
  }
  Status print_window(std::string_view label) override {
    requests.push_back("print " + std::string(label));
    if (print_fails) return fail("打印机不可用");
    return done();
  }
  void exit(int status) override { exit_status = status; }
  // Queued until join_tasks, so a test sees what happens before the task runs.
  void spawn_blocking(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs the queued tasks, each on a thread of its own, and waits for them.
  void join_tasks() {
    std::vector<std::function<void()>> queued;
    {
      std::lock_guard lock(mutex_);
      queued.swap(tasks_);
    }
    std::vector<std::thread> threads;
    for (auto& task : queued) threads.emplace_back(std::move(task));
    for (auto& t : threads) t.join();
  }

  // The events so far, for a test that reads them while other threads still emit.
  std::vector<std::pair<std::string, nlohmann::json>> events_so_far() {
    std::lock_guard lock(mutex_);
    return events;
  }

  AppConfig config_;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::string, std::string>> texts;  // payloads that came as JSON text
  std::vector<std::string> requests;  // window requests and emits, in order
  bool window_exists = true;
  std::optional<int> exit_status;
  bool data_dir_throws = false;
  bool print_fails = false;
  std::optional<std::filesystem::path> executable;  // unknown unless a test places one
  std::string signing_key;  // what signed update entries are checked against; none by default

 private:
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

// Collects the answers a responder gives.
struct Answers {
  std::mutex mutex;
  std::vector<nlohmann::json> envelopes;

  Responder::Sink sink() {
    return [this](std::string envelope) {
      std::lock_guard lock(mutex);
      envelopes.push_back(nlohmann::json::parse(envelope));
    };
  }
};

// Dialogs that stay open until the test closes them, each shown as one line of what it was asked.
class FakeDialogs final : public Dialogs {
 public:
  // What the user picks when a file chooser closes; nothing: cancel.
  std::optional<std::vector<std::string>> choice;
  std::vector<std::string> shown;

  void open(const std::string& window, const OpenDialog& r, Chosen done) override {
    shown.push_back("open " + window + " title=" + r.title + " multiple=" + flag(r.multiple) +
                    " directory=" + flag(r.directory) + " from=" + r.default_path + " filters=" + filters(r.filters));
    open_.push_back(std::move(done));
  }
  void save(const std::string& window, const SaveDialog& r, Chosen done) override {
    shown.push_back("save " + window + " title=" + r.title + " default=" + r.default_path +
                    " filters=" + filters(r.filters));
    open_.push_back(std::move(done));
  }
  void message(const std::string& window, const MessageDialog& r, std::function<void()> closed) override {
    static const char* const kKinds[] = {"info", "warning", "error"};
    shown.push_back("message " + window + " " + kKinds[int(r.kind)] + " title=" + r.title + ": " + r.message);
    open_.push_back([closed = std::move(closed)](auto) { closed(); });
  }

  size_t still_open() const { return open_.size(); }
  // Closes every open dialog, in the order they were shown.
  void close_all() {
    for (auto& done : std::exchange(open_, {})) done(choice);
  }

 private:
  static std::string flag(bool on) { return on ? "1" : "0"; }
  // "DOC:*.doc,*.docx;All:*"
  static std::string filters(const std::vector<FileFilter>& list) {
    std::string out;
    for (const auto& f : list) {
      if (!out.empty()) out += ';';
      out += f.name + ':';
      for (size_t i = 0; i < f.patterns.size(); ++i) out += (i ? "," : "") + f.patterns[i];
    }
    return out;
  }

  std::vector<Chosen> open_;
};

class FakeHost final : public FacilityHost {
 public:
  FakeDialogs fake_dialogs;
  Dialogs& dialogs() override { return fake_dialogs; }
  std::string shell_version() const override { return "WebKitGTK 9.8.7"; }
};

}  // namespace mirevol::shelltest

/*
 * Holds the fixed list of commands and finds one by name. Each row ties a name to the arguments
 * that extract_args reads, the objects run_command must fetch, the thread choice made by
 * command_dispatcher and the handler to call. The list is built on first use and not changed
 * afterwards, and the name index is built over it on the first lookup. A row and its handler must
 * agree: a handler can read only the keys its row declares.
 */
#include "commands/command_table.h"

#include "commands/handlers.h"
#include "util/name_index.h"

namespace mirevol {

namespace {

using T = ArgType;
// Required or optional decides which getter a handler may use. text() and boolean() throw for an
// absent key, so an argument that becomes optional needs its handler moved to the matching opt_
// getter.
constexpr bool kRequired = true;
constexpr bool kOptional = false;

// Shared by la_generate and la_interact_start, and read back by read_agent_request, so a key added
// here reaches a run only once it is read there too. `mock` is required because it is read with
// boolean(), while `web` may be missing and then counts as false. The order matters when several
// arguments are bad: a call lacking both `topic` and `mock` is told about `topic`.
const std::vector<ArgSpec> kGenerateArgs = {
    {"topic", T::Text, kRequired},        {"sources", T::PathList, kRequired},
    {"draftText", T::Text, kOptional},    {"web", T::Boolean, kOptional},
    {"note", T::Text, kOptional},         {"mock", T::Boolean, kRequired},
    {"perSection", T::Count, kOptional},  {"questionCount", T::Count, kOptional},
    {"caseCount", T::Count, kOptional},   {"outline", T::Any, kOptional},
    {"maxSections", T::Count, kOptional}, {"apiKey", T::Text, kOptional},
    {"baseUrl", T::Text, kOptional},      {"model", T::Text, kOptional},
    {"sourceAuth", T::Text, kOptional},
};

// The list is taken by value, so the caller's list keeps all its entries. A key that is not in the
// list leaves the result unchanged.
std::vector<ArgSpec> without(std::vector<ArgSpec> args, std::string_view key) {
  std::erase_if(args, [key](const ArgSpec& a) { return a.key == key; });
  return args;
}

// la_interact_start takes the arguments of la_generate but `outline`.
const std::vector<ArgSpec> kInteractStartArgs = without(kGenerateArgs, "outline");

// The rows copy kGenerateArgs and kInteractStartArgs on the first call, so that call must come
// after this file's namespace constants have been initialised. Called earlier, during static
// initialisation elsewhere, it would copy vectors that do not exist yet.
const std::vector<CommandSpec>& table() {
  using I = Inject;
  using M = Mode;
  namespace h = handlers;
  // Each row gives name, arguments, injected values, mode and handler. Hub and Pending in the
  // third field make run_command fetch that object and refuse the call if it is absent, so a
  // handler that dereferences c.hub or c.pending must list it. App and Window trigger no lookup,
  // as both are filled in for each call. A Sync handler holds up the calling thread until it
  // returns; an Async one runs on the blocking pool.
  static const std::vector<CommandSpec> kTable = {
      {"state_read", {}, {I::App}, M::Sync, h::state_read},
      {"state_write", {{"contents", T::Text, kRequired}}, {I::App}, M::Sync, h::state_write},
      {"subject_list", {}, {I::App}, M::Sync, h::subject_list},
      {"subject_read", {{"sid", T::Text, kRequired}}, {I::App}, M::Sync, h::subject_read},
      {"subject_write", {{"sid", T::Text, kRequired}, {"contents", T::Text, kRequired}}, {I::App}, M::Sync,
       h::subject_write},
      {"subject_delete", {{"sid", T::Text, kRequired}}, {I::App}, M::Sync, h::subject_delete},
      {"blob_list", {}, {I::App}, M::Sync, h::blob_list},
      {"blob_read", {{"name", T::Text, kRequired}}, {I::App}, M::Sync, h::blob_read},
      {"blob_write", {{"name", T::Text, kRequired}, {"contents", T::Text, kRequired}}, {I::App}, M::Sync,
       h::blob_write},
      {"blob_delete", {{"name", T::Text, kRequired}}, {I::App}, M::Sync, h::blob_delete},
      {"app_version", {}, {I::App}, M::Sync, h::app_version},
      {"core_version", {}, {}, M::Sync, nullptr},
      {"print_window", {}, {I::Window}, M::Sync, h::print_window},
      {"quit_app", {}, {I::App}, M::Sync, h::quit_app},
      {"write_backup_file", {{"path", T::Path, kRequired}, {"contents", T::Text, kRequired}}, {I::App}, M::Sync,
       h::write_backup_file},
      {"write_export_file", {{"path", T::Path, kRequired}, {"contents", T::Text, kRequired}}, {I::App}, M::Sync,
       h::write_export_file},
      // Off the event loop: a package of hundreds of megabytes takes seconds to read and encode,
      // and the window must go on answering meanwhile.
      {"read_import_path", {{"root", T::Path, kRequired}}, {}, M::Async, h::read_import_path},
      {"take_pending_import", {}, {I::Pending}, M::Sync, h::take_pending_import},
      {"la_detect", {}, {I::App}, M::Sync, h::la_detect},
      {"la_library_meta",
       {{"sid", T::Text, kRequired},
        {"title", T::Text, kOptional},
        {"chapters", T::Count, kOptional},
        {"sections", T::Count, kOptional},
        {"questions", T::Count, kOptional},
        {"cases", T::Count, kOptional}},
       {I::App}, M::Sync, h::la_library_meta},
      {"la_generate", kGenerateArgs, {I::App}, M::Async, h::la_generate},
      {"la_extract_ocr", {{"path", T::Path, kRequired}}, {I::App}, M::Async, h::la_extract_ocr},
      // Off the event loop, like la_generate: the run folder's files are written durably, and a
      // flush waits for the disk.
      {"la_interact_start", kInteractStartArgs, {I::App, I::Hub}, M::Async, h::la_interact_start},
      {"la_interact_reply", {{"sessionId", T::Text, kRequired}, {"message", T::Any, kRequired}}, {I::Hub}, M::Sync,
       h::la_interact_reply},
      {"la_interact_cancel", {{"sessionId", T::Text, kRequired}}, {I::Hub}, M::Sync, h::la_interact_cancel},
      {"la_search_banks", {{"topic", T::Text, kRequired}, {"allowAbroad", T::Boolean, kRequired}}, {}, M::Async,
       h::la_search_banks},
      {"la_repo_files", {{"fullName", T::Text, kRequired}, {"allowAbroad", T::Boolean, kRequired}}, {I::App},
       M::Async, h::la_repo_files},
      // maxBytes: a market file's declared size, so that no more than that is downloaded.
      {"http_fetch_b64", {{"url", T::Text, kRequired}, {"maxBytes", T::Count, kOptional}}, {}, M::Async,
       h::http_fetch_b64},
      // `entry`: the signed update.json entry the page picked; without it nothing is opened.
      {"download_update", {{"url", T::Text, kRequired}, {"name", T::Text, kOptional}, {"entry", T::Any, kOptional}},
       {I::App}, M::Async, h::download_update},
      {"open_update", {{"path", T::Path, kRequired}, {"entry", T::Any, kOptional}}, {I::App}, M::Sync,
       h::open_update},
      {"install_update_mac", {{"path", T::Path, kRequired}}, {I::App}, M::Sync, h::install_update_mac},
  };
  return kTable;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

// An asynchronous call keeps the returned pointer in its task after the dispatcher has returned,
// so the row must outlive the call. The static table provides for that.
const CommandSpec* find_command(std::string_view name) {
  static const NameIndex<CommandSpec> kIndex(command_table());
  return kIndex.find(name);
}

}  // namespace mirevol

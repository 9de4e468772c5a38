/*
 * Connects each command to the store, agent, update or fetch code that does the work. A handler
 * reads its checked arguments from the Invocation, calls one operation and converts the result to
 * JSON or a failure, which run_command sends to the page. Small helpers keep that conversion
 * uniform. The handlers rely on their table row: required keys are present, and c.hub and
 * c.pending are set where the row lists them. la_interact_reply is the exception in control flow,
 * as it answers through a callback.
 */
#include "commands/handlers.h"

#include <unistd.h>

#include <algorithm>

#include "agent/agent_generate.h"
#include "agent/agent_interact.h"
#include "agent/agent_locator.h"
#include "agent/agent_ocr.h"
#include "agent/bank_search.h"
#include "agent/library_meta.h"
#include "store/backup_files.h"
#include "store/import_path.h"
#include "store/state_store.h"
#include "update/mac_update.h"
#include "update/update_files.h"
#include "util/http_fetch.h"
#include "util/utf8.h"

namespace mirevol::handlers {

using nlohmann::json;

namespace {

// The store receives a function that asks for the data folder, not the folder itself. The lambda
// refers to the Shell and not to the Invocation, so it does not depend on the call's lifetime.
store::StateStore store_of(Invocation& call) {
  Shell& app = call.app;
  return store::StateStore([&app] { return app.app_data_dir(); });
}

// Keeps three outcomes apart: a failure rejects, nothing stored resolves to null, and a stored
// empty text resolves to "".
Reply text_or_null(const Result<store::TextOrNothing>& r) {
  if (!r) return fail(r.error());
  if (!*r) return json(nullptr);
  return json(**r);
}

Reply null_on_success(const Status& s) {
  if (!s) return fail(s.error());
  return json(nullptr);
}

// An empty list resolves to [], not to null.
Reply names(const Result<std::vector<std::string>>& r) {
  if (!r) return fail(r.error());
  return json(*r);
}

Reply text(const Result<std::string>& r) {
  if (!r) return fail(r.error());
  return json(*r);
}

UpdateContext update_context(Invocation& call) {
  return {call.app.downloads_dir(), call.app.update_signing_key(), call.app.config().version};
}

// The signed update entry the page picked from update.json, when it sent one.
const json* update_entry(Invocation& call) { return call.args.has("entry") ? &call.args.any("entry") : nullptr; }

// Takes the request out of the command's arguments; the secrets are moved, not copied.
AgentRequest read_agent_request(Args& args) {
  // Serves both la_generate and la_interact_start. Only extracted keys are in `args`, so an
  // `outline` sent to la_interact_start never gets here and r.outline stays unset.
  AgentRequest r;
  // The std::string is built while the temporary returned by text() is still alive. A topic of
  // white space alone becomes empty and is passed on as such.
  r.topic = std::string(trim_white_space(args.text("topic")));
  r.sources = args.text_list("sources");
  r.draft_text = args.opt_text("draftText");
  r.note = args.opt_text("note");
  // A missing switch is settled as false here, whereas missing counts stay empty so that the code
  // receiving the request can tell them from a given 0.
  r.web = args.opt_boolean("web").value_or(false);
  r.mock = args.boolean("mock");
  r.per_section = args.opt_count("perSection");
  r.question_count = args.opt_count("questionCount");
  r.case_count = args.opt_count("caseCount");
  r.max_sections = args.opt_count("maxSections");
  if (args.has("outline")) r.outline = args.any("outline");
  // After take_text the key still exists but its text has been moved away, so has() stays true and
  // each of these keys can be read only once.
  const auto secret = [&args](std::string_view key) -> std::optional<std::string> {
    if (!args.has(key)) return std::nullopt;
    return args.take_text(key);
  };
  r.api_key = secret("apiKey");
  r.base_url = secret("baseUrl");
  r.model = secret("model");
  r.source_auth = secret("sourceAuth");
  return r;
}

// A shell that keeps no record of the dialog's answers has none: every chosen path is refused.
std::shared_ptr<const SavedPaths> saved_paths(Invocation& call) {
  // This is the same object that dialog_save records chosen paths in, which links the save dialog
  // to the backup and export writers.
  if (auto saved = call.app.managed().get<SavedPaths>()) return saved;
  return std::make_shared<const SavedPaths>();
}

}  // namespace

Reply state_read(Invocation& c) { return text_or_null(store_of(c).state_read()); }
Reply state_write(Invocation& c) { return null_on_success(store_of(c).state_write(c.args.take_text("contents"))); }
Reply subject_list(Invocation& c) { return names(store_of(c).subjects().list()); }
Reply subject_read(Invocation& c) { return text_or_null(store_of(c).subjects().read(c.args.text("sid"))); }
Reply subject_write(Invocation& c) {
  // The two arguments may be evaluated in either order; that is harmless because take_text empties
  // only `contents` and leaves `sid` alone.
  return null_on_success(store_of(c).subjects().write(c.args.text("sid"), c.args.take_text("contents")));
}
Reply subject_delete(Invocation& c) { return null_on_success(store_of(c).subjects().remove(c.args.text("sid"))); }
Reply blob_list(Invocation& c) { return names(store_of(c).blobs().list()); }
Reply blob_read(Invocation& c) { return text_or_null(store_of(c).blobs().read(c.args.text("name"))); }
Reply blob_write(Invocation& c) {
  return null_on_success(store_of(c).blobs().write(c.args.text("name"), c.args.take_text("contents")));
}
Reply blob_delete(Invocation& c) { return null_on_success(store_of(c).blobs().remove(c.args.text("name"))); }

Reply app_version(Invocation& c) { return json(c.app.config().version); }

Reply quit_app(Invocation& c) {
  c.app.exit(0);
  return json(nullptr);
}

Reply print_window(Invocation& c) { return null_on_success(c.app.print_window(c.window)); }

// c.pending needs no null test, because run_command rejects the call earlier when the shell has no
// such object.
Reply take_pending_import(Invocation& c) {
  auto path = c.pending->take();
  if (!path) return json(nullptr);
  return json(*path);
}

Reply read_import_path(Invocation& c) {
  // Inject has no value for ImportFiles, so the handler fetches it and reports its absence itself.
  const auto files = c.app.managed().get<ImportFiles>();
  if (!files) return fail("read_import_path: the shell keeps no import files");
  return mirevol::read_import_path(c.args.text("root"), *files);
}

// The backup writer also gets a function for the documents folder, which the export writer below
// does not.
Reply write_backup_file(Invocation& c) {
  Shell& app = c.app;
  return text(mirevol::write_backup_file(*saved_paths(c), [&app] { return app.documents_dir(); }, c.args.text("path"),
                                         c.args.text("contents")));
}

Reply write_export_file(Invocation& c) {
  return text(mirevol::write_export_file(*saved_paths(c), c.args.text("path"), c.args.text("contents")));
}

// The mirevol:: prefix is needed: inside this namespace the plain name finds the handler itself.
Reply http_fetch_b64(Invocation& c) {
  const auto max = c.args.opt_count("maxBytes");
  // The page can lower the limit but not raise it. With maxBytes 1000 the limit is the smaller of
  // 1000 and kMaxFetchBodyBytes; without it, kMaxFetchBodyBytes applies.
  return text(mirevol::http_fetch_b64(c.args.text("url"), max ? std::min<size_t>(*max, kMaxFetchBodyBytes) : kMaxFetchBodyBytes));
}

// An absent `entry` arrives as a null pointer, and an entry sent as JSON null counts as absent
// too, because extraction drops optional nulls.
Reply download_update(Invocation& c) {
  return text(mirevol::download_update(c.args.text("url"), c.args.opt_text("name"), update_entry(c), update_context(c)));
}

Reply open_update(Invocation& c) {
  return null_on_success(mirevol::open_update(c.args.text("path"), update_entry(c), update_context(c)));
}

Reply install_update_mac(Invocation& c) {
#ifdef __APPLE__
  // The running bundle is three levels above its executable (Mirevol.app/Contents/MacOS/…).
  const auto exe = c.app.executable_path();
  // When the executable's path is unknown, an empty bundle path is handed on.
  const MacInstall how{MacTools{}, ::getpid(), std::filesystem::temp_directory_path(),
                       exe ? exe->parent_path().parent_path().parent_path() : std::filesystem::path()};
  return null_on_success(install_update_mac_impl(c.args.text("path"), c.app.downloads_dir(), how));
#else
  (void)c;
  return fail(kMacNotOnThisSystemText);
#endif
}

// The switch is read before anything starts: with it off no curl runs.
Reply la_search_banks(Invocation& c) {
  // A switched-off search is a rejection with its own text, so the page can tell it from a search
  // that found nothing.
  if (!c.args.boolean("allowAbroad")) return fail(kSearchAbroadOffText);
  return search_banks(c.args.text("topic"), GithubHosts::from_environment());
}

Reply la_repo_files(Invocation& c) {
  if (!c.args.boolean("allowAbroad")) return fail(kRepoAbroadOffText);
  return repo_files(c.app.app_data_dir(), c.args.text("fullName"), GithubHosts::from_environment());
}

Reply la_detect(Invocation& c) { return detect_agent(AgentSearch::of(c.app)); }

Reply la_library_meta(Invocation& c) {
  const auto data = c.app.app_data_dir();
  // Without a data folder the call still resolves, with ok set to false, so the page must look at
  // that field and not only at rejections.
  if (!data) return json{{"ok", false}};
  const Args& a = c.args;
  return library_meta(*data / "mirevol-agent", {a.text("sid"), a.opt_text("title"), a.opt_count("chapters"),
                                                a.opt_count("sections"), a.opt_count("questions"), a.opt_count("cases")});
}

Reply la_extract_ocr(Invocation& c) { return extract_ocr(c.app, c.args.text("path")); }

Reply la_generate(Invocation& c) { return prepare_generate_run(c.app, read_agent_request(c.args)); }
Reply la_interact_start(Invocation& c) { return interact_start(c.app, *c.hub, read_agent_request(c.args)); }
// Answered once the line is written, off the event loop.
Reply la_interact_reply(Invocation& c) {
  // Moving c.reply into the callback leaves the Invocation's reply empty, which tells run_command
  // not to answer. The callback then owns the reply and settles it with the outcome of the write.
  interact_reply(c.app, *c.hub, c.args.text("sessionId"), c.args.any("message"),
                 [reply = std::move(c.reply)](Result<json> written) {
                   if (written) {
                     reply->resolve(*written);
                   } else {
                     reply->reject(written.error());
                   }
                 });
  // This value never reaches the page; it only satisfies the handler's return type.
  return json(nullptr);
}
Reply la_interact_cancel(Invocation& c) { return interact_cancel(*c.hub, c.args.text("sessionId")); }

}  // namespace mirevol::handlers

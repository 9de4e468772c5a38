// Handlers of the commands the desktop side answers.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_table.h"

namespace mirevol::handlers {

using Reply = Result<nlohmann::json>;

// The state store (state_store.h), on the application data folder.
Reply state_read(Invocation&);
Reply state_write(Invocation&);
Reply subject_list(Invocation&);
Reply subject_read(Invocation&);
Reply subject_write(Invocation&);
Reply subject_delete(Invocation&);
Reply blob_list(Invocation&);
Reply blob_read(Invocation&);
Reply blob_write(Invocation&);
Reply blob_delete(Invocation&);

Reply app_version(Invocation&);
Reply quit_app(Invocation&);
// Prints the calling window's view through the shell.
Reply print_window(Invocation&);
Reply take_pending_import(Invocation&);

// Exchange: reading an import folder, backup and export files, one HTTP(S) fetch.
Reply read_import_path(Invocation&);
Reply write_backup_file(Invocation&);
Reply write_export_file(Invocation&);
Reply http_fetch_b64(Invocation&);

// Updates: download into the downloads folder, open with the system, install on macOS.
Reply download_update(Invocation&);
Reply open_update(Invocation&);
Reply install_update_mac(Invocation&);

// Question banks on GitHub (bank_search.h), refused unless the caller allows going abroad.
Reply la_search_banks(Invocation&);
Reply la_repo_files(Invocation&);

// The learning agent: which one runs (agent_locator.h), what its earlier runs built
// (library_meta.h), and text read from an image by its OCR (agent_ocr.h).
Reply la_detect(Invocation&);
Reply la_library_meta(Invocation&);
Reply la_extract_ocr(Invocation&);

// Generation by the learning agent: one run (agent_generate.h) or an interactive session
// (agent_interact.h).
Reply la_generate(Invocation&);
Reply la_interact_start(Invocation&);
Reply la_interact_reply(Invocation&);
Reply la_interact_cancel(Invocation&);

}  // namespace mirevol::handlers

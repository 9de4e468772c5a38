#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "app/app_config.h"
#include "app/page_texts.h"
#include "store/import_files.h"

namespace mirevol {

// A printed paper's font, made for the text of the query's `text` (print_font.h); no web file has
// this path.
inline constexpr const char* kPrintFontPath = "/print-font";

// Serves the embedded interface at <scheme>://<host>/, each file decompressed with the content
// type of its extension, and the print font at kPrintFontPath; pages carry the content-security
// policy. The scheme is registered as secure (Web Crypto, storage) and CORS-enabled. `context`
// must outlive the web context. Below /import-file/ it streams the files an import listing kept
// in `imports`, each token once; below /page-text/ the texts kept in `texts` for the page, each once.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context,
                         std::shared_ptr<ImportFiles> imports, std::shared_ptr<PageTexts> texts);

}  // namespace mirevol

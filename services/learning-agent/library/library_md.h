// The readable renderings of a library: the Markdown source of the package, the figure files
// it and the document refer to, and the document itself, made in one pass so the three agree.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "library/library_record.h"
#include "library/package_meta.h"

namespace la {

struct FigureFile {
  std::string name;  // file name below resources/images/
  std::string svg;
};

struct RenderedLibrary {
  JsonValue document;
  std::string markdown;
  std::vector<FigureFile> figures;  // question and case figures in library order, then plates
};

// built_at becomes the document's meta.builtAt.
RenderedLibrary render_library_markdown(const LibraryRecord& library, const PackageMeta& meta,
                                        std::string_view built_at);

}  // namespace la

// Rich text of a learning library (plain text with a little Markdown) as the small HTML
// fragments of the application's question bank, and the image references inside it:
// pictures are inlined as data: URIs so the bank works offline, figures of knowledge
// areas and cases become SVG text or a picture address.
//
// Only files inside the library are ever read: a reference is resolved against the folder
// of the content file or the folder above it (the package folder for content/library.json),
// must stay inside that folder above, symbolic links included, and must name a picture
// type. Anything else is kept as a plain reference.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace la {

// A resolved figure: SVG text to embed, a picture address for an img element, or nothing.
struct FigureResult {
  enum class Kind { none, svg, picture };
  Kind kind = Kind::none;
  std::string text;
};

// One per conversion (the question bank and the learning-material base each make their
// own), so a picture used by many questions is read and encoded once.
class ImageContext {
 public:
  // base: the folder that holds the content file.
  explicit ImageContext(std::filesystem::path base);

  const std::filesystem::path& base() const { return base_; }
  // The folder no resolved file may leave (the folder above base), canonical.
  const std::filesystem::path& root() const { return root_; }

  // Resolved (canonical) file path → data: URI; successful reads only.
  std::map<std::string, std::string> pictures;
  // Resolved file path → figure result; successful reads only.
  std::map<std::string, FigureResult> figures;

 private:
  std::filesystem::path base_;
  std::filesystem::path root_;
};

// HTML of a rich text: paragraphs and lists around inline_html; empty for blank text.
std::string rich_text_html(std::string_view text, ImageContext& ctx);
// HTML of one paragraph or list item.
std::string inline_html(std::string_view text, ImageContext& ctx);
// A figure reference (data: URI, or a file of the library) as SVG text or a picture address;
// web addresses and SVG that the package verifier would reject (E135) give nothing.
FigureResult resolve_figure(std::string_view reference, ImageContext& ctx);

// "&", "<", ">" as entities, in one pass.
std::string escape_text(std::string_view text);
// escape_text, then '"' as "&quot;".
std::string escape_attr(std::string_view text);

// Standard Base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace la

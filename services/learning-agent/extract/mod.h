// Turning a learner's file or inline text into a SourceDocument: kind detection by the first
// bytes, then the road of that kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace la {

struct SourceDocument {
  std::string kind;    // "pdf", "docx", "image", "html", "markdown", "text", "web"
  std::string title;
  std::string text;
  std::string method;  // "utf8", "inline", ...
  std::vector<std::string> warnings;
  std::uint64_t bytes = 0;
  // effective_chars(text), where the road counted it while it made the text: the text of
  // long notes is then decoded once, not once more to count it.
  std::optional<std::uint64_t> chars;
};

// effective_chars of the document's text, counted where the road did not count it.
std::uint64_t source_chars(const SourceDocument& d);

struct NormalizedText {
  std::string title;
  std::string text;
  std::vector<std::string> warnings;
  std::uint64_t chars = 0;  // effective_chars(text)
};

// The kind the first bytes announce: "pdf", "zip", "png", "jpeg", "gif", "webp", "bmp", "ole",
// "unknown" or "empty".
std::string_view magic_kind(std::string_view head);

// The largest file extract_file reads: a learner's notes or document, held in memory whole
// (and a PDF's pages on top of it), never needs more.
inline constexpr std::uint64_t kMaxSourceBytes = std::uint64_t{256} << 20;

AgentResult<SourceDocument> extract_file(const std::filesystem::path& path, std::string_view title_override);
// extract_file of a file whose path tells nothing of it (a scratch file read through its
// descriptor): `name` stands for it in the kind by extension, the default title and messages.
// `declared_charset` is the charset label the transport gave (a downloaded page's Content-Type);
// a byte-order mark overrides it.
AgentResult<SourceDocument> extract_file_as(const std::filesystem::path& path, const std::filesystem::path& name,
                                            std::string_view title_override, std::string_view declared_charset = {});
NormalizedText normalize_source_text(std::string_view text, const std::filesystem::path& path,
                                     std::string_view title_override);
// normalize_source_text rewriting the text in its own buffer, so it is not held twice.
NormalizedText normalize_source_buffer(std::string text, const std::filesystem::path& path,
                                     std::string_view title_override);
SourceDocument source_from_text(std::string_view text);
std::string tidy_lines(std::string_view text);

// Which readers this build holds, so that `doctor` and the format hint tell the truth.
struct ExtractCapabilities {
  bool html = false;
  bool pdf = false;
  bool docx = false;
  bool image = false;
};
ExtractCapabilities extract_capabilities();

// {title, type, method, chars, bytes, warnings, text}
JsonValue source_to_json(const SourceDocument& d);

}  // namespace la

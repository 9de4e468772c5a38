// The DOCX road: the text of word/document.xml as light Markdown (headings, list items,
// table rows as "A | B"), read in one pass without building a tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "extract/mod.h"

namespace la {

// More XML than this is refused rather than inflated: a few kilobytes of DEFLATE can ask
// for gigabytes, whatever size the archive claims.
inline constexpr std::uint64_t kDocxXmlLimit = std::uint64_t{64} << 20;

// The document text of the XML, tidied; any bytes are accepted, invalid UTF-8 reads as
// U+FFFD and the result is valid UTF-8.
std::string docx_xml_text(std::string_view xml);

// The document of a DOCX file's bytes: kind "docx", method "ooxml", the given title.
// Only word/document.xml is inflated.
AgentResult<SourceDocument> docx_document(std::string_view bytes, std::string title);

}  // namespace la

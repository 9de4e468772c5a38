// The PDF road: poppler reads the pages in a child process, so that a fault of the parser
// (a crash, runaway memory or time) ends one extraction with an error instead of the agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"

namespace la {

// Identifies the reader in SourceDocument::method.
inline constexpr std::string_view kPdfMethod = "poppler";

// What the reader made of the bytes: the text of pages 1..n up to the first page that gave an
// error, the reader's own error text when both attempts to open the document failed, or a
// fault (the child crashed, hit a limit or ran out of time).
struct PdfPages {
  enum class Outcome { Pages, ReaderError, Fault };
  Outcome outcome = Outcome::Fault;
  std::vector<std::string> pages;
  std::string error;
};

// Whether the child's address space is capped: not under AddressSanitizer, which reserves
// terabytes of shadow address space that any cap would refuse at once.
bool pdf_child_memory_capped();

// The guarded read: forks, parses in the child under limits, collects the pages it sends.
PdfPages read_pdf_pages(std::string_view bytes);

// The whole road: read_pdf_pages, then the document (or LA003) from what it gave.
AgentResult<SourceDocument> pdf_document(std::string_view bytes, std::string title);

// Cleans, joins and checks the density of the collected pages (empty ones count as pages).
SourceDocument pdf_document_text(const std::vector<std::string>& pages, std::string title, std::uint64_t bytes);

// Line ends and form feeds unified, NFKC, no-break spaces and runs of blanks made one space,
// trailing blanks dropped, then tidy_lines.
std::string clean_pdf_text(std::string_view text);

// The child's messages, each a tag byte and a 32-bit little-endian length before its bytes.
// Exposed so that the decoding is tested on cut and malformed streams.
enum class PdfFrame : char { Page = 'P', ReaderError = 'E', Done = 'D' };
std::string encode_pdf_frame(PdfFrame tag, std::string_view payload);
// A stream that does not end in one complete Done or ReaderError frame, or holds an unknown
// tag, is a fault: the child stopped before it finished.
PdfPages decode_pdf_frames(std::string_view stream);

}  // namespace la

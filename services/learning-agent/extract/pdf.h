// The PDF road: poppler reads the pages in a child process, so that a fault of the parser
// (a crash, runaway memory or time) ends one extraction with an error instead of the agent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"

namespace la {

// Identifies the reader in SourceDocument::method.
inline constexpr std::string_view kPdfMethod = "poppler";

// What the reader made of the bytes: pages 1..n up to the first page that gave an error, the
// reader's own error text when both attempts to open the document failed, or a fault (the
// child crashed, hit a limit or ran out of time).
enum class PdfOutcome { Pages, ReaderError, Fault };

// The child's messages, each a tag byte and a 32-bit little-endian length before its bytes.
enum class PdfFrame : char { Page = 'P', ReaderError = 'E', Done = 'D' };
std::string encode_pdf_frame(PdfFrame tag, std::string_view payload);

// Takes the child's stream in pieces as it arrives and hands each complete page on at once,
// so that pages are cleaned while the child still parses. A stream that does not end in one
// complete Done or ReaderError frame, or holds an unknown tag, is a fault: the child stopped
// before it finished.
class PdfFrameReader {
 public:
  using PageSink = std::function<void(std::string_view)>;
  explicit PdfFrameReader(PageSink on_page) : on_page_(std::move(on_page)) {}
  // False once the stream can no longer end well.
  bool feed(std::string_view bytes);
  // What the stream said, once it closed.
  PdfOutcome outcome() const;
  const std::string& error() const { return error_; }

 private:
  PageSink on_page_;
  std::string pending_;  // an incomplete frame
  bool broken_ = false;
  bool ended_ = false;   // a Done or ReaderError frame came
  PdfOutcome end_ = PdfOutcome::Fault;
  std::string error_;
};

// A whole stream at once: the pages, the outcome and the reader's error text.
struct PdfPages {
  PdfOutcome outcome = PdfOutcome::Fault;
  std::vector<std::string> pages;
  std::string error;
};
PdfPages decode_pdf_frames(std::string_view stream);

// Whether the child's address space is capped: not under AddressSanitizer, which reserves
// terabytes of shadow address space that any cap would refuse at once.
bool pdf_child_memory_capped();

// The guarded read: forks, parses in the child under limits, hands on the pages as they come.
// The outcome, and with ReaderError the reader's text.
std::pair<PdfOutcome, std::string> read_pdf_pages(std::string_view bytes, const PdfFrameReader::PageSink& on_page);

// The whole road: read_pdf_pages, then the document (or LA003) from what it gave.
AgentResult<SourceDocument> pdf_document(std::string_view bytes, std::string title);

// Cleans each page, drops the empty ones, joins the rest and checks the density against the
// number of pages (empty ones included).
class PdfTextBuilder {
 public:
  void add_page(std::string_view page);
  SourceDocument finish(std::string title, std::uint64_t bytes) &&;

 private:
  std::string joined_;
  std::size_t pages_ = 0;
};
SourceDocument pdf_document_text(const std::vector<std::string>& pages, std::string title, std::uint64_t bytes);

// Line ends and form feeds unified, NFKC, no-break spaces and runs of blanks made one space,
// trailing blanks dropped, then tidy_lines.
std::string clean_pdf_text(std::string_view text);

}  // namespace la

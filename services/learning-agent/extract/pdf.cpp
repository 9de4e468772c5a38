#include "extract/pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/bytestream.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <vector>

#include "base/utf8.h"
#include "base/util.h"

#if defined(__SANITIZE_ADDRESS__)
#define LA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LA_ADDRESS_SANITIZER 1
#endif
#endif

namespace la {
namespace {

// The child's limits. A 600-page text PDF takes about a second and some 20 MiB, so these
// only stop a parser that runs away.
constexpr std::uint64_t kChildMemoryHeadroom = std::uint64_t{2} << 30;  // above what the agent already maps
constexpr rlim_t kChildCpuSeconds = 120;
constexpr std::chrono::seconds kChildWallTime{180};
// Text the parent takes from the child: a compressed page stream can expand without bound.
constexpr std::size_t kMaxPdfTextBytes = std::size_t{256} << 20;

constexpr std::string_view kReaderHint = "若 PDF 已加密，请先解除密码保护；扫描件请导出为图片后走 OCR";

// ---- The child ------------------------------------------------------------------------

// The last message poppler reported during the current attempt, as the attempt's error text.
std::string g_last_reader_message;

void remember_reader_message(const std::string& message, void*) {
  std::string_view m = message;
  if (m.starts_with("error: ")) m.remove_prefix(7);  // poppler-cpp's own prefix, not the message
  g_last_reader_message = std::string(trim(m));
}

// Frames are sent in batches through a pipe widened to hold one: a write per page would wake
// the parent for every page, and each hand-over between the two costs most on a busy machine.
constexpr std::size_t kChildBatchBytes = std::size_t{256} << 10;
constexpr int kPipeBytes = 1 << 20;

void write_all_or_exit(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);  // the parent is gone or stopped listening
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void limit_child(std::uint64_t address_space) {
  rlimit cpu{kChildCpuSeconds, kChildCpuSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (pdf_child_memory_capped()) {
    rlimit as{address_space, address_space};
    ::setrlimit(RLIMIT_AS, &as);
  }
}

// Lets tests prove that a fault inside the child stays there.
void run_test_fault() {
  const char* fault = std::getenv("MIREVOL_PDF_CHILD_FAULT");
  if (!fault) return;
  const std::string_view f = fault;
  if (f == "abort") std::abort();
  if (f == "memory") {
    std::vector<std::unique_ptr<char[]>> hoard;
    for (;;) hoard.emplace_back(new char[std::size_t{64} << 20]);  // bad_alloc at the cap ends the child
  }
}

// One attempt of the reader: open, unlock with the empty password (always, or when the
// document says it is encrypted), then send pages until one gives none. An error text when
// the document could not be opened.
std::optional<std::string> read_attempt(std::string_view bytes, bool always_unlock, std::string& batch, int fd) {
  g_last_reader_message.clear();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  auto reader_error = [](std::string_view fallback) {
    return g_last_reader_message.empty() ? std::string(fallback) : g_last_reader_message;
  };
  if (!doc) return reader_error("无法载入文档");
  // A locked document is one poppler could not open with the empty password, encrypted
  // whatever is_encrypted says; asking it anything else before unlocking crashes poppler.
  if (always_unlock || doc->is_locked() || doc->is_encrypted()) {
    if (doc->unlock("", "")) return reader_error("文档已加密，空密码无法打开");
  }
  for (int index = 0;; ++index) {
    std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) break;
    // Reading order, as pdftotext gives it: the physical layout pads words out to their
    // positions and runs the columns of a two-column page into each other line by line.
    const poppler::byte_array text =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    batch += encode_pdf_frame(PdfFrame::Page, std::string_view(text.data(), text.size()));
    if (batch.size() >= kChildBatchBytes) {
      write_all_or_exit(fd, batch);
      batch.clear();
    }
  }
  return std::nullopt;
}

[[noreturn]] void run_child(std::string_view bytes, int fd, std::uint64_t address_space) {
  // Poppler's complaints about a damaged file are not the learner's business.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDERR_FILENO);
  limit_child(address_space);
  run_test_fault();
  poppler::set_debug_error_function(remember_reader_message, nullptr);
  std::string batch;
  std::optional<std::string> error = read_attempt(bytes, false, batch, fd);
  if (error) error = read_attempt(bytes, true, batch, fd);
  batch += error ? encode_pdf_frame(PdfFrame::ReaderError, *error) : encode_pdf_frame(PdfFrame::Done, {});
  write_all_or_exit(fd, batch);
  ::_exit(0);  // never the parent's exit handlers or buffered output
}

// ---- The parent -----------------------------------------------------------------------

std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Feeds the child's stream to the reader until it closes, the deadline passes, the stream
// breaks or it says too much.
bool collect_child_stream(int fd, PdfFrameReader& reader) {
  const auto deadline = std::chrono::steady_clock::now() + kChildWallTime;
  std::vector<char> buffer(kPipeBytes);
  std::size_t received = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    received += static_cast<std::size_t>(n);
    if (received > kMaxPdfTextBytes) return false;
    if (!reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
  }
}

void append_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string nfkc(std::string_view text) {
  if (!utf8_valid(text)) return nfkc(utf8_lossy(text));  // the reader's text is UTF-8 in the end
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(text);  // no ICU data: the text as it is
  // Straight on UTF-8: spans already normal (most of any page) are copied, not converted.
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
  normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

bool pdf_child_memory_capped() {
#ifdef LA_ADDRESS_SANITIZER
  return false;
#else
  return true;
#endif
}

std::string encode_pdf_frame(PdfFrame tag, std::string_view payload) {
  std::string out;
  out.reserve(5 + payload.size());
  out.push_back(static_cast<char>(tag));
  append_u32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

bool PdfFrameReader::feed(std::string_view bytes) {
  if (broken_) return false;
  pending_ += bytes;
  std::string_view rest = pending_;
  while (rest.size() >= 5) {
    if (ended_) {  // nothing may follow the last frame
      broken_ = true;
      return false;
    }
    const char tag = rest[0];
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= std::uint32_t{static_cast<unsigned char>(rest[1 + i])} << (8 * i);
    if (rest.size() - 5 < length) break;
    const std::string_view payload = rest.substr(5, length);
    if (tag == static_cast<char>(PdfFrame::Page)) {
      on_page_(payload);
    } else if (tag == static_cast<char>(PdfFrame::Done)) {
      ended_ = true;
      end_ = PdfOutcome::Pages;
    } else if (tag == static_cast<char>(PdfFrame::ReaderError)) {
      ended_ = true;
      end_ = PdfOutcome::ReaderError;
      error_ = std::string(payload);
    } else {
      broken_ = true;
      return false;
    }
    rest.remove_prefix(5 + length);
  }
  if (ended_ && !rest.empty()) {
    broken_ = true;
    return false;
  }
  pending_.erase(0, pending_.size() - rest.size());
  return true;
}

PdfOutcome PdfFrameReader::outcome() const {
  return broken_ || !ended_ || !pending_.empty() ? PdfOutcome::Fault : end_;
}

PdfPages decode_pdf_frames(std::string_view stream) {
  PdfPages r;
  PdfFrameReader reader([&](std::string_view page) { r.pages.emplace_back(page); });
  reader.feed(stream);
  r.outcome = reader.outcome();
  if (r.outcome != PdfOutcome::Pages) r.pages.clear();
  if (r.outcome == PdfOutcome::ReaderError) r.error = reader.error();
  return r;
}

std::pair<PdfOutcome, std::string> read_pdf_pages(std::string_view bytes, const PdfFrameReader::PageSink& on_page) {
  const std::pair<PdfOutcome, std::string> fault{PdfOutcome::Fault, {}};
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fault;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fault;
  const std::uint64_t address_space = mapped_bytes() + kChildMemoryHeadroom;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fault;
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(bytes, fds[1], address_space);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);  // advice: a system that caps pipes keeps its size
  PdfFrameReader reader(on_page);
  const bool finished = collect_child_stream(fds[0], reader);
  ::close(fds[0]);
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fault;
  return {reader.outcome(), reader.error()};
}

std::string clean_pdf_text(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\f') {
      unified += "\n\n";
    } else {
      unified.push_back(c);
    }
  }
  const std::string normal = nfkc(unified);

  std::string lines;
  lines.reserve(normal.size());
  std::size_t line_start = 0;
  for (std::size_t i = 0; i <= normal.size(); ++i) {
    if (i == normal.size() || normal[i] == '\n') {
      const std::string_view line(lines.data() + line_start, lines.size() - line_start);
      const std::string_view kept = trim(line);
      lines.resize(kept.empty() ? line_start : static_cast<std::size_t>(kept.data() + kept.size() - lines.data()));
      if (i < normal.size()) lines.push_back('\n');
      line_start = lines.size();
      continue;
    }
    // NFKC already makes U+00A0 a space; the rule holds for text that skips normalisation.
    const bool nbsp = normal.compare(i, 2, "\xC2\xA0") == 0;
    if (nbsp || is_blank(normal[i])) {
      if (nbsp) ++i;
      if (lines.size() == line_start || lines.back() != ' ') lines.push_back(' ');
      continue;
    }
    lines.push_back(normal[i]);
  }
  return tidy_lines(lines);
}

void PdfTextBuilder::add_page(std::string_view page) {
  ++pages_;
  const std::string cleaned = clean_pdf_text(page);
  if (cleaned.empty()) return;
  const std::size_t needed = joined_.size() + 2 + cleaned.size();
  if (needed > joined_.capacity()) {
    // The document's text grows to megabytes: each larger buffer is mapped in with one call
    // rather than a fault per page of memory, which costs on virtual machines.
    std::string grown;
    grown.reserve(std::max(needed, 2 * joined_.capacity()));
    prefault(grown.data(), grown.capacity());
    grown += joined_;
    joined_ = std::move(grown);
  }
  if (!joined_.empty()) joined_ += "\n\n";
  joined_ += cleaned;
}

SourceDocument PdfTextBuilder::finish(std::string title, std::uint64_t bytes) && {
  // The joined text is cleaned pages joined by a blank line, which a second clean_pdf_text
  // leaves as it is (the clean-up is idempotent and nothing composes across a line end), so
  // that pass over the whole document is skipped.
  SourceDocument d{"pdf", std::move(title), std::move(joined_), std::string(kPdfMethod), {}, bytes, std::nullopt};
  const std::size_t threshold = std::max<std::size_t>(40 * pages_, 80);
  d.chars = effective_chars(d.text);
  if (*d.chars < threshold)
    d.warnings.push_back("PDF 文本密度过低，可能是扫描件；请将页面导出为图片后作为输入源以走 OCR");
  return d;
}

SourceDocument pdf_document_text(const std::vector<std::string>& pages, std::string title, std::uint64_t bytes) {
  PdfTextBuilder text;
  for (const std::string& page : pages) text.add_page(page);
  return std::move(text).finish(std::move(title), bytes);
}

AgentResult<SourceDocument> pdf_document(std::string_view bytes, std::string title) {
  PdfTextBuilder text;
  auto [outcome, error] = read_pdf_pages(bytes, [&](std::string_view page) { text.add_page(page); });
  switch (outcome) {
    case PdfOutcome::Pages:
      return std::move(text).finish(std::move(title), bytes.size());
    case PdfOutcome::ReaderError:
      return fail(error_new(ErrorCode::SourceCorrupt, "PDF 解析失败：" + error, std::string(kReaderHint)));
    case PdfOutcome::Fault:
      break;
  }
  return fail(error_coded(ErrorCode::SourceCorrupt, "PDF 解析失败：解析器内部错误"));
}

}  // namespace la

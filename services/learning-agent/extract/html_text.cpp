#include "extract/html_text.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "base/util.h"
#include "base/utf8.h"

namespace la {
namespace {

constexpr std::array<std::string_view, 10> kVoidNames{"br", "hr", "img", "meta", "link", "input", "source", "col", "area", "base"};
constexpr std::array<std::string_view, 12> kSkippedNames{"script", "style", "noscript", "iframe", "svg", "canvas",
                                                         "form", "nav", "footer", "aside", "header", "template"};
// Skipped elements whose content is code, read up to their closing tag without looking for tags.
constexpr std::array<std::string_view, 2> kRawTextNames{"script", "style"};
constexpr std::array<std::string_view, 8> kLineBreakNames{"p", "div", "br", "li", "h1", "h2", "h3", "h4"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// 0 when the element is no block of the Markdown rendering. Header cells hold text as data
// cells do (column names of a table would be lost otherwise).
int block_kind(std::string_view name) {
  if (name == "h1" || name == "h2") return 1;
  if (name == "h3" || name == "h4") return 2;
  if (name == "li" || name == "p" || name == "blockquote" || name == "pre" || name == "td" || name == "th") return 3;
  return 0;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

// From outside a quote the answer at i is i itself for ">", the answer after the closing
// quote for a quote, else the answer at i + 1. So the answers differ only from quote to quote:
// they are worked out backwards in one pass and kept, one per quote, and the rest is found by
// walking forward with the scan. One answer per byte would be four times the page, and on a
// long page would push the scan out of the caches into main memory. Both passes are plain byte
// loops: a memchr call per quote made pages dense with quotes twice as slow.
TagEnds::TagEnds(std::string_view text) : TagEnds(text, own_) {}

TagEnds::TagEnds(std::string_view text, std::vector<std::uint32_t>& buffer) : text_(text), at_quote_(buffer) {
  // Larger texts cannot be held in memory here anyway; they are scanned per tag.
  if (text.size() >= kNone) return;
  per_tag_ = false;
  std::size_t quotes = 0;
  for (const char c : text) quotes += is_quote(c);
  at_quote_.resize(quotes);
  // The answer at i + 1, and the answers just after the next quote of each kind (kNone
  // where none follows: a quote there never closes).
  std::uint32_t next = kNone, after_double = kNone, after_single = kNone;
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == '>') {
      next = static_cast<std::uint32_t>(i);
    } else if (is_quote(c)) {
      std::uint32_t& after_same = c == '"' ? after_double : after_single;
      const std::uint32_t answer = after_same;
      after_same = next;
      next = at_quote_[--quotes] = answer;
    }
  }
}

std::optional<std::size_t> TagEnds::at(std::size_t start) {
  if (per_tag_) return find_tag_end(text_, start);
  // In locals: the members could alias the text's bytes, which would keep the loops from
  // holding them in registers.
  std::size_t i = passed_, quotes = quotes_passed_;
  for (const std::size_t stop = std::min(start, text_.size()); i < stop; ++i) quotes += is_quote(text_[i]);
  while (i < text_.size() && text_[i] != '>' && !is_quote(text_[i])) ++i;
  passed_ = i;
  quotes_passed_ = quotes;
  if (i == text_.size()) return std::nullopt;
  if (text_[i] == '>') return i;
  const std::uint32_t end = at_quote_[quotes];
  if (end == kNone) return std::nullopt;
  return end;
}

namespace {

// Calls on_text(text) for the stretches between tags and on_tag(tag, "<...>") for each tag,
// in page order. A "<" without an end is text. An on_tag that returns a position has the scan
// go on from there, past what lies between unseen.
template <class OnTag, class OnText>
void scan_markup(std::string_view text, std::vector<std::uint32_t>& quotes, OnTag&& on_tag, OnText&& on_text) {
  TagEnds ends(text, quotes);
  std::size_t text_start = 0;
  for (std::size_t from = 0;;) {
    const std::size_t lt = text.find('<', from);
    if (lt == std::string_view::npos) break;
    const std::optional<std::size_t> gt = ends.at(lt + 1);
    if (!gt) {
      from = lt + 1;
      continue;
    }
    on_text(text.substr(text_start, lt - text_start));
    const HtmlTag tag = parse_html_tag(text.substr(lt + 1, *gt - lt - 1));
    const std::string_view raw = text.substr(lt, *gt - lt + 1);
    from = text_start = *gt + 1;
    if constexpr (std::is_same_v<decltype(on_tag(tag, raw)), std::size_t>)
      from = text_start = std::max(from, on_tag(tag, raw));
    else
      on_tag(tag, raw);
  }
  on_text(text.substr(text_start));
}

// The first place at or after from where text begins with lower_tag ("<" and lower-case
// letters) in any case. A lower-case copy of the page to search instead would be as large
// as the page.
std::size_t find_tag_nocase(std::string_view text, std::string_view lower_tag, std::size_t from) {
  for (std::size_t lt = text.find('<', from); lt != std::string_view::npos; lt = text.find('<', lt + 1))
    if (starts_with_nocase(text.substr(lt), lower_tag)) return lt;
  return std::string_view::npos;
}

// Where the closing tag of a script or style element that starts at from begins, or the
// page's end. Their content is code, not markup: a "<" in "if (a < b)" opens no tag, and read
// as one it would swallow the closing tag and drop the rest of the page with the script.
std::size_t raw_text_end(std::string_view text, std::string_view name, std::size_t from) {
  const std::string closing = "</" + std::string(name);
  for (std::size_t at = find_tag_nocase(text, closing, from); at != std::string_view::npos;
       at = find_tag_nocase(text, closing, at + 1)) {
    const std::size_t next = at + closing.size();
    if (next == text.size() || std::string_view(">/ \t\n\r\f").find(text[next]) != std::string_view::npos) return at;
  }
  return text.size();
}

// Buffers of one conversion, kept for the next on the same thread. Freed, the large ones went
// back to the system and came again as fresh pages on every call: on a host where a fresh page
// costs microseconds, a 5 MB page paid more for those than its size.
struct HtmlScratch {
  std::string page;                   // the page without its noise
  std::string rendering;              // the blocks before their final clean-up
  std::vector<std::uint32_t> quotes;  // TagEnds' answers
};

// Buffers past this give their memory back when the page is done: it covers any downloaded
// page (at most 5 MiB), while a large local file does not leave its buffers held for the rest
// of the run.
constexpr std::size_t kKeptScratchBytes = std::size_t{8} << 20;

void release_large(HtmlScratch& s) {
  if (s.page.capacity() > kKeptScratchBytes) std::string().swap(s.page);
  if (s.rendering.capacity() > kKeptScratchBytes) std::string().swap(s.rendering);
  if (s.quotes.capacity() * sizeof(std::uint32_t) > kKeptScratchBytes) std::vector<std::uint32_t>().swap(s.quotes);
}

// The page without the elements that carry no reading matter, into `out`; "br" also becomes a
// line end.
void strip_noise(std::string_view html, std::vector<std::uint32_t>& quotes, std::string& out) {
  out.clear();
  out.reserve(html.size());
  std::string skipping;
  std::size_t depth = 0;
  scan_markup(
      html, quotes,
      [&](const HtmlTag& tag, std::string_view raw) -> std::size_t {
        const std::size_t after = std::size_t(raw.data() - html.data()) + raw.size();
        if (depth > 0) {
          if (tag.name != skipping) return after;
          if (tag.closing) --depth;
          else if (!tag.void_tag) ++depth;
          return after;
        }
        if (!tag.closing && !tag.void_tag && one_of(kSkippedNames, tag.name)) {
          skipping = tag.name;
          depth = 1;
          return one_of(kRawTextNames, tag.name) ? raw_text_end(html, tag.name, after) : after;
        }
        out += raw;
        if (tag.name == "br") out += '\n';
        return after;
      },
      [&](std::string_view text) {
        if (depth == 0) out += text;
      });
}

std::string render_blocks(std::string_view page, HtmlScratch& scratch) {
  struct OpenBlock {
    std::string name;
    int kind = 0;
    std::string text;
  };
  std::optional<OpenBlock> open;
  std::string& rendering = scratch.rendering;
  rendering.clear();
  const auto close = [&] {
    const std::string text = collapse_whitespace(decode_entities(open->text));
    if (utf8_count(text) >= 2) {
      if (!rendering.empty()) rendering += "\n\n";
      if (open->kind == 1) rendering += "## ";
      else if (open->kind == 2) rendering += "### ";
      else if (open->name == "li") rendering += "- ";
      rendering += text;
    }
    open.reset();
  };
  scan_markup(
      page, scratch.quotes,
      [&](const HtmlTag& tag, std::string_view) {
        if (const int kind = block_kind(tag.name)) {
          if (tag.closing) {
            if (open && open->name == tag.name) close();
          } else if (!tag.void_tag && !open) {
            open = OpenBlock{tag.name, kind, {}};
          }
        } else if (tag.name == "br" && open) {
          open->text += '\n';
        }
      },
      [&](std::string_view text) {
        if (open) open->text += text;
      });
  if (open) close();
  return normalize_block_text(rendering);
}

std::string render_plain(std::string_view page, std::vector<std::uint32_t>& quotes) {
  std::string plain;
  plain.reserve(page.size());
  scan_markup(
      page, quotes, [&](const HtmlTag& tag, std::string_view) {
        if (one_of(kLineBreakNames, tag.name)) plain += '\n';
      },
      [&](std::string_view text) { plain += text; });
  return decode_entities(plain);
}

std::string page_title(std::string_view html) {
  std::optional<std::string_view> candidate;
  if (const std::size_t open = find_tag_nocase(html, "<title", 0); open != std::string_view::npos)
    if (const std::size_t gt = html.find('>', open); gt != std::string_view::npos)
      if (const std::size_t close = find_tag_nocase(html, "</title", gt); close != std::string_view::npos)
        candidate = html.substr(gt + 1, close - gt - 1);
  if (!candidate) {
    constexpr std::string_view kProperty = "property=\"og:title\"", kContent = "content=\"";
    if (const std::size_t property = html.find(kProperty); property != std::string_view::npos)
      if (const std::size_t content = html.find(kContent, property + kProperty.size()); content != std::string_view::npos) {
        const std::size_t start = content + kContent.size();
        if (const std::size_t quote = html.find('"', start); quote != std::string_view::npos)
          candidate = html.substr(start, quote - start);
      }
  }
  if (!candidate) return {};
  return collapse_whitespace(decode_entities(*candidate));
}

// The code point a reference name (between "&" and ";") stands for.

}  // namespace

std::optional<std::size_t> find_tag_end(std::string_view text, std::size_t start) {
  char quote = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::nullopt;
}

HtmlTag parse_html_tag(std::string_view tag_text) {
  HtmlTag tag;
  std::string_view t = trim(tag_text);
  tag.void_tag = t.ends_with('/');
  if (t.starts_with('/')) {
    tag.closing = true;
    t = trim(t.substr(1));
  }
  std::size_t n = 0;
  while (n < t.size()) {
    const char c = t[n];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) break;
    ++n;
  }
  tag.name = ascii_lower(t.substr(0, n));
  if (one_of(kVoidNames, tag.name)) tag.void_tag = true;
  return tag;
}


std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_decode_at(text, i);
    if (is_white_space(c.cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text, i, c.length);
    }
    i += c.length;
  }
  return out;
}

std::string normalize_block_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  bool previous_empty = false;
  const auto end_line = [&] {
    const std::string_view kept = trim(line);
    if (kept.empty() && previous_empty) {
      line.clear();
      return;
    }
    previous_empty = kept.empty();
    out += kept;
    out += '\n';
    line.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = utf8_decode_at(text, i);
    if (c.cp == '\r' || c.cp == '\n') {
      end_line();
      if (c.cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c.cp == ' ' || c.cp == '\t' || c.cp == 0x00A0 || c.cp == 0x3000) {
      if (!line.ends_with(' ')) line += ' ';
    } else {
      line.append(text, i, c.length);
    }
    i += c.length;
  }
  end_line();
  // Trimmed in place: the text of a long page is not copied once more.
  const std::string_view kept = trim(out);
  const std::size_t start = static_cast<std::size_t>(kept.data() - out.data()), size = kept.size();
  out.erase(start + size);
  out.erase(0, start);
  return out;
}

SourceDocument html_to_document_text(std::string_view input, std::string_view default_title, std::uint64_t size) {
  SourceDocument doc{"html", std::string(default_title), {}, "none", {}, size, std::nullopt};
  if (trim(input).empty()) {
    doc.warnings.push_back("空 HTML");
    return doc;
  }
  // Tags are found by ASCII bytes, so a mended page cuts into the same pieces.
  std::string mended;
  if (!utf8_valid(input)) mended = utf8_lossy(input);
  const std::string_view html = mended.empty() ? input : std::string_view(mended);

  if (std::string title = page_title(html); !title.empty()) doc.title = std::move(title);
  thread_local HtmlScratch scratch;
  strip_noise(html, scratch.quotes, scratch.page);
  const std::string_view page = scratch.page;
  doc.text = render_blocks(page, scratch);
  if (const std::size_t rendered = utf8_count(doc.text); rendered < 40) {
    const std::string plain = render_plain(page, scratch.quotes);
    if (utf8_count(plain) > rendered) doc.text = normalize_block_text(plain);
  }
  release_large(scratch);
  doc.method = "scoring";
  return doc;
}

}  // namespace la

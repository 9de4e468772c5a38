#include "library/richtext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/util.h"
#include "library/svg_screen.h"

namespace la {
namespace fs = std::filesystem;

namespace {

// ---- characters -------------------------------------------------------------------------

// Byte length of the character at s[i] when it is White_Space, else 0. The inline passes
// work on bytes (every delimiter is ASCII) and only need this to recognise Unicode blanks.
size_t white_space_at(std::string_view s, size_t i) {
  const Utf8Char c = utf8_decode_at(s, i);
  return c.well_formed && is_white_space(c.cp) ? c.length : 0;
}

size_t skip_white_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    const size_t n = white_space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- files ------------------------------------------------------------------------------

std::optional<std::string_view> picture_mime(std::string_view dot_ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".bmp", "image/bmp"},
  }};
  for (const auto& [ext, mime] : kTypes)
    if (ext == dot_ext) return mime;
  return std::nullopt;
}

// The reference part of an address: up to the first "?", percent escapes decoded, read as
// UTF-8 with invalid sequences replaced.
std::string reference_path_text(std::string_view address) {
  const std::string_view ref = address.substr(0, address.find('?'));
  std::string bytes;
  bytes.reserve(ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    if (ref[i] == '%' && i + 2 < ref.size() && hex_value(ref[i + 1]) >= 0 &&
        hex_value(ref[i + 2]) >= 0) {
      bytes += char(hex_value(ref[i + 1]) * 16 + hex_value(ref[i + 2]));
      i += 2;
    } else {
      bytes += ref[i];
    }
  }
  return utf8_lossy(bytes);
}

bool path_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The library file a reference names, as a canonical path, or nothing. A reference is
// tried against the content folder, then the folder above it; the first candidate that
// exists decides. Absolute references, ".." components, NUL bytes (which would cut the
// name the system sees), non-picture types and targets outside the root are refused
// before anything is read.
std::optional<fs::path> find_library_file(const std::string& ref, const ImageContext& ctx) {
  if (ref.empty() || ref.front() == '/' || ref.find('\0') != std::string::npos) return {};
  for (size_t start = 0; start <= ref.size();) {
    size_t end = ref.find('/', start);
    if (end == std::string::npos) end = ref.size();
    if (ref.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  if (!picture_mime(dot_extension(fs::path(ref)))) return {};

  for (const fs::path& folder : {ctx.base(), ctx.base().parent_path()}) {
    const fs::path candidate = (folder / fs::path(ref)).lexically_normal();
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    // The target decides, not the name: a link named a.png may lead to any file.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !path_inside(real, ctx.root()) || !fs::is_regular_file(real, ec) ||
        !picture_mime(dot_extension(real)))
      return {};
    return real;
  }
  return {};
}

// The whole file, or nothing. The canonical path has no links left, so O_NOFOLLOW keeps a
// link swapped in after the check from being followed.
std::optional<std::string> read_library_file(const fs::path& path) {
  auto bytes = read_file(path, {.regular_only = true, .follow_links = false});
  if (!bytes) return {};
  return std::move(bytes).value();
}

std::string data_uri(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base64_encode(bytes);
  return out;
}

// Lenient Base64 as found in hand-written data: URIs: both alphabets, other characters
// skipped, "=" ends the data.
std::string base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') break;
    else continue;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The address an img element shows for a picture reference: web and data: addresses as
// written, a library file as a data: URI, anything unresolvable as written.
std::string picture_address(std::string_view address, ImageContext& ctx) {
  if (starts_with_nocase(address, "data:") || starts_with_nocase(address, "http:") ||
      starts_with_nocase(address, "https:"))
    return std::string(address);
  const auto file = find_library_file(reference_path_text(address), ctx);
  if (!file) return std::string(address);
  const std::string key = file->string();
  if (auto hit = ctx.pictures.find(key); hit != ctx.pictures.end()) return hit->second;
  const auto bytes = read_library_file(*file);
  if (!bytes) return std::string(address);
  std::string uri = data_uri(*picture_mime(dot_extension(*file)), *bytes);
  ctx.pictures.emplace(key, uri);
  return uri;
}

FigureResult checked_svg(std::string svg) {
  if (svg_is_unsafe(svg)) return {};
  return {FigureResult::Kind::svg, std::move(svg)};
}

// ---- inline passes ----------------------------------------------------------------------

// Finished HTML set aside while later passes run, standing in the text as NUL, index, NUL.
class Placeholders {
 public:
  // The text with each of its own NULs set aside as a piece, so that every NUL the passes
  // see belongs to a token they made: a text spelling a token (in an alt text, say) would
  // otherwise pull finished markup into an attribute value.
  std::string guard(std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return std::string(text);
    const std::string nul = add(std::string(1, '\0'));
    std::string out;
    out.reserve(text.size() + nul.size());
    for (char c : text) {
      if (c == '\0')
        out += nul;
      else
        out += c;
    }
    return out;
  }

  // Tokens inside the piece are expanded now, so the final restore is one flat pass.
  std::string add(std::string_view piece) {
    if (piece.find('\0') == std::string_view::npos)
      pieces_.emplace_back(piece);
    else
      pieces_.push_back(restore(piece));
    std::string token(1, '\0');
    token += std::to_string(pieces_.size() - 1);
    token += '\0';
    return token;
  }

  std::string restore(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\0') {
        size_t j = i + 1;
        size_t index = 0;
        while (j < text.size() && is_ascii_digit(text[j])) {
          // Stop growing once out of range, so a long digit run cannot overflow.
          if (index < pieces_.size()) index = index * 10 + size_t(text[j] - '0');
          ++j;
        }
        if (j > i + 1 && j < text.size() && text[j] == '\0' && index < pieces_.size()) {
          out += pieces_[index];
          i = j;
          continue;
        }
      }
      out += text[i];
    }
    return out;
  }

 private:
  std::vector<std::string> pieces_;
};

// The first position at or after `from` where a predicate holds (the text's size when there
// is none), remembered between calls. Every opening mark of the picture and link passes
// searches forward, and a text of many unclosed marks would otherwise cost quadratic time;
// with queries that never move backwards each character is looked at about once.
template <class Pred>
class ForwardScan {
 public:
  ForwardScan(std::string_view s, Pred pred) : s_(s), pred_(pred) {}
  size_t from(size_t start) {
    if (!(valid_ && start >= start_ && start <= found_)) {
      size_t p = start;
      while (p < s_.size() && !pred_(p)) ++p;
      start_ = start;
      found_ = p;
      valid_ = true;
    }
    return found_;
  }

 private:
  std::string_view s_;
  Pred pred_;
  bool valid_ = false;
  size_t start_ = 0;
  size_t found_ = 0;
};

template <class Pred>
ForwardScan(std::string_view, Pred) -> ForwardScan<Pred>;

// ![alt](address "title") → an img placeholder; anything malformed keeps its "!".
std::string pictures_pass(std::string_view s, Placeholders& ph, ImageContext& ctx) {
  auto is = [s](char c) { return [s, c](size_t p) { return s[p] == c; }; };
  auto not_blank = [s](size_t p) { return white_space_at(s, p) == 0; };
  ForwardScan close_at(s, is(']'));
  ForwardScan address_at(s, not_blank);
  ForwardScan address_end(s, [s](size_t p) { return s[p] == ')' || white_space_at(s, p) > 0; });
  ForwardScan title_at(s, not_blank);
  ForwardScan double_quote(s, is('"'));
  ForwardScan single_quote(s, is('\''));
  ForwardScan after_double(s, not_blank);
  ForwardScan after_single(s, not_blank);

  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '!' && i + 1 < s.size() && s[i + 1] == '[') {
      const size_t close = close_at.from(i + 2);
      if (close + 1 < s.size() && s[close + 1] == '(') {
        const size_t addr_begin = address_at.from(close + 2);
        const size_t addr_end = address_end.from(addr_begin);
        bool ok = addr_end > addr_begin;
        size_t p = addr_end;
        if (ok) {
          const size_t after = title_at.from(addr_end);
          if (after > addr_end && after < s.size() && (s[after] == '"' || s[after] == '\'')) {
            const bool dq = s[after] == '"';
            const size_t end_quote = (dq ? double_quote : single_quote).from(after + 1);
            if (end_quote >= s.size())
              ok = false;
            else
              p = (dq ? after_double : after_single).from(end_quote + 1);
          } else {
            p = after;
          }
        }
        if (ok && p < s.size() && s[p] == ')') {
          const std::string_view alt = s.substr(i + 2, close - (i + 2));
          const std::string src = picture_address(s.substr(addr_begin, addr_end - addr_begin), ctx);
          out += ph.add("<img src=\"" + escape_attr(src) + "\" alt=\"" + escape_attr(alt) +
                        "\" loading=\"lazy\">");
          i = p + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

bool allowed_tag_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kTags{"sub", "sup", "b", "i", "u", "br"};
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  for (auto t : kTags)
    if (t == lower) return true;
  return false;
}

// Hand-written <b>, </sub>, <br/> … without attributes survive exactly as typed.
std::string tags_pass(std::string_view s, Placeholders& ph) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '<') {
      size_t p = i + 1;
      if (p < s.size() && s[p] == '/') ++p;
      const size_t name_begin = p;
      while (p < s.size() && is_ascii_letter(s[p])) ++p;
      if (allowed_tag_name(s.substr(name_begin, p - name_begin))) {
        // Only the blanks a browser reads as blanks in a tag: with any other white space
        // (a vertical tab, U+3000) the tag would read as an attribute or another element.
        while (p < s.size() && is_tag_blank(s[p])) ++p;
        if (p < s.size() && s[p] == '/') ++p;
        if (p < s.size() && s[p] == '>') {
          out += ph.add(s.substr(i, p + 1 - i));
          i = p + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

std::string code_pass(std::string_view s, Placeholders& ph) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '`') {
      const size_t close = s.find('`', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        out += ph.add("<code>" + std::string(s.substr(i + 1, close - i - 1)) + "</code>");
        i = close + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// mark + run without the mark character + mark → <strong>run</strong>.
std::string strong_pass(std::string_view s, char mark) {
  const char pair[2] = {mark, mark};
  const std::string_view marker(pair, 2);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, marker) == 0) {
      size_t k = s.find(mark, i + 2);
      if (k != std::string_view::npos && k > i + 2 && s.compare(k, 2, marker) == 0) {
        out += "<strong>";
        out.append(s.substr(i + 2, k - i - 2));
        out += "</strong>";
        i = k + 2;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string emphasis_pass(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '*' && (i == 0 || s[i - 1] != '*')) {
      size_t k = i + 1;
      while (k < s.size() && s[k] != '*' && s[k] != '\n') ++k;
      if (k < s.size() && s[k] == '*' && k > i + 1) {
        out += "<em>";
        out.append(s.substr(i + 1, k - i - 1));
        out += "</em>";
        i = k + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// [text](address) → text（address）: the bank shows no link elements.
std::string links_pass(std::string_view s) {
  ForwardScan close_at(s, [s](size_t p) { return s[p] == ']'; });
  ForwardScan address_end(s, [s](size_t p) { return s[p] == ')' || white_space_at(s, p) > 0; });
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '[') {
      const size_t close = close_at.from(i + 1);
      if (close > i + 1 && close + 1 < s.size() && s[close + 1] == '(') {
        const size_t p = address_end.from(close + 2);
        if (p > close + 2 && p < s.size() && s[p] == ')') {
          out.append(s.substr(i + 1, close - i - 1));
          out += "（";
          out.append(s.substr(close + 2, p - close - 2));
          out += "）";
          i = p + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// ---- blocks -----------------------------------------------------------------------------

enum class ListKind { none, unordered, ordered };

// The item text when the (trimmed) line starts a list item of some kind.
std::optional<std::string_view> list_item(std::string_view line, ListKind& kind) {
  if (line.empty()) return {};
  if (line[0] == '-' || line[0] == '*' || line[0] == '+') {
    if (line.size() > 1 && white_space_at(line, 1) > 0) {
      kind = ListKind::unordered;
      return line.substr(skip_white_space(line, 1));
    }
    return {};
  }
  size_t p = 0;
  while (p < line.size() && is_ascii_digit(line[p])) ++p;
  if (p == 0 || p >= line.size() || (line[p] != '.' && line[p] != ')')) return {};
  ++p;
  if (p >= line.size() || white_space_at(line, p) == 0) return {};
  kind = ListKind::ordered;
  return line.substr(skip_white_space(line, p));
}

}  // namespace

ImageContext::ImageContext(fs::path base) {
  std::error_code ec;
  fs::path abs = fs::absolute(base, ec);
  if (ec) abs = base;
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // "dir/"
  base_ = abs;
  const fs::path above = abs.parent_path();
  root_ = fs::weakly_canonical(above, ec);
  if (ec) root_ = above;
}

// Copies the runs between special characters whole: inlined pictures make attribute values
// of many kilobytes that hold none of them.
static std::string escape_chars(std::string_view text, std::string_view specials) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;
  for (size_t at = text.find_first_of(specials); at != std::string_view::npos;
       at = text.find_first_of(specials, run)) {
    out.append(text.substr(run, at - run));
    switch (text[at]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += "&quot;"; break;
    }
    run = at + 1;
  }
  out.append(text.substr(run));
  return out;
}

std::string escape_text(std::string_view text) { return escape_chars(text, "&<>"); }

std::string escape_attr(std::string_view text) { return escape_chars(text, "&<>\""); }

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint32_t(uint8_t(bytes[i + 2]));
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string inline_html(std::string_view text, ImageContext& ctx) {
  Placeholders ph;
  std::string s = pictures_pass(ph.guard(text), ph, ctx);
  s = tags_pass(s, ph);
  s = escape_text(s);
  s = code_pass(s, ph);
  s = strong_pass(s, '*');
  s = strong_pass(s, '_');
  s = emphasis_pass(s);
  s = links_pass(s);
  return ph.restore(s);
}

std::string rich_text_html(std::string_view text, ImageContext& ctx) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return "";

  std::string out;
  std::vector<std::string_view> paragraph;
  ListKind list_kind = ListKind::none;
  std::vector<std::string> items;

  auto close_paragraph = [&] {
    if (paragraph.empty()) return;
    std::string joined;
    for (size_t i = 0; i < paragraph.size(); ++i) {
      if (i) joined += ' ';
      joined.append(paragraph[i]);
    }
    out += "<p>" + inline_html(joined, ctx) + "</p>";
    paragraph.clear();
  };
  auto close_list = [&] {
    if (list_kind == ListKind::none) return;
    const char* tag = list_kind == ListKind::ordered ? "ol" : "ul";
    out += std::string("<") + tag + ">";
    for (const auto& item : items) out += "<li>" + inline_html(item, ctx) + "</li>";
    out += std::string("</") + tag + ">";
    items.clear();
    list_kind = ListKind::none;
  };

  size_t start = 0;
  while (start <= trimmed.size()) {
    size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    // Trimming the line also drops the CR of a CRLF break; a lone CR inside a line stays.
    const std::string_view line = trim(trimmed.substr(start, end - start));
    start = end + 1;

    if (line.empty()) {
      close_paragraph();
      close_list();
      continue;
    }
    ListKind kind = ListKind::none;
    if (const auto item = list_item(line, kind)) {
      close_paragraph();
      if (kind != list_kind) close_list();
      list_kind = kind;
      items.emplace_back(*item);
    } else if (list_kind != ListKind::none) {
      items.back() += ' ';
      items.back().append(line);
    } else {
      paragraph.push_back(line);
    }
  }
  close_paragraph();
  close_list();
  return out;
}

FigureResult resolve_figure(std::string_view reference, ImageContext& ctx) {
  const std::string_view ref = trim(reference);
  if (ref.empty()) return {};
  if (ref.starts_with("data:")) {
    const size_t marker = ref.find(";base64,", 5);
    if (marker != std::string_view::npos) {
      const std::string_view media = ref.substr(5, marker - 5);
      if (media.empty() || media.find_first_of(";,") != std::string_view::npos) return {};
      std::string lower(media);
      for (char& c : lower) c = ascii_lower(c);
      if (lower.find("svg") != std::string::npos)
        return checked_svg(utf8_lossy(base64_decode_lenient(ref.substr(marker + 8))));
      return {FigureResult::Kind::picture, std::string(ref)};
    }
  }
  if (starts_with_nocase(ref, "http:") || starts_with_nocase(ref, "https:")) return {};

  const auto file = find_library_file(reference_path_text(ref), ctx);
  if (!file) return {};
  const std::string key = file->string();
  if (auto hit = ctx.figures.find(key); hit != ctx.figures.end()) return hit->second;
  const auto bytes = read_library_file(*file);
  if (!bytes) return {};
  const std::string ext = dot_extension(*file);
  FigureResult result = ext == ".svg"
                            ? checked_svg(utf8_lossy(*bytes))
                            : FigureResult{FigureResult::Kind::picture,
                                           data_uri(*picture_mime(ext), *bytes)};
  ctx.figures.emplace(key, result);
  return result;
}

}  // namespace la

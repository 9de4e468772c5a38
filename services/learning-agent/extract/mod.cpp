#include "extract/mod.h"

#include <array>
#include <cstring>
#include <optional>

#include "base/files.h"
#include "base/utf8.h"
#include "base/util.h"
#include "extract/docx.h"
#include "extract/html_text.h"
#include "extract/ocr.h"
#include "extract/pdf.h"
#include "extract/text_encoding.h"

namespace la {
namespace {

struct ExtensionKind {
  std::string_view ext;
  std::string_view kind;
};

constexpr std::array<ExtensionKind, 25> kExtensionKinds{{
    {".pdf", "pdf"},       {".docx", "docx"},    {".png", "image"},   {".jpg", "image"},
    {".jpeg", "image"},    {".gif", "image"},    {".webp", "image"},  {".bmp", "image"},
    {".html", "html"},     {".htm", "html"},     {".xhtml", "html"},  {".md", "markdown"},
    {".markdown", "markdown"}, {".mdx", "markdown"}, {".txt", "text"}, {".text", "text"},
    {".log", "text"},      {".csv", "text"},     {".tsv", "text"},    {".json", "text"},
    {".jsonl", "text"},    {".ndjson", "text"},  {".json5", "text"},  {".yaml", "text"},
    {".yml", "text"},
}};

std::string_view kind_from_extension(std::string_view ext) {
  if (ext == ".xml") return "text";
  for (const auto& row : kExtensionKinds)
    if (row.ext == ext) return row.kind;
  return {};
}

// Strips leading white space (Unicode) from a line.
std::string_view trim_start(std::string_view s) {
  std::string_view t = trim(s);
  if (t.empty()) return t;
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// Files without a telling extension: HTML by its opening, text unless it looks binary.
AgentResult<std::string> sniff_kind(std::string_view content, const std::filesystem::path& path) {
  std::string_view first = content.substr(0, 1024);
  std::string head = ascii_lower(utf8_lossy(first));
  std::string_view h = trim_start(head);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"})
    if (h.starts_with(tag)) return std::string("html");
  if (h.empty() || first.find('\0') != std::string_view::npos)
    return fail(error_new(ErrorCode::UnsupportedFormat, "无法识别文件类型：" + path_text(path),
                          "支持 .md / .txt / .html / .pdf / .docx / .json / .jsonl / .csv / .yaml / .png / .jpg 等文本与图片格式"));
  return std::string("text");
}

struct UnifiedText {
  std::string text;
  std::uint64_t chars = 0;  // effective_chars(text)
};

// Line ends unified ("\r\n" and a lone "\r" become "\n"), every U+FEFF dropped and
// ill-formed UTF-8 replaced by U+FFFD, the effective characters counted on the way: the one
// decoding pass the text gets here. What needs no change is copied in runs, not per byte;
// ASCII is read eight bytes at a time and the three-byte form of CJK text without the full
// decoder.
//
// The text is rewritten in its own buffer, so long notes are not held twice: it only shrinks
// (line ends, marks) except where a U+FFFD replaces one or two bytes, and once writing there
// would overtake reading, the rest goes to a fresh buffer.
UnifiedText unify_source_text(std::string input) {
  UnifiedText u;
  char* const d = input.data();
  const auto* p = reinterpret_cast<const unsigned char*>(d);
  const std::size_t n = input.size();
  std::size_t w = 0;    // end of what is written in place
  std::size_t run = 0;  // start of the bytes copied through as they are
  std::optional<std::string> spill;
  const auto put = [&](const char* s, std::size_t len) {
    if (spill) {
      spill->append(s, len);
    } else {
      if (d + w != s) std::memmove(d + w, s, len);
      w += len;
    }
  };
  const auto flush = [&](std::size_t end) { put(d + run, end - run); };
  for (std::size_t i = 0; i < n;) {
    if (std::uint64_t w; i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ULL) == 0)) {
      // A carriage return byte (0x0D) among eight ASCII ones: the per-byte road below.
      const std::uint64_t x = w ^ 0x0D0D0D0D0D0D0D0DULL;
      if (((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) == 0) {
        for (int k = 0; k < 8; ++k) u.chars += is_effective_char(p[i + k]);
        i += 8;
        continue;
      }
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b == '\r') {
        flush(i);
        put("\n", 1);
        i += i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
        run = i;
        continue;
      }
      u.chars += is_effective_char(b);
      ++i;
      continue;
    }
    // Leads E1-EC and EE-EF with two continuation bytes are always well-formed (never
    // overlong, never a surrogate); EF BB BF is the mark.
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      const char32_t cp = char32_t(b & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
      if (cp == 0xFEFF) {
        flush(i);
        run = i + 3;
      } else {
        u.chars += is_effective_char(cp);
      }
      i += 3;
      continue;
    }
    const Utf8Char c = utf8_decode_at(input, i);
    if (!c.well_formed || c.cp == 0xFEFF) {
      flush(i);
      if (!c.well_formed) {
        if (!spill && w + kReplacementUtf8.size() > i + c.length) {
          spill.emplace();
          spill->reserve(n + n / 8);
          spill->append(d, w);
        }
        put(kReplacementUtf8.data(), kReplacementUtf8.size());
      }
      i += c.length;
      run = i;
      continue;
    }
    u.chars += is_effective_char(c.cp);
    i += c.length;
  }
  flush(n);
  if (spill) {
    u.text = std::move(*spill);
  } else {
    input.resize(w);
    u.text = std::move(input);
  }
  return u;
}

AgentError undecodable_error(const std::filesystem::path& path) {
  return error_new(ErrorCode::UnsupportedFormat, "内容大多无法解码，不是可读的文本：" + path_text(path),
                   "若是文本，请另存为 UTF-8（或 UTF-16 / GBK / GB18030）编码后重试");
}

// The bytes of a file that is no PDF, DOCX or image as UTF-8, with its kind ("html",
// "markdown" or "text"). The encoding is the one the byte-order mark names, else the one the
// transport declared, else for HTML the one its <meta> names, else UTF-8; decoded before the
// kind is sniffed, so that a page in UTF-16 reads as the page it is.
AgentResult<std::pair<std::string, std::string>> text_as_utf8(std::string content, const std::filesystem::path& name,
                                                             std::string_view declared_charset) {
  std::optional<TextEncoding> encoding;
  if (const auto mark = byte_order_mark(content)) {
    content.erase(0, mark->length);
    encoding = mark->encoding;
  } else {
    encoding = encoding_for_label(declared_charset);
  }
  const auto convert = [&](TextEncoding e) -> AgentStatus {
    if (e.converter.empty()) return ok_status();
    auto converted = convert_to_utf8(content, e);
    if (!converted) return fail(std::move(converted).error());
    content = std::move(converted).value();
    return ok_status();
  };
  if (encoding)
    if (auto converted = convert(*encoding); !converted) return fail(std::move(converted).error());
  std::string kind(kind_from_extension(dot_extension(name)));
  if (kind.empty()) {
    auto sniffed = sniff_kind(content, name);
    if (!sniffed) return fail(std::move(sniffed).error());
    kind = std::move(sniffed).value();
  }
  // A <meta> naming UTF-16 was itself read as ASCII, so it cannot be right: browsers read such
  // a page as UTF-8, and so does this.
  if (kind == "html" && !encoding)
    if (const auto meta = encoding_for_label(meta_charset_label(content)); meta && !meta->converter.starts_with("UTF-16"))
      if (auto converted = convert(*meta); !converted) return fail(std::move(converted).error());
  if (mostly_undecodable(content)) return fail(undecodable_error(name));
  return std::pair{std::move(content), std::move(kind)};
}

}  // namespace

std::string_view magic_kind(std::string_view b) {
  if (b.size() < 4) return "empty";
  if (b.starts_with("%PDF-")) return "pdf";
  if (b.starts_with("PK\x03\x04")) return "zip";
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (b.starts_with("\xFF\xD8\xFF")) return "jpeg";
  if (b.starts_with("GIF")) return "gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  if (b.starts_with("BM")) return "bmp";
  if (b.starts_with("\xD0\xCF\x11\xE0")) return "ole";
  return "unknown";
}

NormalizedText normalize_source_text(std::string_view input, const std::filesystem::path& path,
                                     std::string_view title_override) {
  return normalize_source_buffer(std::string(input), path, title_override);
}

NormalizedText normalize_source_buffer(std::string input, const std::filesystem::path& path,
                                     std::string_view title_override) {
  // The body and its lines are views into this one buffer: notes of many megabytes are held
  // once while they are normalised, then handed over as the text.
  UnifiedText unified = unify_source_text(std::move(input));
  std::string& text = unified.text;
  std::string_view body = text;
  std::optional<std::string> meta_title;
  if (body.starts_with("---\n")) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (std::size_t pos = 4;;) {
      const std::size_t nl = body.find('\n', pos);
      const std::string_view line = body.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
      if (trim(line) == "---") {
        for (const auto& [k, v] : pairs)
          if (k == "title") {
            meta_title = std::string(v);
            break;
          }
        body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
        break;
      }
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos && colon > 0)
        pairs.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }

  std::optional<std::string> heading;
  for (std::size_t pos = 0; pos <= body.size();) {
    const std::size_t nl = body.find('\n', pos);
    const std::string_view l = trim_start(body.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
    if (l.starts_with("## ")) heading = std::string(trim(l.substr(3)));
    else if (l.starts_with("# ")) heading = std::string(trim(l.substr(2)));
    if (heading || nl == std::string_view::npos) break;
    pos = nl + 1;
  }

  NormalizedText n;
  if (!title_override.empty()) n.title = title_override;
  else if (meta_title) n.title = *meta_title;
  else if (heading) n.title = *heading;
  else n.title = safe_file_name(file_stem_string(path));
  n.title = std::string(trim(n.title));
  const std::string_view kept = trim(body);
  if (kept.empty()) {
    text.clear();
  } else {
    // Front matter is all that goes before the body; trimmed white space holds no effective
    // character.
    const std::size_t front = static_cast<std::size_t>(body.data() - text.data());
    n.chars = unified.chars - effective_chars(std::string_view(text).substr(0, front));
    const std::size_t start = static_cast<std::size_t>(kept.data() - text.data());
    text.erase(start + kept.size());
    text.erase(0, start);
  }
  n.text = std::move(text);
  if (n.text.empty()) n.warnings.push_back("文本为空");
  return n;
}

SourceDocument source_from_text(std::string_view text) {
  NormalizedText n = normalize_source_text(text, {}, "内联文本");
  return SourceDocument{"text", std::move(n.title), std::move(n.text), "inline", std::move(n.warnings), text.size(), n.chars};
}

std::string tidy_lines(std::string_view text) {
  // One pass over the lines, each a view into the text: the pages of a long PDF go through
  // here twice, whole.
  std::string out;
  out.reserve(text.size());
  bool previous_blank = false;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    const std::string_view t = trim(line);
    if (t.empty()) {
      if (previous_blank) continue;
      previous_blank = true;
    } else {
      previous_blank = false;
      out += line.substr(0, static_cast<std::size_t>(t.data() - line.data()) + t.size());
    }
    out += '\n';
  }
  return std::string(trim(out));
}

AgentResult<SourceDocument> extract_file(const std::filesystem::path& path, std::string_view title_override) {
  return extract_file_as(path, path, title_override);
}

AgentResult<SourceDocument> extract_file_as(const std::filesystem::path& path, const std::filesystem::path& name,
                                            std::string_view title_override, std::string_view declared_charset) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return fail(error_coded(ErrorCode::PathNotFound, "输入源不存在：" + path_text(name)));
  if (!std::filesystem::is_regular_file(status)) return fail(error_not_a_file(name));

  auto read = read_file(path, {.regular_only = true, .max_bytes = kMaxSourceBytes});
  if (!read) return fail(error_read("读取文件失败 " + path_text(name), read.error(), kMaxSourceBytes));
  std::string content = std::move(read).value();
  // The file's own size, whatever decoding makes of its bytes.
  const std::uint64_t size = content.size();
  if (content.empty()) return fail(error_coded(ErrorCode::ContentInsufficient, "文件为空：" + path_text(name)));

  std::string_view magic = magic_kind(content);
  std::string kind;
  if (magic == "pdf") kind = "pdf";
  else if (magic == "zip") kind = "docx";
  else if (magic == "png" || magic == "jpeg" || magic == "gif" || magic == "webp" || magic == "bmp") kind = "image";
  else if (magic == "ole")
    return fail(error_new(ErrorCode::UnsupportedFormat, "这是旧版 .doc / .xls 二进制格式", "请另存为 .docx（或 Markdown）后重试"));
  else {
    auto text = text_as_utf8(std::move(content), name, declared_charset);
    if (!text) return fail(std::move(text).error());
    content = std::move(text->first);
    kind = std::move(text->second);
  }

  const std::string default_title =
      title_override.empty() ? safe_file_name(file_stem_string(name)) : std::string(title_override);
  if (kind == "html") return html_to_document_text(content, default_title, size);
  if (kind == "docx") return docx_document(content, default_title);
  if (kind == "image") return ocr_image(content, name, title_override);
  if (kind == "pdf") return pdf_document(content, default_title);
  // What is left is "markdown" or "text"; normalising also replaces ill-formed UTF-8.
  NormalizedText n = normalize_source_buffer(std::move(content), name, title_override);
  return SourceDocument{kind, std::move(n.title), std::move(n.text), "utf8", std::move(n.warnings), size, n.chars};
}

std::uint64_t source_chars(const SourceDocument& d) { return d.chars ? *d.chars : effective_chars(d.text); }

ExtractCapabilities extract_capabilities() { return {.html = true, .pdf = true, .docx = true, .image = true}; }

JsonValue source_to_json(const SourceDocument& d) {
  JsonValue o = JsonValue::object();
  json_set(o, "title", d.title);
  json_set(o, "type", d.kind);
  json_set(o, "method", d.method);
  json_set(o, "chars", JsonValue(static_cast<double>(source_chars(d))));
  json_set(o, "bytes", JsonValue(static_cast<double>(d.bytes)));
  JsonValue warnings = JsonValue::array();
  for (const std::string& w : d.warnings) warnings.push(w);
  json_set(o, "warnings", std::move(warnings));
  json_set(o, "text", d.text);
  return o;
}

}  // namespace la

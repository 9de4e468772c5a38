#include "extract/mod.h"

#include <array>

#include "read_file.h"
#include "util.h"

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
    return fail(error_new("LA002", "无法识别文件类型：" + path_text(path),
                          "支持 .md / .txt / .html / .pdf / .docx / .json / .jsonl / .csv / .yaml / .png / .jpg 等文本与图片格式"));
  return std::string("text");
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    lines.emplace_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::string unify_line_ends(std::string_view text) {
  std::string s(text);
  replace_all(s, "\r\n", "\n");
  replace_all(s, "\r", "\n");
  return s;
}

AgentError not_in_this_build(std::string_view kind, const std::filesystem::path& path) {
  return error_coded("LA002", "此版本尚未支持读取 " + std::string(kind) + " 文件：" + path_text(path));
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
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (input.starts_with(kBom)) input.remove_prefix(kBom.size());
  std::string text = unify_line_ends(input);
  replace_all(text, kBom, "");

  std::string body = text;
  std::string meta_title;
  bool have_meta_title = false;
  if (text.starts_with("---\n")) {
    std::vector<std::string> lines = split_lines(text);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (trim(lines[i]) == "---") {
        std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
        body = join_strings(rest, "\n");
        for (const auto& [k, v] : pairs)
          if (k == "title" && !have_meta_title) {
            meta_title = v;
            have_meta_title = true;
          }
        break;
      }
      std::size_t colon = lines[i].find(':');
      if (colon != std::string::npos && colon > 0)
        pairs.emplace_back(std::string(trim(std::string_view(lines[i]).substr(0, colon))),
                           std::string(trim(std::string_view(lines[i]).substr(colon + 1))));
    }
  }

  std::string heading;
  bool have_heading = false;
  for (const std::string& line : split_lines(body)) {
    std::string_view l = trim_start(line);
    if (l.starts_with("## ")) heading = trim(l.substr(3));
    else if (l.starts_with("# ")) heading = trim(l.substr(2));
    else continue;
    have_heading = true;
    break;
  }

  NormalizedText n;
  if (!title_override.empty()) n.title = title_override;
  else if (have_meta_title) n.title = meta_title;
  else if (have_heading) n.title = heading;
  else n.title = safe_file_name(file_stem_string(path));
  n.title = std::string(trim(n.title));
  n.text = std::string(trim(body));
  if (n.text.empty()) n.warnings.push_back("文本为空");
  return n;
}

SourceDocument source_from_text(std::string_view text) {
  NormalizedText n = normalize_source_text(text, {}, "内联文本");
  return SourceDocument{"text", std::move(n.title), std::move(n.text), "inline", std::move(n.warnings), text.size()};
}

std::string tidy_lines(std::string_view text) {
  std::string out;
  bool previous_blank = false;
  for (const std::string& line : split_lines(unify_line_ends(text))) {
    std::string_view l = line;
    std::string_view t = trim(l);
    std::string_view kept = t.empty() ? std::string_view() : l.substr(0, static_cast<std::size_t>(t.data() - l.data()) + t.size());
    if (t.empty()) {
      if (previous_blank) continue;
      previous_blank = true;
    } else {
      previous_blank = false;
    }
    out += kept;
    out += '\n';
  }
  return std::string(trim(out));
}

AgentResult<SourceDocument> extract_file(const std::filesystem::path& path, std::string_view title_override) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return fail(error_coded("LA004", "输入源不存在：" + path_text(path)));
  if (!std::filesystem::is_regular_file(status)) return fail(error_coded("LA004", "不是文件：" + path_text(path)));

  auto read = read_file(path);
  if (!read) return fail(error_io("读取文件失败 " + path_text(path), read.error()));
  std::string content = std::move(read).value();
  if (content.empty()) return fail(error_coded("LA011", "文件为空：" + path_text(path)));

  std::string_view magic = magic_kind(content);
  std::string kind;
  if (magic == "pdf") kind = "pdf";
  else if (magic == "zip") kind = "docx";
  else if (magic == "png" || magic == "jpeg" || magic == "gif" || magic == "webp" || magic == "bmp") kind = "image";
  else if (magic == "ole")
    return fail(error_new("LA002", "这是旧版 .doc / .xls 二进制格式", "请另存为 .docx（或 Markdown）后重试"));
  else {
    kind = kind_from_extension(dot_extension(path));
    if (kind.empty()) {
      auto sniffed = sniff_kind(content, path);
      if (!sniffed) return fail(std::move(sniffed).error());
      kind = sniffed.value();
    }
  }

  if (kind == "markdown" || kind == "text") {
    NormalizedText n = normalize_source_text(utf8_lossy(content), path, title_override);
    return SourceDocument{kind, std::move(n.title), std::move(n.text), "utf8", std::move(n.warnings), content.size()};
  }
  return fail(not_in_this_build(kind, path));
}

ExtractCapabilities extract_capabilities() { return {}; }

JsonValue source_to_json(const SourceDocument& d) {
  JsonValue o = JsonValue::object();
  json_set(o, "title", d.title);
  json_set(o, "type", d.kind);
  json_set(o, "method", d.method);
  json_set(o, "chars", JsonValue(static_cast<double>(effective_chars(d.text))));
  json_set(o, "bytes", JsonValue(static_cast<double>(d.bytes)));
  JsonValue warnings = JsonValue::array();
  for (const std::string& w : d.warnings) warnings.push(w);
  json_set(o, "warnings", std::move(warnings));
  json_set(o, "text", d.text);
  return o;
}

}  // namespace la

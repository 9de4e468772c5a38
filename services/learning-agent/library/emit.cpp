/*
 * Converts a content file into two script texts, each a header comment followed by one assignment
 * of compact JSON to a window member. Questions are first checked and reduced to plain fields,
 * then turned into positional rows whose chapter and section numbers index the chapter tree built
 * in the same pass. Questions that fail the checks are dropped silently, and only an empty result
 * is an error. Ids are kept unique by one set that spans the bank, and the texts are complete
 * before the target directory is touched.
 */
#include "library/emit.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/files.h"
#include "base/util.h"
#include "library/package_meta.h"

namespace la {
namespace fs = std::filesystem;

namespace {

// member_array hands out a reference to this when there is no array, so it has to outlive the
// callers' loops.
const JsonArray kNoElements;

// The content file as text; the error is the system's text (invalid UTF-8 included).
Result<std::string, std::error_code> read_text_file(const fs::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return bytes;
  if (!utf8_valid(*bytes)) return fail(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

// Appends a member whose key the builder knows to be new (json_set would search first).
void add(JsonValue& obj, std::string_view key, JsonValue value) {
  // Nothing checks for an existing member, so adding the same key twice would store it twice.
  obj.as_object().push_back(JsonMember{JsonKey(key), std::move(value)});
}

// A true/false answer as "A" (yes) or "B" (no). ASCII lower-casing is enough: no other
// character lower-cases into the letters of these words.
std::optional<std::string> judge_letter(const JsonValue* answer) {
  // An absent or null answer leaves the text empty, which matches neither list and so drops the
  // question. Of an array only the first element counts. A JSON true becomes the text "true" and
  // thereby "A".
  std::string text;
  if (answer && !answer->is_null()) {
    if (answer->is_array())
      text = answer->as_array().empty() ? "" : script_text(&answer->as_array().front());
    else
      text = script_text(answer);
  }
  const std::string word = ascii_lower(trim(text));
  static constexpr std::array<std::string_view, 9> kYes{"正确", "对", "是",   "true", "t",
                                                        "√",    "y",  "yes", "a"};
  static constexpr std::array<std::string_view, 9> kNo{"错误", "错", "否", "false", "f",
                                                       "×",    "n",  "no", "b"};
  for (auto w : kYes)
    if (w == word) return "A";
  for (auto w : kNo)
    if (w == word) return "B";
  return std::nullopt;
}

// Bit i set for letter A + i of a piece that is exactly one of A-D after trimming
// and upper-casing (only ASCII letters upper-case into A-D).
unsigned letter_bit(std::string_view piece) {
  const std::string_view p = trim(piece);
  // Exactly one byte is required, so "AB" yields no bit at all instead of two; "c" becomes C and
  // gives 1 << 2 = 4.
  if (p.size() != 1) return 0;
  char c = p[0];
  if (c >= 'a' && c <= 'd') c = char(c - 'a' + 'A');
  return (c >= 'A' && c <= 'D') ? 1u << (c - 'A') : 0;
}

// Collects the answer as a bit set, which removes duplicates and forgets the order: "D, B" gives 8
// | 2 = 10 and is later written as "BD". "BD" without a separator is one piece of two letters and
// gives 0. Array elements are read whole and not split.
unsigned answer_letters(const JsonValue* answer) {
  if (!answer || answer->is_null()) return 0;
  unsigned bits = 0;
  if (answer->is_array()) {
    for (const auto& e : answer->as_array()) bits |= letter_bit(script_text(&e));
    return bits;
  }
  // Split at White_Space, "," "，" and "、".
  const std::u32string chars = utf8_decode(script_text(answer));
  std::u32string piece;
  auto flush = [&] {
    bits |= letter_bit(chars_to_string(piece));
    piece.clear();
  };
  for (char32_t c : chars) {
    if (is_white_space(c) || c == U',' || c == U'\uFF0C' || c == U'\u3001')
      flush();
    else
      piece += c;
  }
  // The last piece has no separator behind it. Empty pieces, as between a comma and a space, add
  // no bit.
  flush();
  return bits;
}

// A question that passed the checks, still as source text; HTML conversion waits until the row is
// built. The label is a view and must point at a string literal, as it does in take_question.
struct TakenQuestion {
  std::string stem;
  std::string analysis;
  std::vector<std::string> options;
  std::string letters;
  std::string_view label;
  std::string seed;
};

std::optional<TakenQuestion> take_question(const JsonValue& q) {
  const std::string type = json_text(q, "type");
  TakenQuestion t;
  if (type == "judge") {
    const auto letter = judge_letter(json_get(q, "answer"));
    if (!letter) return std::nullopt;
    t.label = "判断";
    t.options = {"正确", "错误"};
    t.letters = *letter;
  } else if (type == "single" || type == "multiple") {
    for (const auto& o : member_array(q, "options")) t.options.push_back(script_text(&o));
    const unsigned bits = answer_letters(json_get(q, "answer"));
    if (bits == 0) return std::nullopt;
    int count = 0, highest = 0;
    for (int i = 0; i < 4; ++i)
      if (bits & (1u << i)) {
        ++count;
        highest = i;
        t.letters += char('A' + i);
      }
    const size_t n = t.options.size();
    // Each answer letter must have its option: with three options, D has index 3 and the question
    // is dropped. This also rejects a question without options.
    if (static_cast<size_t>(highest) >= n) return std::nullopt;
    if (type == "single") {
      // A single choice needs exactly four options and one distinct letter, so "A,A" still counts
      // as one answer.
      if (n != 4 || count != 1) return std::nullopt;
      t.label = "单选";
    } else {
      // Two to four options are accepted here, but at least two distinct letters are needed; a
      // multiple choice with one correct answer is dropped, not relabelled as single.
      if (n < 2 || n > 4 || count < 2) return std::nullopt;
      t.label = "多选";
    }
  } else {
    return std::nullopt;
  }
  t.stem = json_text(q, "stem");
  t.analysis = json_text(q, "analysis");
  // A missing id reads as "undefined", so questions without ids still differ by their stems.
  // Changing this text changes the ids of the whole bank.
  t.seed = script_text(json_get(q, "id")) + "|" + script_text(json_get(q, "stem"));
  return t;
}

// CR, LF, VT, FF, the information separators, NEL, LS and PS: every character that a
// JavaScript or Python reader of the file would take as a line break.
size_t line_break_at(std::string_view s, size_t i) {
  // The result is the byte length of the break, 2 for NEL and 3 for LS or PS, so that the caller
  // can step over it. A malformed sequence counts as no break.
  const Utf8Char c = utf8_decode_at(s, i);
  if (!c.well_formed) return 0;
  switch (c.cp) {
    case U'\n': case U'\r': case U'\v': case U'\f': case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return c.length;
    default:
      return 0;
  }
}

std::string or_undeclared(const std::string& s) { return s.empty() ? "未声明" : s; }

AgentError la009(std::string message) { return error_coded(ErrorCode::ContentInvalid, std::move(message)); }

}  // namespace

// ---- member readings --------------------------------------------------------------------

std::string script_text(const JsonValue* v) {
  if (!v) return "undefined";
  switch (v->kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v->as_bool() ? "true" : "false";
    case JsonValue::Kind::Number: {
      std::string out;
      json_write_number(out, v->as_number());
      return out;
    }
    case JsonValue::Kind::String: return std::string(v->as_string());
    default: return "";
  }
}

const JsonArray& member_array(const JsonValue& holder, std::string_view key) {
  const JsonValue* v = json_get(holder, key);
  return v && v->is_array() ? v->as_array() : kNoElements;
}

std::string header_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    if (const size_t n = line_break_at(value, i)) {
      out += ' ';
      i += n;
    } else if (value[i] == '*' && i + 1 < value.size() && value[i + 1] == '/') {
      out += "* /";
      i += 2;
    } else {
      out += value[i++];
    }
  }
  return out;
}

// ---- question ids -----------------------------------------------------------------------

std::uint32_t QuestionIds::claim_seed(std::string_view seed) {
  const std::string hex = sha1_hex(seed);
  // Eight hex digits are 32 bits and fit the type. For ffffffff, 4294967295 mod 800000000 is
  // 294967295 and the candidate 394967295; the largest possible candidate is 899999999.
  const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
  return claim(100000000u + v % 800000000u);
}

// A free candidate is returned unchanged; a taken one moves up one number at a time. The search
// ends only while the range has a free number. The result depends on earlier claims, so the order
// of calls matters.
std::uint32_t QuestionIds::claim(std::uint32_t candidate) {
  while (used_.count(candidate)) candidate = candidate >= 899999999u ? 100000000u : candidate + 1;
  used_.insert(candidate);
  return candidate;
}

// ---- the bank ---------------------------------------------------------------------------

AgentResult<JsonValue> build_question_bank(const JsonValue& library,
                                           std::string_view default_source, ImageContext& ctx) {
  JsonValue chapters = JsonValue::array();
  JsonValue questions = JsonValue::array();
  QuestionIds ids;

  for (const auto& chapter : member_array(library, "chapters")) {
    JsonValue sections = JsonValue::array();
    // The index this chapter will have if it is kept. Rows may use it before the chapter is
    // stored, because a row exists only when a section was added, and a chapter with a section is
    // always pushed.
    const size_t ci = chapters.as_array().size();
    for (const auto& section : member_array(chapter, "sections")) {
      std::vector<TakenQuestion> taken;
      for (const auto& q : member_array(section, "questions"))
        if (auto t = take_question(q)) taken.push_back(std::move(*t));
      // Skipped before the index is taken, so numbers count kept sections only: if the first
      // section has no usable question, the second gets index 0.
      if (taken.empty()) continue;

      const size_t si = sections.as_array().size();
      JsonValue s = JsonValue::object();
      add(s, "name", json_text(section, "name"));
      add(s, "count", taken.size());
      sections.push(std::move(s));
      for (auto& t : taken) {
        JsonValue options = JsonValue::array();
        for (const auto& o : t.options) options.push(rich_text_html(o, ctx));
        JsonArray row;
        // Readers find fields by position alone, so these nine entries must keep the order given
        // in the header comment that data_js_text writes. The fifth is the material, which is
        // always empty here.
        row.reserve(9);
        row.emplace_back(ids.claim_seed(t.seed));
        row.emplace_back(ci);
        row.emplace_back(si);
        row.emplace_back(rich_text_html(t.stem, ctx));
        row.emplace_back("");
        row.push_back(std::move(options));
        row.emplace_back(std::move(t.letters));
        row.emplace_back(rich_text_html(t.analysis, ctx));
        row.emplace_back(t.label);
        questions.push(JsonValue(std::move(row)));
      }
    }
    if (sections.as_array().empty()) continue;
    JsonValue c = JsonValue::object();
    add(c, "name", json_text(chapter, "name"));
    add(c, "sections", std::move(sections));
    chapters.push(std::move(c));
  }

  const size_t total = questions.as_array().size();
  if (total == 0) return fail(la009("没有可转换的选择题或判断题。"));

  static const JsonValue kNoMeta;
  const JsonValue* m = json_get(library, "meta");
  const JsonValue& meta = m ? *m : kNoMeta;
  JsonValue out_meta = JsonValue::object();
  add(out_meta, "version", json_text_or(meta, "version", kDefaultPackageVersion));
  // The current date goes into the bank, so the same library converted on another day gives a
  // different data.js.
  add(out_meta, "builtAt", today_date());
  add(out_meta, "total", total);
  add(out_meta, "type", "单选 + 多选 + 判断");
  add(out_meta, "note", "由 plexa 模板转换，含单选、多选、判断。");
  for (const char* key :
       {"slug", "title", "subject", "category", "description", "author", "rights", "license"})
    add(out_meta, key, json_text(meta, key));
  add(out_meta, "source", json_text_or(meta, "sourceFile", default_source));

  JsonValue bank = JsonValue::object();
  add(bank, "chapters", std::move(chapters));
  add(bank, "questions", std::move(questions));
  add(bank, "meta", std::move(out_meta));
  return bank;
}

// ---- file texts -------------------------------------------------------------------------

std::string data_js_text(const JsonValue& bank, const JsonValue& library) {
  static const JsonValue kNoMeta;
  const JsonValue* m = json_get(library, "meta");
  const JsonValue& meta = m ? *m : kNoMeta;
  const JsonValue* bank_meta = json_get(bank, "meta");
  const JsonValue& bm = bank_meta ? *bank_meta : kNoMeta;

  std::string out = "/* ";
  out += header_text(json_text_or(meta, "title", "题库"));
  out += " · 数据文件（转换生成）\n * 来源：";
  out += header_text(json_text_or(meta, "slug", json_text(bm, "source")));
  out += " v";
  // The version comes from the bank's meta and not the library's, because build_question_bank has
  // already put the default in there.
  out += header_text(json_text(bm, "version"));
  out += " | 授权：";
  out += header_text(json_text_or(meta, "license", "未声明"));
  out += " | 版权状态：";
  out += header_text(json_text_or(meta, "rights", "未声明"));
  out += "\n * 结构：questions = [id, 章索引, 节索引, 题干, 材料, 选项数组, 答案, 解析, 题型]\n */\n";
  out += "window.BANK=";
  JsonStringSink sink(out);
  json_write(sink, bank, kJsonCompactInOrder);
  out += ";\n";
  return out;
}

std::string kb_js_text(const KnowledgeBase& kb) {
  std::string out = "/* ";
  out += header_text(kb.title.empty() ? "学习资料" : kb.title);
  out += " · 学习资料数据（转换生成）\n * 来源：";
  out += header_text(kb.slug.empty() ? kb.source_file : kb.slug);
  out += " | 授权：";
  out += header_text(or_undeclared(kb.license));
  out += " | 版权状态：";
  out += header_text(or_undeclared(kb.rights));
  out += "\n * 结构：plates 板块 / kg 知识图谱 / cases 案例精析 / rk 真题考点\n */\n";
  out += "window.KB=";
  JsonStringSink sink(out);
  json_write(sink, kb.base, kJsonCompactInOrder);
  out += ";\n";
  return out;
}

// ---- emit_app ---------------------------------------------------------------------------

AgentResult<EmitResult> emit_app(const fs::path& content_path, const fs::path& app_dir) {
  const std::string shown = path_text(content_path);
  std::error_code ec;
  // With an error code the check does not throw, and a path that cannot be examined is reported as
  // missing too.
  if (!fs::exists(content_path, ec)) return fail(la009("找不到内容文件：" + shown));

  auto text = read_text_file(content_path);
  if (!text) return fail(la009("读取内容文件失败：" + shown + "：" + read_error_text(text.error())));

  auto parsed = json_parse(*text);
  if (!parsed) return fail(la009("内容文件不是合法 JSON：" + parsed.error()));
  const JsonValue& library = *parsed;

  const JsonValue* schema = json_get(library, "schema");
  const JsonValue* chapters = json_get(library, "chapters");
  const bool known_schema =
      schema && schema->is_string() &&
      (schema->as_string() == "plexa/v1" || schema->as_string() == "plexa/v2");
  // member_array would read missing chapters as an empty list, and the failure would then be
  // reported as a library without questions.
  if (!known_schema || !chapters || !chapters->is_array())
    return fail(la009("不是 plexa/v1 或 v2 的入库 JSON：" + shown));

  // A bare file name has no parent path, so its images are looked up from the current directory.
  const fs::path base = content_path.has_parent_path() ? content_path.parent_path() : fs::path(".");
  ImageContext bank_images(base);
  auto bank = build_question_bank(library, file_name_string(content_path), bank_images);
  if (!bank) return fail(std::move(bank).error());

  auto kb = build_knowledge_base(library, base);
  if (!kb) return fail(std::move(kb).error());

  // Both texts exist before the directory is created, so a failed conversion changes nothing on
  // disk. If writing kb.js fails after that, data.js has already been written.
  const std::string data_js = data_js_text(*bank, library);
  const std::string kb_js = kb_js_text(*kb);

  if (auto st = ensure_dir(app_dir); !st) return fail(std::move(st).error());
  EmitResult result{app_dir / "data.js", app_dir / "kb.js", data_js.size(), kb_js.size()};
  if (auto st = write_file(result.data_path, data_js); !st) return fail(std::move(st).error());
  if (auto st = write_file(result.kb_path, kb_js); !st) return fail(std::move(st).error());
  return result;
}

}  // namespace la

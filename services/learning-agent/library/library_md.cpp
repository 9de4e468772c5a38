/*
 * Turns a library record into the JSON document, the Markdown text and the SVG figure files. The
 * document comes first because the counts in the head of the Markdown are taken from it; the
 * chapters follow, then the plates. The render helpers append to one shared string, so the order
 * of calls is the order of the text. A figure is pushed and its name handed to the text in the
 * same loop step, which keeps references and files matched.
 */
#include "library/library_md.h"

#include "library/document.h"
#include "library/figures.h"
#include "library/library_counts.h"
#include "base/util.h"

namespace la {
namespace {

// Counts as the document states them, so the Markdown agrees with the manifest.
std::string number(const JsonValue& counts, std::string_view key) {
  // A count that is missing or not a number is written as zero.
  const JsonValue* v = json_get(counts, key);
  std::string out;
  json_write_number(out, v && v->is_number() ? v->as_number() : 0.0);
  return out;
}

// A block quote over every line of the text.
std::string block_quote(std::string_view text) {
  // The text "a\nb" becomes "> a\n> b\n". A newline at the end of the text leaves one more, empty
  // quoted line.
  std::string out = "> ";
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += "> ";
  }
  return out + "\n";
}

void render_question(std::string& md, const QuestionRecord& q, const std::string& figure_file) {
  const bool judge = q.type == "judge";
  // Types other than judge and multiple take the single-choice label.
  md += judge ? "- [判断题] " : q.type == "multiple" ? "- [多选题] " : "- [单选题] ";
  md += q.stem + "\n";
  if (!figure_file.empty()) md += figure_markdown_ref(figure_file) + "\n";
  // Letters start again at A after 26 options. A judge question lists no options, even if the
  // record holds some.
  if (!judge)
    for (std::size_t i = 0; i < q.options.size(); ++i)
      md += "  - " + std::string(1, static_cast<char>('A' + i % 26)) + ". " + q.options[i] + "\n";
  // The answers are joined without a separator, so A and C read as AC.
  md += "  - 答案：" + join_strings(q.answer, "") + "\n";
  md += "  - 解析：" + q.analysis + "\n\n";
}

// number is the position within the chapter, counted from 1, so it starts again in the next
// chapter. An empty figure_file leaves the figure line out.
void render_case(std::string& md, const CaseRecord& c, std::size_t number, const std::string& figure_file) {
  md += "##### 案例 " + std::to_string(number) + "｜" + c.title + "\n\n";
  md += "- 分类：" + (c.category.empty() ? std::string("未分类") : c.category) + "\n";
  md += "- 难度：" + c.difficulty + "\n";
  if (!c.quick_note.empty()) md += "- 速记：" + c.quick_note + "\n";
  if (!c.tags.empty()) md += "- 标签：" + join_strings(c.tags, "、") + "\n";
  if (!figure_file.empty()) md += "- 图解：" + std::string(kImageRefPrefix) + figure_file + "\n";
  md += "- 材料：\n" + c.material + "\n";
  md += "- 分析：\n" + c.analysis + "\n";
  for (std::size_t i = 0; i < c.sub_questions.size(); ++i) {
    const SubQuestion& s = c.sub_questions[i];
    md += "\n##### 小问 " + std::to_string(i + 1) + "\n\n";
    md += "- 题干：" + s.stem + "\n";
    md += "- 参考答案：" + s.answer + "\n";
    md += "- 解析：" + s.analysis + "\n";
  }
  md += "\n";
}

// c counts from 0, while figure names count from 1: the third question in the second section of
// the first chapter asks for question_figure_name(1, 2, 3).
void render_chapter(RenderedLibrary& out, const ChapterRecord& ch, std::size_t c) {
  std::string& md = out.markdown;
  md += "## " + ch.name + "\n\n";
  for (std::size_t s = 0; s < ch.sections.size(); ++s) {
    const SectionRecord& sec = ch.sections[s];
    md += "### " + sec.name + "\n\n";
    for (std::size_t q = 0; q < sec.questions.size(); ++q) {
      const QuestionRecord& rec = sec.questions[q];
      // Stays empty for a question without a figure, which tells render_question to write no
      // reference.
      std::string file;
      if (rec.figure) {
        file = question_figure_name(c + 1, s + 1, q + 1);
        out.figures.push_back({file, render_figure_svg(*rec.figure)});
      }
      render_question(md, rec, file);
    }
  }
  // Cases belong to the chapter and not to a section, so they come after all its sections, under
  // one heading that is left out when there are none.
  if (!ch.cases.empty()) md += "#### 案例精析\n\n";
  for (std::size_t b = 0; b < ch.cases.size(); ++b) {
    const CaseRecord& kase = ch.cases[b];
    std::string file;
    if (kase.figure) {
      file = case_figure_name(c + 1, b + 1);
      out.figures.push_back({file, render_figure_svg(*kase.figure)});
    }
    render_case(md, kase, b + 1, file);
  }
}

void render_plates(RenderedLibrary& out, const LibraryRecord& library) {
  if (library.plates.empty()) return;
  out.markdown += "## 知识板块\n\n";
  for (std::size_t k = 0; k < library.plates.size(); ++k) {
    const PlateRecord& p = library.plates[k];
    // Unlike questions and cases, a plate has no optional figure: one is drawn for each plate from
    // its name, lead, points and colour.
    const std::string file = plate_figure_name(k + 1);
    out.figures.push_back({file, render_plate_svg(p.name, p.lead, p.points, p.color)});
    out.markdown += "### " + p.name + "\n\n";
    if (!p.lead.empty()) out.markdown += "> " + p.lead + "\n\n";
    for (const std::string& point : p.points) out.markdown += "- " + point + "\n";
    for (const std::string& hot : p.exam) out.markdown += "- 高频：" + hot + "\n";
    out.markdown += "\n" + figure_markdown_ref(file) + "\n\n";
    out.markdown += plate_diagram_note(p.name, p.points.size()) + "\n\n";
  }
}

}  // namespace

RenderedLibrary render_library_markdown(const LibraryRecord& library, const PackageMeta& meta,
                                        std::string_view built_at) {
  RenderedLibrary out;
  out.document = library_document(library, meta, built_at);
  // The zero only fills the resources member, which is not printed here.
  const JsonValue counts = library_counts(out.document, 0);

  std::string& md = out.markdown;
  md += "# " + meta.title + "\n\n";
  // block_quote ends its last line itself; the extra newline makes the blank line between the
  // quote and the list.
  if (!meta.description.empty()) md += block_quote(meta.description) + "\n";
  md += "- 学科：" + meta.subject + "\n";
  md += "- 分类：" + meta.category + "\n";
  md += "- 右侧结构图：" + std::to_string(library.plates.size()) + " 个板块\n";
  md += "- 统计：" + number(counts, "chapters") + " 章 / " + number(counts, "sections") + " 节 / " +
        number(counts, "questions") + " 题\n\n";

  for (std::size_t c = 0; c < library.chapters.size(); ++c) render_chapter(out, library.chapters[c], c);
  render_plates(out, library);
  return out;
}

}  // namespace la

/*
 * Runs a generation from request to finished library. Sources from the request and, if asked for,
 * from the web are gathered, those too short are dropped, and the rest must reach a minimum size
 * or be waved through by the hooks. One of two roads then fills the result: the mock road builds
 * outline, questions and cases locally, while the model road hands the work to a model client. The
 * result object is moved along this path, and a failed status ends the run at once.
 */
#include "generate/driver.h"

#include <algorithm>
#include <utility>

#include "generate/mock/mockgen.h"
#include "generate/model/model_road.h"
#include "library/outline.h"
#include "generate/core/outline_step.h"
#include "generate/web/web_collect.h"
#include "net/url.h"
#include "base/util.h"

namespace la {
namespace {

// What survives the length filter. sources and chars run in parallel: entry i of one belongs to
// entry i of the other, and total_chars is the sum of chars. notes describes the dropped sources.
struct Kept {
  std::vector<SourceDocument> sources;
  std::vector<std::uint64_t> chars;  // effective characters of each, counted once
  std::uint64_t total_chars = 0;
  JsonValue notes = JsonValue::array();
};

// Takes the list by value and moves the kept documents out of it. A short source leaves a note
// instead, and its characters do not count towards the total.
Kept keep_substantial(std::vector<SourceDocument> sources) {
  Kept k;
  for (SourceDocument& s : sources) {
    const std::uint64_t chars = source_chars(s);
    if (chars < kMinSourceChars) {
      JsonValue note = JsonValue::object();
      json_set(note, "source", s.title);
      json_set(note, "skipped", true);
      json_set(note, "code", error_code_text(ErrorCode::ContentInsufficient));
      json_set(note, "message", "有效字符仅 " + std::to_string(chars));
      k.notes.push(std::move(note));
      continue;
    }
    k.total_chars += chars;
    k.chars.push_back(chars);
    k.sources.push_back(std::move(s));
  }
  return k;
}

std::string min_content_hint(std::uint64_t min_chars) {
  return "有效内容需不少于 " + std::to_string(min_chars) + " 字符；扫描件请先用图片模式 OCR";
}

// Asks the hooks only when content falls short. Having no source left counts as short even with a
// minimum of 0. If the answer is to proceed, the run goes on with whatever was kept, possibly
// nothing; otherwise the notes travel in the error, so the user can see which sources were
// skipped.
AgentStatus check_min_content(const Kept& kept, std::uint64_t min_chars, HooksAdapter& hooks) {
  if (!kept.sources.empty() && kept.total_chars >= min_chars) return ok_status();
  JsonValue details = JsonValue::object();
  json_set(details, "totalChars", kept.total_chars);
  json_set(details, "minContentChars", min_chars);
  json_set(details, "sources", kept.sources.size());
  json_set(details, "hint", min_content_hint(min_chars));
  json_set(details, "notes", kept.notes);
  auto decision = hooks.on_insufficient(details);
  if (!decision) return fail(std::move(decision).error());
  if (*decision == InsufficientDecision::proceed) return ok_status();
  return fail(error_with_details(
      error_new(ErrorCode::ContentInsufficient, "没有足够的有效内容（" + std::to_string(kept.total_chars) + " 字符）", min_content_hint(min_chars)),
      kept.notes));
}

// Puts a web error in the place of the web report when the run can continue on its other sources.
JsonValue failed_web_report(const AgentError& e) {
  JsonValue r = JsonValue::object();
  json_set(r, "ok", false);
  json_set(r, "code", e.code);
  json_set(r, "message", e.message);
  if (e.details) json_set(r, "details", *e.details);
  return r;
}

std::size_t section_questions(const ChapterRecord& ch) {
  std::size_t n = 0;
  for (const SectionRecord& s : ch.sections) n += s.questions.size();
  return n;
}

// The index is zero-based in qid and data but one-based in the prompt: the first of three chapters
// is "chapter-0" and reads 1/3. The question number covers sections only, not cases.
JsonValue chapter_question(const ChapterRecord& ch, std::size_t i, std::size_t n) {
  const std::size_t questions = section_questions(ch);
  JsonValue data = JsonValue::object();
  json_set(data, "index", i);
  json_set(data, "total", n);
  json_set(data, "name", ch.name);
  json_set(data, "questions", questions);
  JsonValue q = JsonValue::object();
  json_set(q, "qid", "chapter-" + std::to_string(i));
  json_set(q, "prompt", "第 " + std::to_string(i + 1) + "/" + std::to_string(n) + " 章「" + ch.name + "」已生成 " +
                            std::to_string(questions) + " 题，是否继续？");
  json_set(q, "data", std::move(data));
  return q;
}

// Fills every section up to its count, drops what ends up empty, then adds the cases.
void fill_mock_items(LibraryRecord& lib, const OutlineTargets& targets) {
  bool any_section = false;
  for (const ChapterRecord& ch : lib.chapters) any_section = any_section || !ch.sections.empty();
  if (any_section) {
    // Counts are addressed by the outline's original positions, so chapters may be erased only
    // after the loop; erasing inside it would shift the later ones onto the wrong counts.
    const auto counts = question_counts(lib.chapters, section_question_total(targets), targets.per_section);
    const MockFacts facts(lib.chapters);  // the distractors, as the outline stood
    for (std::size_t c = 0; c < lib.chapters.size(); ++c) {
      std::vector<SectionRecord> kept;
      for (std::size_t j = 0; j < lib.chapters[c].sections.size(); ++j) {
        SectionRecord& s = lib.chapters[c].sections[j];
        const std::uint64_t k = counts[c][j];
        // A total smaller than the number of sections leaves some with 0: 3 questions over 5
        // equally weighted sections go to the first three, and the other two sections are dropped.
        if (k == 0) continue;
        // Questions the section already has are kept from the front; surplus ones are cut from the
        // end, and a shortage is topped up.
        if (s.questions.size() > k) s.questions.resize(static_cast<std::size_t>(k));
        else if (s.questions.size() < k)
          for (QuestionRecord& q : mock_questions(s, facts, k - s.questions.size())) s.questions.push_back(std::move(q));
        kept.push_back(std::move(s));
      }
      lib.chapters[c].sections = std::move(kept);
    }
    std::erase_if(lib.chapters, [](const ChapterRecord& ch) { return ch.sections.empty() && ch.cases.empty(); });
  }
  if (targets.case_total == 0) return;
  // Cases are split after empty chapters are gone, so no share of the total is lost on a dropped
  // chapter.
  const auto counts = case_counts(lib.chapters, targets.case_total);
  for (std::size_t c = 0; c < lib.chapters.size(); ++c) {
    ChapterRecord& ch = lib.chapters[c];
    // The first plate that lists the chapter's name is used; the name stays empty if none does.
    std::string plate_name;
    for (const PlateRecord& p : lib.plates)
      if (std::find(p.chapters.begin(), p.chapters.end(), ch.name) != p.chapters.end()) {
        plate_name = p.name;
        break;
      }
    ch.cases = mock_cases(ch, counts[c], plate_name);
  }
}

// Builds the library without a model client. A preset outline skips the confirmation, since it
// replaces the generated one; otherwise the step may edit the outline and the targets, so items
// are filled only afterwards.
AgentResult<GeneratedLibrary> mock_road(GeneratedLibrary out, const GenerateRequest& request, std::uint64_t total_chars,
                                        HooksAdapter& hooks) {
  LibraryRecord& lib = out.library;
  if (request.preset_outline) {
    auto preset = outline_from_json(*request.preset_outline, out.topic);
    if (!preset) return fail(std::move(preset).error());
    lib = std::move(preset).value();
  } else {
    lib = mock_outline(out.sources, out.topic, request.max_sections, request.per_section);
  }  // both outlines come with their plates built from their chapters

  // A local copy of the request's numbers, which the confirmation may change; the code below must
  // read these and not the request.
  OutlineTargets targets{request.per_section, request.question_total, request.case_total};
  if (!request.preset_outline) {
    if (auto confirmed = confirm_outline_step(hooks, lib, total_chars, targets); !confirmed)
      return fail(std::move(confirmed).error());
  }
  fill_mock_items(lib, targets);

  out.quality = JsonValue::object();
  json_set(out.quality, "mode", "mock");
  json_set(out.quality, "sourceChars", total_chars);
  if (targets.case_total > 0) {
    json_set(out.quality, "casesTarget", targets.case_total);
    json_set(out.quality, "casesGenerated", targets.case_total);
    json_set(out.quality, "casesFilled", 0);
  }

  // Chapters are confirmed once all items exist, so the answers steer no generation here: "ok_all"
  // just ends the questions, and an abort gives up the whole result.
  for (std::size_t i = 0; i < lib.chapters.size(); ++i) {
    auto decision = hooks.confirm_chapter(chapter_question(lib.chapters[i], i, lib.chapters.size()));
    if (!decision) return fail(std::move(decision).error());
    if (*decision == ChapterDecision::abort) return fail(error_coded(ErrorCode::GenerationAborted, "用户中止了逐章生成"));
    if (*decision == ChapterDecision::ok_all) break;
  }
  out.mode = "mock";
  return out;
}

AgentResult<GeneratedLibrary> model_road(GeneratedLibrary out, const GenerateRequest& request, std::uint64_t total_chars,
                                         const AgentSettings& working, bool web_road, HooksAdapter& hooks) {
  // The client comes first, so settings it rejects end the run before any outline progress is
  // shown.
  auto client = llm_client_new(working);
  if (!client) return fail(std::move(client).error());
  if (request.preset_outline) hooks.progress("outline", 50, "沿用已确认的目录");
  else hooks.progress("outline", 45, "正在生成大纲");
  ModelRoadRequest road{out.topic, request.per_section, request.question_total, request.case_total,
                        request.preset_outline, total_chars};
  auto built = llm_build_library(road, out.sources, working, *client, hooks, mock_offline());
  if (!built) return fail(std::move(built).error());
  out.library = std::move(built->library);
  out.mode = web_road ? "llm+web" : "llm";
  out.quality = std::move(built->quality);
  json_set(out.quality, "mode", out.mode);
  JsonValue report = JsonValue::object();
  json_set(report, "model", client->settings.model);
  // Removes a user name and password from the base URL, which would otherwise land in the report.
  json_set(report, "baseUrl", url_without_userinfo(working.base_url));
  // Read after the build, so the figures include the usage that the build recorded on this client.
  json_set(report, "stats", usage_to_json(client->usage));
  out.model_report = std::move(report);
  return out;
}

}  // namespace

AgentResult<GeneratedLibrary> generate_library(GenerateRequest request, const AgentSettings& settings,
                                               HooksAdapter& hooks) {
  // The request's sizes override the settings in a copy, leaving the caller's settings untouched.
  // The minimum content length still comes from the settings.
  AgentSettings working = settings;
  // A page limit of 0 is raised to 1, while a depth of 0 is passed on as it is.
  working.max_pages = std::max<std::uint64_t>(request.max_pages, 1);
  working.max_depth = request.max_depth;
  working.questions_per_section = request.per_section;
  working.max_sections = request.max_sections;

  GeneratedLibrary out;
  out.topic = std::string(trim(request.topic));
  // This borrows a title before the sources are moved out of the request below; swapping the two
  // would find an empty list.
  if (out.topic.empty() && !request.sources.empty()) out.topic = request.sources.front().title;

  std::vector<SourceDocument> sources = std::move(request.sources);
  const bool web_road = !request.web_seeds.empty() || request.web;
  if (web_road) {
    // Needed even when seed addresses are given, because the collected pages are filtered by
    // topic.
    if (out.topic.empty()) return fail(error_coded(ErrorCode::InputMissing, "联网抓取需要 --topic（用于相关性筛选）"));
    auto web = web_collect(out.topic, working, request.web_seeds, working.max_pages, working.max_depth);
    if (web) {
      for (SourceDocument& d : web->documents) sources.push_back(std::move(d));
      out.web_report = std::move(web->report);
    } else {
      // A web failure is fatal only when there is nothing else to work with; otherwise it is
      // recorded and the run continues.
      if (sources.empty()) return fail(std::move(web).error());
      out.web_report = failed_web_report(web.error());
    }
  } else if (out.topic.empty()) {
    return fail(error_coded(ErrorCode::InputMissing, "至少提供 --topic、--source、--text、--url 或 --web 之一"));
  }
  if (sources.empty())
    return fail(error_coded(ErrorCode::ContentInsufficient, "没有可用输入源：请提供本地文件 / 文本，或启用 --web / --url"));

  // From here on, the documents live in kept and then in the result; the sources variable has been
  // moved from.
  Kept kept = keep_substantial(std::move(sources));
  if (auto enough = check_min_content(kept, working.min_content_chars, hooks); !enough) return fail(std::move(enough).error());
  hooks.progress("extract", 24,
                 "已整理 " + std::to_string(kept.sources.size()) + " 个输入源（" + std::to_string(kept.total_chars) + " 字）");
  out.sources = std::move(kept.sources);
  out.source_chars = std::move(kept.chars);

  // The total is still valid after the two moves above, since it is a plain number beside the
  // moved vectors.
  if (request.mock) return mock_road(std::move(out), request, kept.total_chars, hooks);

  return model_road(std::move(out), request, kept.total_chars, working, web_road, hooks);
}

}  // namespace la

// The offline road on arbitrary notes and an arbitrary confirm reply: input is the source text,
// then optionally a NUL byte and the reply line. Whatever comes in, the run either fails with
// an error or yields a library whose document has unique ids, whose texts are UTF-8 and whose
// second rendering is byte for byte the first.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "generate/driver.h"
#include "library/library_md.h"
#include "library/outline.h"
#include "generate/core/outline_step.h"
#include "base/util.h"

namespace {

using namespace la;

// Answers the run's questions without a person. Only the outline answer varies with the input; the
// other two are fixed to go ahead, so a run reaches the later steps.
struct ReplyHooks : GenerationHooks {
  std::optional<JsonValue> reply;
  void progress(std::string_view, std::uint32_t, std::string_view) override {}
  AgentResult<OutlineDecision> confirm_outline(LibraryRecord& outline, const JsonValue&) override {
    // Empty when the reply bytes were not JSON: a default decision stands in.
    if (!reply) return OutlineDecision{};
    return outline_decision(*reply, outline);
  }
  AgentResult<InsufficientDecision> on_insufficient(const JsonValue&) override { return InsufficientDecision::proceed; }
  AgentResult<ChapterDecision> confirm_chapter(const JsonValue&) override { return ChapterDecision::ok; }
};

// One set is passed down the whole recursion, so an id repeated anywhere in the document aborts,
// not just among siblings. Only string ids starting with "q_" count; others may repeat.
void check_ids(const JsonValue& v, std::set<std::string>& ids) {
  if (v.is_array()) {
    for (const JsonValue& e : v.as_array()) check_ids(e, ids);
  } else if (v.is_object()) {
    if (const JsonValue* id = json_get(v, "id"); id && id->is_string() && id->as_string().starts_with("q_"))
      if (!ids.emplace(id->as_string()).second) std::abort();
    for (const JsonMember& m : v.as_object()) check_ids(m.value, ids);
  }
}

AgentResult<RenderedLibrary> generate(std::string_view text, const std::optional<JsonValue>& reply) {
  GenerateRequest request;
  // The first line, at most 24 bytes: with no newline, find gives npos and min picks 24. The cut
  // can split a multi-byte character, so the UTF-8 repair comes after it.
  request.topic = utf8_lossy(text.substr(0, std::min<std::size_t>(text.find('\n'), 24)));
  request.sources = {source_from_text(utf8_lossy(text))};
  request.mock = true;
  request.case_total = 2;
  AgentSettings settings;
  settings.min_content_chars = 0;
  ReplyHooks hooks;
  hooks.reply = reply;
  HooksAdapter adapter = HooksAdapter::interactive(hooks);
  auto lib = generate_library(std::move(request), settings, adapter);
  if (!lib) return fail(std::move(lib).error());
  PackageMeta meta;
  meta.title = lib->library.title;
  meta.subject = lib->library.subject;
  // A fixed time, since a clock reading could make two renderings of the same input differ.
  return render_library_markdown(lib->library, meta, "2024-01-01T00:00:00Z");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  // Stands when there is no NUL; then substr(0, npos) also takes the whole input as text.
  std::optional<JsonValue> reply = json_parse(R"({"type":"confirm"})").value();
  if (nul != std::string_view::npos) {
    // Splits at the first NUL only; later ones belong to the reply.
    auto parsed = json_parse(input.substr(nul + 1));
    reply = parsed ? std::optional<JsonValue>(std::move(parsed).value()) : std::nullopt;
  }
  auto first = generate(text, reply);
  if (!first) {
    if (first.error().code.empty() || first.error().message.empty()) std::abort();
    return 0;
  }
  std::set<std::string> ids;
  check_ids(first->document, ids);
  if (!utf8_valid(first->markdown)) std::abort();
  for (const FigureFile& f : first->figures)
    if (!utf8_valid(f.svg) || !f.svg.ends_with("\n</svg>\n")) std::abort();
  // Repeats the whole generation from the same text and reply, not just the rendering, so state
  // left over from the first run would show too.
  auto second = generate(text, reply);
  if (!second || second->markdown != first->markdown ||
      json_to_string(second->document) != json_to_string(first->document))
    std::abort();
  return 0;
}

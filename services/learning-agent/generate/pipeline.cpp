#include "generate/pipeline.h"

#include <set>

#include "library/document.h"
#include "library/emit.h"
#include "library/image_links.h"
#include "library/library_counts.h"
#include "library/library_md.h"
#include "base/files.h"
#include "base/util.h"

namespace la {
namespace {

namespace fs = std::filesystem;

// Whether every entry of a folder passes `ours`, links never followed. A folder that cannot
// be listed is an error: what it holds is unknown.
template <class Check>
AgentResult<bool> holds_only(const fs::path& dir, Check ours) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    if (!ours(file_name_string(it->path()), type)) return false;
  }
  if (ec) return fail(error_io("读取目录失败 " + path_text(dir), ec));
  return true;
}

// What an earlier run of the slug leaves in its work folder: library.json and images/ with
// figure files, each a plain file. Anything else (hidden files included) is someone else's.
AgentResult<bool> is_earlier_work_folder(const fs::path& work) {
  bool has_images = false;
  auto top = holds_only(work, [&](const std::string& name, fs::file_type type) {
    if (name == "library.json") return type == fs::file_type::regular;
    if (name != "images" || type != fs::file_type::directory) return false;
    has_images = true;
    return true;
  });
  if (!top || !*top || !has_images) return top;
  return holds_only(work / "images", [](const std::string& name, fs::file_type type) {
    return type == fs::file_type::regular && is_figure_file_name(name);
  });
}

// The work folder is cleared before each run, so a folder the user keeps under that name is
// refused with nothing removed. A link at the path is removed itself, never followed, and
// nothing there (or a path that cannot be examined) is left to the folder's creation.
AgentStatus check_work_folder(const fs::path& work) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(work, ec).type();
  if (type == fs::file_type::not_found || type == fs::file_type::symlink || type == fs::file_type::none) return ok_status();
  if (type == fs::file_type::directory) {
    auto earlier = is_earlier_work_folder(work);
    if (!earlier) return fail(std::move(earlier).error());
    if (*earlier) return ok_status();
  }
  return fail(error_new(ErrorCode::IoFailed, "工作目录 " + path_text(work) + " 中有不是本工具生成的文件，未做任何删除",
                        "换一个 --out 或 --slug"));
}

AgentStatus write_work_folder(const fs::path& work, const RenderedLibrary& rendered) {
  if (auto checked = check_work_folder(work); !checked) return checked;
  remove_path(work);
  if (auto made = make_fresh_dir(work); !made) return made;
  if (auto made = ensure_dir(work / "images"); !made) return made;
  for (const FigureFile& f : rendered.figures)
    if (auto written = write_file_below(work, "images/" + f.name, f.svg); !written) return written;
  return write_file_below(work, "library.json", json_to_string_pretty(rendered.document) + "\n");
}

JsonValue source_summaries(const std::vector<SourceDocument>& sources, const std::vector<std::uint64_t>& chars) {
  JsonValue list = JsonValue::array();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SourceDocument& s = sources[i];
    JsonValue o = JsonValue::object();
    json_set(o, "title", s.title);
    json_set(o, "type", s.kind);
    json_set(o, "method", s.method);
    json_set(o, "chars", i < chars.size() ? chars[i] : source_chars(s));
    list.push(std::move(o));
  }
  return list;
}

// Only the figures just drawn become the package's images: a reference to any other image
// (from a topic, an outline name, a model answer or an edit) would name a file the package
// lacks. The metadata comes without such references (package_meta).
void drop_dead_image_refs(RenderedLibrary& rendered) {
  std::set<std::string> figures;
  for (const FigureFile& f : rendered.figures) figures.insert(package_image_path("images/" + f.name));
  drop_unregistered_image_refs(rendered.document, figures);
  rendered.markdown = drop_unregistered_image_refs(rendered.markdown, figures);
}

}  // namespace

AgentResult<JsonValue> package_library(const GeneratedLibrary& gen, const PackageMeta& meta, const PackageTarget& target,
                                       HooksAdapter& adapter) {
  const fs::path& out_dir = target.out_dir;
  // The slug names the work folder that is cleared below, so it is checked before anything
  // is removed; write_package checks it (and the version) again for the package itself.
  if (!valid_slug(meta.slug))
    return fail(error_coded(ErrorCode::Usage, "学习库 slug 不合法：" + meta.slug + "（必须为 2–63 位小写字母/数字/连字符）"));

  adapter.progress("render", 72, "正在渲染学习库");
  RenderedLibrary rendered = render_library_markdown(gen.library, meta, now_iso());
  drop_dead_image_refs(rendered);
  const fs::path work = out_dir / meta.slug;
  if (auto written = write_work_folder(work, rendered); !written) return fail(std::move(written).error());

  adapter.progress("pack", 82, "正在组包");
  auto package = write_package(out_dir, meta, rendered.document, rendered.markdown, work / "images", target.force);
  if (!package) return fail(std::move(package).error());
  adapter.progress("verify", 90, "正在校验学习库");

  std::optional<EmitResult> emitted;
  if (target.app_dir) {
    adapter.progress("verify", 94, "正在写入 App 题库");
    auto app = emit_app(package->root / "content" / "library.json", *target.app_dir);
    if (!app) return fail(std::move(app).error());
    emitted = std::move(app).value();
  }

  JsonValue result = JsonValue::object();
  json_set(result, "ok", true);
  json_set(result, "mode", gen.mode);
  json_set(result, "mock", gen.mode == "mock");
  json_set(result, "topic", gen.topic);
  json_set(result, "root", path_text(package->root));
  json_set(result, "zip", path_text(package->zip));
  json_set(result, "slug", meta.slug);
  json_set(result, "version", meta.version);
  json_set(result, "counts", package->counts);
  json_set(result, "stats", package->counts);
  json_set(result, "fingerprint", content_fingerprint(rebase_image_refs(rendered.document)));
  json_set(result, "quality", gen.quality);
  if (gen.web_report) json_set(result, "web", *gen.web_report);
  if (gen.model_report) json_set(result, "llm", *gen.model_report);
  json_set(result, "sources", source_summaries(gen.sources, gen.source_chars));
  if (emitted) {
    JsonValue e = JsonValue::object();
    json_set(e, "data", path_text(emitted->data_path));
    json_set(e, "kb", path_text(emitted->kb_path));
    json_set(e, "dataBytes", emitted->data_bytes);
    json_set(e, "kbBytes", emitted->kb_bytes);
    json_set(result, "emit", std::move(e));
  }
  adapter.progress("done", 100, "生成完成");
  return result;
}

}  // namespace la

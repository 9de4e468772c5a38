// The verify workload for bench_verify, driven through the library entry the verify command
// uses:
//   verify_bench make OUT_DIR QUESTIONS IMAGES   writes a package with write_package: the
//       questions spread over 20 chapters of 10 sections, every image a figure of one
//       question, sizes 40-240 KB of incompressible bytes; prints the package folder path
//   verify_bench verify PATH                     verify_package_path in strict mode; prints
//       "ok=<0|1> errors=<n> warnings=<n> total_s=<s> maxrss_kb=<peak resident KB>"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "package/pack.h"
#include "base/files.h"
#include "base/util.h"
#include "package/verify.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using la::JsonValue;

// A fixed xorshift stream: the same package every run, bytes that do not compress.
struct Rng {
  // The state must not start at zero: the shifts and XORs in next() turn zero into zero, and the
  // stream would be nothing but zeros.
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// The number n fixes everything but the figure: the id is "q_" plus n and the type cycles with n %
// 6, so question 8 is a "judge". The answer's JSON shape follows the type: an array for single,
// multiple and judge, a plain string for the other three. An empty figure leaves the key out
// altogether.
JsonValue question(std::size_t n, const std::string& figure) {
  static const char* kTypes[] = {"single", "multiple", "judge", "qa", "case", "essay"};
  const std::string id = "q_" + std::to_string(n);
  const std::string type = kTypes[n % 6];
  JsonValue q = JsonValue::object();
  la::json_set(q, "id", id);
  la::json_set(q, "type", type);
  la::json_set(q, "stem", "第 " + std::to_string(n) + " 题：下列关于线性变换与矩阵表示的说法中，哪一项是正确的？请说明理由。");
  if (type == "single" || type == "multiple") {
    JsonValue options = JsonValue::array();
    for (const char* o : {"矩阵乘法满足交换律", "可逆矩阵的行列式不为零", "任意方阵都可以对角化", "零矩阵的秩为一"})
      options.push(o);
    la::json_set(q, "options", std::move(options));
    JsonValue answer = JsonValue::array();
    answer.push("B");
    la::json_set(q, "answer", std::move(answer));
  } else if (type == "judge") {
    JsonValue answer = JsonValue::array();
    answer.push("正确");
    la::json_set(q, "answer", std::move(answer));
  } else {
    la::json_set(q, "answer", "行列式不为零等价于矩阵可逆，这是判断可逆性的常用方法。");
  }
  if (type == "case") la::json_set(q, "material", "某工厂用矩阵描述三种产品的原料消耗，给出消耗矩阵与产量向量。");
  la::json_set(q, "analysis", "由行列式的乘法性质可得，det(AB)=det(A)det(B)，因此可逆矩阵的乘积仍可逆。");
  JsonValue tags = JsonValue::array();
  tags.push("线性代数");
  tags.push("矩阵");
  la::json_set(q, "tags", std::move(tags));
  if (!figure.empty()) la::json_set(q, "figure", figure);
  return q;
}

// Works in three steps: random image files go into a scratch folder below out, the chapter tree is
// built in memory with references to them, and write_package gets both. Returns the process exit
// code.
int make(const fs::path& out, std::size_t questions, std::size_t images) {
  const fs::path figures = out / "figures";
  // Clears what an earlier run may have left, so that the folder holds just this run's images.
  la::remove_path(figures);
  Rng rng;
  std::string bytes;
  for (std::size_t i = 0; i < images; ++i) {
    // Sizes run from 40960 to 245759 bytes. The one string is reused for all images.
    bytes.resize(40 * 1024 + rng.next() % (200 * 1024));
    // Fills whole 8-byte words only. With 40965 bytes the loop writes 5120 words, and the last 5
    // bytes keep what resize left there.
    for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      std::uint64_t v = rng.next();
      bytes.replace(k, 8, reinterpret_cast<const char*>(&v), 8);
    }
    if (!la::write_file(figures / ("fig-" + std::to_string(i) + ".png"), bytes)) return 1;
  }

  JsonValue chapters = JsonValue::array();
  // Rounded up over the 20 * 10 sections, so that no question is left over. 1000 questions give 5
  // a section; 1001 give 6, which fills 166 sections, puts 5 in the next and leaves the last 33
  // empty.
  const std::size_t per_section = (questions + 199) / 200;
  std::size_t n = 0;
  for (int c = 0; c < 20; ++c) {
    JsonValue sections = JsonValue::array();
    for (int s = 0; s < 10; ++s) {
      JsonValue list = JsonValue::array();
      // n runs on across sections and chapters, which keeps the ids unique.
      for (std::size_t k = 0; k < per_section && n < questions; ++k, ++n) {
        // Spread the figures evenly over the questions.
        std::string figure;
        // questions / images is the stride between figures. With 1000 questions and 300 images it
        // is 3: questions 0, 3, ... 897 get figures 0 to 299, and question 900 gets none because
        // the last test stops at the image count. The test for zero images stands first because it
        // guards the divisions.
        if (images && n % (questions / images) == 0 && n / (questions / images) < images)
          figure = "images/fig-" + std::to_string(n / (questions / images)) + ".png";
        list.push(question(n, figure));
      }
      JsonValue section = JsonValue::object();
      la::json_set(section, "name", "第 " + std::to_string(s + 1) + " 节");
      la::json_set(section, "questions", std::move(list));
      sections.push(std::move(section));
    }
    JsonValue chapter = JsonValue::object();
    la::json_set(chapter, "name", "第 " + std::to_string(c + 1) + " 章");
    la::json_set(chapter, "sections", std::move(sections));
    chapters.push(std::move(chapter));
  }

  la::PackageMeta meta;
  meta.slug = "bench";
  meta.version = "1.0.0";
  meta.title = "基准学习库";
  meta.subject = "数学";
  meta.category = "大学";
  meta.rights = "original";
  meta.license = "CC-BY-4.0";
  meta.updated = "2024-03-01";
  meta.language = "zh-CN";
  meta.min_app_version = "1.0.0";
  meta.author = "bench";
  meta.tags = {"bench"};
  meta.description = "verify benchmark";
  meta.generator = "mirevol-agent/mock";
  meta.generator_version = "1.0.0";

  JsonValue library = JsonValue::object();
  la::json_set(library, "schema", "plexa/v1");
  JsonValue m = JsonValue::object();
  // The library's meta takes its values from the PackageMeta, so the two cannot disagree. The
  // first entry spells out std::pair to give the list its element type; the braced ones after it
  // convert to that.
  for (auto [k, v] : {std::pair{"slug", meta.slug}, {"title", meta.title}, {"subject", meta.subject},
                      {"category", meta.category}, {"rights", meta.rights}, {"license", meta.license},
                      {"version", meta.version}, {"updated", meta.updated}, {"language", meta.language}})
    la::json_set(m, k, v);
  la::json_set(library, "meta", std::move(m));
  la::json_set(library, "chapters", std::move(chapters));

  auto written = la::write_package(out, meta, library, "# 基准学习库\n", figures, true);
  // Removed before the result is looked at, so the scratch images go away on failure too.
  la::remove_path(figures);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return 1;
  }
  // The path is all that make prints on stdout, so a calling script can take it as it is.
  std::printf("%s\n", written->root.c_str());
  return 0;
}


// Only the verify_package_path call lies between the two clock readings; the printing comes after.
// The exit code follows report.ok, not the number of findings.
int verify(const fs::path& path) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  la::VerifyReport report = la::verify_package_path(path, {"", true});
  const double total = std::chrono::duration<double>(Clock::now() - t0).count();
  // The peak is read after the verification and belongs to the whole process, so it includes the
  // report still held here.
  std::printf("ok=%d errors=%zu warnings=%zu total_s=%.4f maxrss_kb=%ld\n", report.ok ? 1 : 0,
              report.errors.size(), report.warnings.size(), total, bench::peak_rss_kb());
  // Findings go to stderr, which leaves the figures as the single line on stdout.
  for (const la::Finding& f : report.errors) std::fprintf(stderr, "%s %s %s\n", f.code.c_str(), f.path.c_str(), f.message.c_str());
  for (const la::Finding& f : report.warnings) std::fprintf(stderr, "%s %s %s\n", f.code.c_str(), f.path.c_str(), f.message.c_str());
  return report.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // argc counts the program name and the mode. strtoull turns text that is no number into 0, so
  // such a count means no questions or no images.
  if (mode == "make" && argc == 5) return make(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  if (mode == "verify" && argc == 3) return verify(argv[2]);
  std::fprintf(stderr, "usage: verify_bench make OUT_DIR QUESTIONS IMAGES | verify_bench verify PATH\n");
  return 2;
}

// HTML to text on 0.5 MB and 5 MB of page markup: the converter must stay near linear, so the
// larger input may take at most 12 times as long (CPU time, the sizes in alternating rounds, min
// and median, judged on the median of the rounds' own ratios). Also one 5 MB page of unclosed quotes and
// deep nesting, the shapes that make naive tag scanners quadratic.
//
// Both sides run the same code on the same thread, one after the other, with nothing prepared
// for either. The page faults of each conversion are printed beside the times: a fresh page
// costs little on some hosts and some microseconds on others, so a side that takes fresh pages
// on every call (the converter's buffers given back and taken again) is judged by the host's
// price of pages, not by its work. Past the first call neither side should take any.
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "extract/html_text.h"
#include "timing.h"

namespace {

// Article-like markup: headings, paragraphs with inline tags and entities, lists, a table, a
// script and a style block to skip, Chinese and ASCII words.
std::string make_page(std::size_t size) {
  static const char* const block =
      "<h2>第 N 章 网络基础</h2>\n"
      "<p>TCP 是<b>面向连接</b>的传输层协议，&amp; UDP 是<i>无连接</i>的。三次握手&nbsp;建立连接，"
      "<a href=\"/x?a=1&amp;b=2\">四次挥手</a>释放连接。</p>\n"
      "<ul><li>序列号与确认号</li><li>滑动窗口 &lt;flow control&gt;</li><li>拥塞控制</li></ul>\n"
      "<table><tr><td>层</td><td>协议</td></tr><tr><td>传输层</td><td>TCP / UDP</td></tr></table>\n"
      "<script>var s = '<p>not text</p>'; for (var i = 0; i < 3; i++) {}</script>\n"
      "<style>p > b { color: red }</style>\n"
      "<div class=\"note\" data-x='a > b'><p>An English paragraph with several words, numbers 1234 and "
      "punctuation; it keeps the mix realistic.</p></div>\n";
  std::string html = "<!DOCTYPE html><html><head><title>基准页面</title></head><body>\n";
  while (html.size() < size) html += block;
  html += "</body></html>\n";
  return html;
}

std::string make_hostile(std::size_t size) {
  std::string html;
  while (html.size() < size / 2) html += "<div title=\"unclosed <p>text ";
  while (html.size() < size) html += "<div><span>深";
  return html;
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// One conversion, its page faults appended to `faults`; false when it gave no text.
bool convert(const std::string& html, std::vector<double>& faults) {
  const long before = minor_faults();
  la::SourceDocument d = la::html_to_document_text(html, "默认", html.size());
  const bool ok = !d.text.empty();
  d = {};
  faults.push_back(static_cast<double>(minor_faults() - before));
  if (!ok) std::printf("FAIL: no text from %zu bytes\n", html.size());
  return ok;
}

}  // namespace

int main() {
  constexpr std::size_t kSmall = 512 * 1024, kLarge = 5 * 1024 * 1024;
  bool ok = true;
  for (auto [name, make] : {std::pair{"page", &make_page}, std::pair{"unclosed/nested", &make_hostile}}) {
    const std::string small = make(kSmall), large = make(kLarge);
    bool converted = true;
    std::vector<double> large_faults, small_faults;
    // The 5 MB side is "ours" and the 0.5 MB side the reference: rounds alternate between them.
    const bench::Pair p = bench::interleave(15, [&] { converted = convert(large, large_faults) && converted; },
                                            [&] { converted = convert(small, small_faults) && converted; });
    if (!converted) return 1;
    ok = bench::report(std::string("html ") + name + ", 5 MB against 0.5 MB", "0.5 MB", p, 12.0) && ok;
    std::printf("  page faults per conversion (median): 5 MB %.0f, 0.5 MB %.0f; the first call of each %.0f, %.0f\n",
                bench::median(large_faults), bench::median(small_faults), large_faults.front(), small_faults.front());
  }
  return ok ? 0 : 1;
}

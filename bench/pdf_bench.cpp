// Writes the text PDF that bench_pdf times: PAGES pages of 40 lines, English lines in
// Helvetica and Chinese lines in a Type0 font with a ToUnicode map, Flate streams, made from
// a fixed seed with the tests' fixture writer.
//   pdf_bench PAGES OUT.pdf
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "support/pdf_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pdf_bench PAGES OUT.pdf\n";
    return 2;
  }
  const int pages = std::atoi(argv[1]);
  const std::vector<std::string> words = {"光合作用", "叶绿体", "能量转换", "细胞呼吸", "酶的活性", "物质运输",
                                          "遗传信息", "基因表达", "生态系统", "种群密度"};
  const std::vector<std::string> english = {"energy", "signal", "matter", "transfer", "process", "rule",
                                            "membrane", "protein", "enzyme", "light"};
  std::mt19937 rng(20261216);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  std::vector<std::vector<std::string>> doc;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 40; ++l) {
      if (l % 2 == 0) {
        std::string line = "Section " + std::to_string(p + 1) + "." + std::to_string(l) + ":";
        for (int w = 0; w < 9; ++w) line += " " + pick(english);
        lines.push_back(line);
      } else {
        std::string line;
        for (int w = 0; w < 6; ++w) line += pick(words) + (w % 2 ? "，" : "与");
        lines.push_back(line + "。");
      }
    }
    doc.push_back(std::move(lines));
  }
  std::ofstream(argv[2], std::ios::binary) << la::test::make_pdf(la::test::PdfSpec(doc).flated());
  return 0;
}

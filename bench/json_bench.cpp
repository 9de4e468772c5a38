// json_bench INPUT [OUTPUT]: parses INPUT, writes its compact text (to OUTPUT when given, for
// comparison by the caller) and prints how long parsing and writing took, file I/O excluded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: json_bench INPUT [OUTPUT]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "json_bench: cannot read " << argv[1] << "\n";
    return 2;
  }
  in.seekg(0, std::ios::end);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));

  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  auto parsed = la::json_parse(text);
  auto t1 = Clock::now();
  if (!parsed.ok()) {
    std::cerr << "json_bench: " << parsed.error() << "\n";
    return 1;
  }
  std::string compact = la::json_to_string(*parsed);
  auto t2 = Clock::now();

  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf("parse %.4f s, write %.4f s, parse+write %.4f s (%zu bytes in, %zu bytes out)\n", seconds(t1 - t0),
              seconds(t2 - t1), seconds(t2 - t0), text.size(), compact.size());

  if (argc == 3) {
    std::ofstream out(argv[2], std::ios::binary);
    out.write(compact.data(), static_cast<std::streamsize>(compact.size()));
    if (!out) {
      std::cerr << "json_bench: cannot write " << argv[2] << "\n";
      return 2;
    }
  }
  std::fflush(stdout);
  // The tree is freed by the process exit: its teardown is not part of what is measured.
  std::_Exit(0);
}

// The JSON parser and compact writer against RapidJSON, in the same process, on one document:
//   json_bench time FILE [OUT]     interleaved rounds of parsing (RapidJSON with the guarantees
//       ours gives: exact doubles, validated UTF-8) and of compact writing (RapidJSON's Writer,
//       members as built, against ours in the same order); OUT gets our sorted compact text
//       for the caller's comparison of values. Exit 1 when a goal is missed. Both sides parse
//       the same text held in memory into a tree of their own made and freed every round, and
//       write the same tree into a fresh string (ours) or a fresh StringBuffer (RapidJSON).
//   json_bench memory ours|rapidjson|none FILE   parses once and prints "maxrss_kb=<peak>";
//       "none" only reads the file, the baseline of the other two.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "base/json.h"
#include "timing.h"

namespace {

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

bool slurp(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  text.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(in);
}


int memory(const char* who, const std::string& text) {
  std::size_t values = 0;
  if (std::strcmp(who, "ours") == 0) {
    auto parsed = la::json_parse(text);
    if (!parsed.ok()) return 1;
    values = parsed->is_array() ? parsed->as_array().size() : 1;
  } else if (std::strcmp(who, "rapidjson") == 0) {
    rapidjson::Document d;
    d.Parse<kRapidFlags>(text.data(), text.size());
    if (d.HasParseError()) return 1;
    values = d.IsArray() ? d.Size() : 1;
  } else if (std::strcmp(who, "none") != 0) {
    return 2;
  }
  std::printf("maxrss_kb=%ld top=%zu\n", bench::peak_rss_kb(), values);
  std::fflush(stdout);
  std::_Exit(0);  // the trees' teardown is not part of their peak
}

int time_both(const std::string& text, const char* out_path) {
  bool same = true;
  const bench::Pair parse = bench::interleave(
      8, [&] { same = same && la::json_parse(text).ok(); },
      [&] {
        rapidjson::Document d;
        d.Parse<kRapidFlags>(text.data(), text.size());
        same = same && !d.HasParseError();
      });

  auto ours = la::json_parse(text);
  rapidjson::Document theirs;
  theirs.Parse<kRapidFlags>(text.data(), text.size());
  if (!ours.ok() || theirs.HasParseError()) {
    std::fprintf(stderr, "json_bench: the document does not parse\n");
    return 1;
  }
  std::size_t ours_size = 0, theirs_size = 0;
  const bench::Pair write = bench::interleave(
      8, [&] { ours_size = la::json_to_string(*ours, la::kJsonCompactInOrder).size(); },
      [&] {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        theirs.Accept(writer);
        theirs_size = buffer.GetSize();
      });
  std::string sorted;
  const double sorted_s = bench::seconds_of([&] { sorted = la::json_to_string(*ours); });

  std::printf("document: %zu bytes; compact text: ours %zu bytes, RapidJSON %zu bytes\n", text.size(), ours_size,
              theirs_size);
  bool met = bench::report("  parse", "RapidJSON", parse, 1.0);
  met = bench::report("  compact write", "RapidJSON Writer", write, 1.0) && met;
  std::printf("  compact write with sorted keys (the form that is hashed): ours once %.4f s\n", sorted_s);
  if (!same) std::printf("  a round failed to parse\n");
  if (out_path) {
    std::ofstream out(out_path, std::ios::binary);
    out.write(sorted.data(), static_cast<std::streamsize>(sorted.size()));
    if (!out) return 2;
  }
  std::fflush(stdout);
  std::_Exit(same && met ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string text;
  if (argc >= 3 && std::strcmp(argv[1], "time") == 0 && slurp(argv[2], text))
    return time_both(text, argc > 3 ? argv[3] : nullptr);
  if (argc == 4 && std::strcmp(argv[1], "memory") == 0 && slurp(argv[3], text)) return memory(argv[2], text);
  std::cerr << "usage: json_bench time FILE [OUT] | json_bench memory ours|rapidjson|none FILE\n";
  return 2;
}

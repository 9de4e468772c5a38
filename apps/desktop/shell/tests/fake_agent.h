// A stand-in for mirevol-agent: a shell script that records its arguments, environment, working
// folder and standard input in a folder of its own, then runs the lines the test scripted
// (`$app` is the value of its --app-dir). MIREVOL_AGENT_BIN points the shell at it while the
// object lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_programs.h"

namespace mirevol::shelltest {

// Script lines that write the two application files the way the agent does.
inline const std::string kWritesAppFiles =
    "printf 'window.BANK={\"x\":1};' > \"$app/data.js\"\n"
    "printf 'window.KB={\"y\":2};' > \"$app/kb.js\"\n";

// A page message as the bridge delivers it, parsed from JSON text: a count is then an unsigned
// number, as the argument reader expects.
inline nlohmann::json page_message(const std::string& cmd, const nlohmann::json& args) {
  return nlohmann::json::parse(nlohmann::json({{"cmd", cmd}, {"args", args}}).dump());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Texts of a NUL-separated record.
inline std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(std::exchange(item, {}));
    } else {
      item += c;
    }
  }
  return out;
}

class FakeAgent {
 public:
  FakeAgent(const std::filesystem::path& dir, const std::string& body) : record_(dir / "record") {
    std::filesystem::create_directories(record_);
    bin_ = write_program(dir / "fake-agent",
                         "rec='" + record_.string() + "'\n"
                         ": > \"$rec/argv\"\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$rec/argv\"; done\n"
                         "env -0 > \"$rec/env\"\n"
                         "pwd > \"$rec/cwd\"\n"
                         "app=; for a in \"$@\"; do case \"$a\" in --app-dir=*) app=${a#--app-dir=};; esac; done\n" +
                             body);
    env_.set("MIREVOL_AGENT_BIN", bin_.string());
  }

  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& record() const { return record_; }
  // What the last run got; empty when it never ran.
  std::vector<std::string> argv() const { return split_nul(read_file(record_ / "argv")); }
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars;
    for (const auto& entry : split_nul(read_file(record_ / "env"))) {
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return vars;
  }
  std::string cwd() const {
    std::string text = read_file(record_ / "cwd");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  ScopedEnv env_;
  std::filesystem::path record_;
  std::filesystem::path bin_;
};

}  // namespace mirevol::shelltest

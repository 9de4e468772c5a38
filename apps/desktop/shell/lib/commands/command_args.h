// Taking a command's arguments out of the page's JSON object by key, with the type rules of the
// command table. Failures are one Chinese text that names the command and the key, with the
// reason in words the page can show ("命令 la_generate 的参数 mock 无效：缺少这个必需的参数").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace mirevol {

enum class ArgType {
  Text,      // JSON string
  Boolean,   // JSON true or false
  Count,     // unsigned 32-bit integer: a JSON number without fraction or exponent
  TextList,  // JSON array of strings
  Path,      // a text that names a file: no NUL in it (util/path_text.h)
  PathList,  // a text list of such paths
  Any,       // any JSON value; a required one may be null
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required;
};

// A call's payload: a JSON value, or raw bytes (which carry no keys).
using Payload = std::variant<nlohmann::json, std::vector<uint8_t>>;

// The arguments that were given, by key; optional ones that were missing or null are absent.
class Args {
 public:
  void set(std::string_view key, nlohmann::json value) { values_[std::string(key)] = std::move(value); }
  bool has(std::string_view key) const { return values_.count(std::string(key)) != 0; }

  std::string text(std::string_view key) const { return at(key).get<std::string>(); }
  // Moves the text out: a secret leaves no copy of itself behind in the arguments.
  std::string take_text(std::string_view key) { return std::move(values_.at(std::string(key)).get_ref<std::string&>()); }
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const { return at(key).get<bool>(); }
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::optional<uint32_t> opt_count(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const { return at(key).get<std::vector<std::string>>(); }
  const nlohmann::json& any(std::string_view key) const { return at(key); }

 private:
  const nlohmann::json& at(std::string_view key) const { return values_.at(std::string(key)); }
  std::map<std::string, nlohmann::json, std::less<>> values_;
};

// One argument; the failure text is complete ("命令 cmd 的参数 key 无效：…").
Status extract_arg(std::string_view command, const Payload& payload, const ArgSpec& spec, Args& into);

// Every argument in order; stops at the first failure.
Result<Args> extract_args(std::string_view command, const Payload& payload, std::span<const ArgSpec> specs);

}  // namespace mirevol

/*
 * Checks a command's JSON arguments against its list of specs and copies the accepted values into
 * Args, or returns one error text. extract_args walks the specs in order, extract_arg finds each
 * value and check_type judges it. The typed getters rely on those checks having been made.
 */
#include "command_args.h"

namespace mirevol {

using nlohmann::json;

namespace {

// The largest uint32_t; opt_count converts without a range check and depends on this limit.
constexpr uint64_t kMaxCount = 4294967295u;

// How the JSON reader names a value it did not expect.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The replace handler matters: by default dump throws on invalid UTF-8, and this runs while an
    // error is being reported.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string_view expected(ArgType type) {
  switch (type) {
    case ArgType::Text: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Count: return "u32";
    case ArgType::TextList: return "a sequence";
    case ArgType::Any: return "any value";
  }
  return "a value";
}

std::string invalid_type(const json& v, std::string_view want) {
  return "invalid type: " + found(v) + ", expected " + std::string(want);
}

// Nothing when the value has the type; else the reason.
std::optional<std::string> check_type(const json& v, ArgType type) {
  // A value of the wrong kind breaks out to the general message at the end, while a wrong number
  // or list item returns its own. The text "x" for a count gives: invalid type: string "x",
  // expected u32.
  switch (type) {
    case ArgType::Any: return std::nullopt;
    case ArgType::Text:
      if (v.is_string()) return std::nullopt;
      break;
    case ArgType::Boolean:
      if (v.is_boolean()) return std::nullopt;
      break;
    case ArgType::Count:
      // 2.0 and 1e3 are read as floating point: a count must be written as an integer.
      if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() <= kMaxCount) return std::nullopt;
        return "invalid value: integer `" + v.dump() + "`, expected u32";
      }
      // The parser stores non-negative integers as unsigned, so a parsed value that gets here is
      // negative, such as -1.
      if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected u32";
      break;
    case ArgType::TextList:
      if (v.is_array()) {
        for (const auto& item : v) {
          // The message names the first item that is not text, not the list; an empty list passes.
          if (!item.is_string()) return invalid_type(item, expected(ArgType::Text));
        }
        return std::nullopt;
      }
      break;
  }
  return invalid_type(v, expected(type));
}

std::string arg_error(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

}  // namespace

std::optional<std::string> Args::opt_text(std::string_view key) const {
  // An optional argument left out and one given as null look the same here, since extract_arg
  // stores neither.
  if (!has(key)) return std::nullopt;
  return text(key);
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

std::optional<uint32_t> Args::opt_count(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return at(key).get<uint32_t>();
}

Status extract_arg(std::string_view command, const Payload& payload, const ArgSpec& spec, Args& into) {
  // The payload holds either JSON or raw bytes; bytes fail even for an optional argument.
  const json* object = std::get_if<json>(&payload);
  if (!object) {
    return fail(arg_error(command, spec.key,
                          "command " + std::string(command) + " expected a value for key " +
                              std::string(spec.key) + " but the IPC call used a bytes payload"));
  }
  const json* value = nullptr;
  // JSON that is not an object is treated like an empty one: optional arguments pass and required
  // ones are reported missing.
  if (object->is_object()) {
    const auto it = object->find(spec.key);
    if (it != object->end()) value = &*it;
  }
  if (!value) {
    if (!spec.required) return done();
    return fail(arg_error(command, spec.key,
                          "command " + std::string(command) + " missing required key " + std::string(spec.key)));
  }
  // An optional argument given as null is not given; only a required `any` keeps its null.
  if (value->is_null() && !spec.required) return done();
  // A required argument given as null gets here and fails unless its type is Any, for example
  // with: invalid type: null, expected a string.
  if (auto reason = check_type(*value, spec.type)) return fail(arg_error(command, spec.key, *reason));
  into.set(spec.key, *value);
  return done();
}

Result<Args> extract_args(std::string_view command, const Payload& payload, std::span<const ArgSpec> specs) {
  Args args;
  for (const auto& spec : specs) {
    // The first bad argument ends the call, so the order of the specs decides which error is
    // shown. Keys that no spec names are ignored.
    if (auto st = extract_arg(command, payload, spec, args); !st) return fail(st.error());
  }
  return args;
}

}  // namespace mirevol

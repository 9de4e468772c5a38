/*
 * Turns the page's JSON payload into an Args map, checking one key at a time against its ArgSpec.
 * extract_args walks the specs and hands each to extract_arg, which finds the value, lets
 * check_type judge it and stores it only if it passes. The Args getters therefore convert without
 * checking again, and they throw if a key is absent or is read as another type. Keys that no spec
 * names are never looked at.
 */
#include "commands/command_args.h"

#include "util/path_text.h"

namespace mirevol {

using nlohmann::json;

namespace {

// The largest value of uint32_t. opt_count narrows to that type, so a higher limit here would let
// values wrap there.
constexpr uint64_t kMaxCount = 4294967295u;

// What a value is, in the words the page shows: its kind, and for a scalar the value itself.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "空值 null";
    case json::value_t::boolean: return "布尔值 " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "整数 " + v.dump();
    case json::value_t::number_float: return "小数 " + v.dump();
    // The replace handler puts U+FFFD in place of invalid UTF-8. The default strict handler would
    // throw while the error text is being built.
    case json::value_t::string: return "文本 " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "列表";
    case json::value_t::object: return "对象";
    default: return "其他值";
  }
}

constexpr char kCountText[] = "0 到 4294967295 的整数";

std::string_view expected(ArgType type) {
  switch (type) {
    case ArgType::Text:
    case ArgType::Path: return "文本";
    case ArgType::Boolean: return "布尔值（true 或 false）";
    case ArgType::Count: return kCountText;
    case ArgType::TextList:
    case ArgType::PathList: return "文本列表";
    case ArgType::Any: return "任意值";
  }
  return "值";
}

// For the number 5 where a text is wanted, this gives "应为文本，收到的是整数 5".
std::string invalid_type(const json& v, std::string_view want) {
  return "应为" + std::string(want) + "，收到的是" + found(v);
}

// The value must already be known to be a string, because get_ref throws on any other kind.
std::optional<std::string> path_reason(const json& text) {
  if (holds_nul(text.get_ref<const std::string&>())) return kPathNulText;
  return std::nullopt;
}

// Nothing when the value has the type; else the reason.
std::optional<std::string> check_type(const json& v, ArgType type) {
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
      if (v.is_number_unsigned() && v.get<uint64_t>() <= kMaxCount) return std::nullopt;
      // Integers that failed the test above land here: -1 is not unsigned, and 4294967296 is one
      // over the limit. A fraction such as 2.5 goes on to the general type message instead.
      if (v.is_number_integer()) return "超出范围：应为" + std::string(kCountText) + "，收到的是" + found(v);
      break;
    case ArgType::Path:
      if (v.is_string()) return path_reason(v);
      break;
    case ArgType::TextList:
    case ArgType::PathList:
      // An empty list passes. Otherwise the first bad item decides the answer, and later items are
      // not examined.
      if (v.is_array()) {
        for (const auto& item : v) {
          if (!item.is_string()) return "列表中的每一项都应为文本，收到的是" + found(item);
          if (type == ArgType::PathList) {
            if (auto bad = path_reason(item)) return bad;
          }
        }
        return std::nullopt;
      }
      break;
  }
  return invalid_type(v, expected(type));
}

std::string arg_error(std::string_view command, std::string_view key, const std::string& reason) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 无效：" + reason;
}

}  // namespace

std::optional<std::string> Args::opt_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

// The narrowing to 32 bits loses nothing for a key extracted as Count, since check_type has
// already refused anything larger.
std::optional<uint32_t> Args::opt_count(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return at(key).get<uint32_t>();
}

Status extract_arg(std::string_view command, const Payload& payload, const ArgSpec& spec, Args& into) {
  const json* object = std::get_if<json>(&payload);
  if (!object) {
    // Raw bytes fail even for an optional argument, so a command that takes any arguments needs a
    // JSON payload.
    return fail(arg_error(command, spec.key, "应为 JSON 对象中的值，但调用传来的是字节数据"));
  }
  const json* value = nullptr;
  // JSON that is not an object, such as null or a list, counts as having no keys: required
  // arguments are reported missing and optional ones are skipped.
  if (object->is_object()) {
    const auto it = object->find(spec.key);
    if (it != object->end()) value = &*it;
  }
  if (!value) {
    if (!spec.required) return done();
    return fail(arg_error(command, spec.key, "缺少这个必需的参数"));
  }
  // An optional argument given as null is not given; only a required `any` keeps its null.
  if (value->is_null() && !spec.required) return done();
  if (auto reason = check_type(*value, spec.type)) return fail(arg_error(command, spec.key, *reason));
  into.set(spec.key, *value);
  return done();
}

// With no specs the loop does not run, so a command without arguments accepts any payload, bytes
// included.
Result<Args> extract_args(std::string_view command, const Payload& payload, std::span<const ArgSpec> specs) {
  Args args;
  for (const auto& spec : specs) {
    if (auto st = extract_arg(command, payload, spec, args); !st) return fail(st.error());
  }
  return args;
}

}  // namespace mirevol

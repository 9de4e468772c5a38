#include "library/image_links.h"

#include "base/util.h"

namespace la {
namespace {

bool unregistered(std::string_view reference, const std::set<std::string>& registered) {
  const std::string path = package_image_path(reference);
  return !path.empty() && !registered.count(path);
}

// One pass: every reference to drop that does not overlap one dropped before it. What a
// dropped reference's alt text holds is looked at by the next pass.
bool drop_once(std::string& text, const std::set<std::string>& registered) {
  const std::string_view t = text;
  std::string out;
  std::size_t copied = 0;
  bool dropped = false;
  for_each_image_link(t, [&](std::size_t at, std::size_t close, std::size_t end) {
    if (at < copied || !unregistered(t.substr(close + 2, end - close - 2), registered)) return;
    out.append(t.substr(copied, at - copied));
    out.append(t.substr(at + 2, close - at - 2));
    copied = end + 1;
    dropped = true;
  });
  if (!dropped) return false;
  out.append(t.substr(copied));
  text = std::move(out);
  return true;
}

}  // namespace

std::string package_image_path(std::string_view reference) {
  if (reference.starts_with("resources/")) return std::string(reference);
  if (reference.starts_with("images/")) return "resources/" + std::string(reference);
  return {};
}

std::string drop_unregistered_image_refs(std::string_view text, const std::set<std::string>& registered) {
  std::string out(text);
  // Each pass makes the text shorter by at least the five marks of a reference, so it ends.
  while (drop_once(out, registered)) {
  }
  const std::string_view whole = trim(out);
  if (unregistered(whole, registered)) return "「" + std::string(whole) + "」";
  return out;
}

void drop_unregistered_image_refs(JsonValue& value, const std::set<std::string>& registered) {
  switch (value.kind()) {
    case JsonValue::Kind::String:
      if (value.as_string().find("images/") != std::string_view::npos ||
          value.as_string().find("resources/") != std::string_view::npos)
        value = JsonValue(drop_unregistered_image_refs(value.as_string(), registered));
      return;
    case JsonValue::Kind::Array:
      for (JsonValue& v : value.as_array()) drop_unregistered_image_refs(v, registered);
      return;
    case JsonValue::Kind::Object:
      for (JsonMember& m : value.as_object()) drop_unregistered_image_refs(m.value, registered);
      return;
    default:
      return;
  }
}

}  // namespace la

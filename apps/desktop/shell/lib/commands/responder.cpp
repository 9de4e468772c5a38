#include "commands/responder.h"

#include "util/json_text.h"

namespace mirevol {

using nlohmann::json;

Responder::~Responder() {
  if (claim()) sink_(dump_json({{"ok", false}, {"error", "命令 " + command_ + " 结束时没有给出应答"}}));
}

// {"ok":true,"value":…} written straight from the value (the keys in sorted order, as every object
// the shell writes): an initializer list would copy the value first, which for an import of
// hundreds of megabytes is one more copy of all of it.
void Responder::resolve(const json& value) {
  if (!claim()) return;
  std::string envelope = "{\"ok\":true,\"value\":";
  append_json(envelope, value);
  envelope += '}';
  sink_(std::move(envelope));
}

void Responder::reject(const std::string& text) {
  if (claim()) sink_(dump_json({{"ok", false}, {"error", text}}));
}

}  // namespace mirevol

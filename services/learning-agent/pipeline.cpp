#include "pipeline.h"

#include "events.h"

namespace la {

void interactive_progress(InteractiveHooks&, std::string_view stage, std::uint32_t percent,
                          std::string_view message) {
  emit_progress(stage, percent, message);
}

AgentResult<JsonValue> run_generate(const CliOptions&, bool, bool, InteractiveHooks*) {
  // The generation pipeline is not part of this build yet; say so instead of pretending.
  return fail(error_coded("LA014", "此版本尚未包含生成流水线（generate / interact 暂不可用）"));
}

}  // namespace la

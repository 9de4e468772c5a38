// AgentError: every failure the agent reports, as a code LA001..LA018, a Chinese
// message, a hint line and optional structured details.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/result.h"

namespace la {

struct AgentError {
  std::string code;  // five ASCII characters, "LA001".."LA018"
  std::string message;
  std::string hint;
  std::optional<JsonValue> details;
};

template <class T>
using AgentResult = Result<T, AgentError>;
using AgentStatus = Result<Unit, AgentError>;

inline AgentStatus ok_status() { return Unit{}; }

// The fixed hint of a code; unknown codes get the default hint.
std::string_view error_hint(std::string_view code);

AgentError error_new(std::string_view code, std::string message, std::string hint);
AgentError error_coded(std::string_view code, std::string message);
// LA013 with the message "{context}：{system text}".
AgentError error_io(std::string_view context, const std::error_code& ec);
AgentError error_with_details(AgentError e, JsonValue details);

// {code, message, hint, retryable: false, details}, in that insertion order.
JsonValue error_to_json(const AgentError& e);

// The standard-error form: "[code] message\n", "提示：hint\n", details as pretty JSON.
std::string error_to_text(const AgentError& e);

// The system's text for an error code, as a user reads it ("No such file or directory").
std::string system_error_text(const std::error_code& ec);

}  // namespace la

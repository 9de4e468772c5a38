// AgentError: every failure the agent reports, as a code LA001..LA018, a Chinese
// message, a hint line and optional structured details. The codes, their fixed hints and
// the exit statuses they end the process with are one table (error.cpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json.h"
#include "base/result.h"

namespace la {

// Exit statuses scripts can rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;           // a failure with ErrorCode::Usage
inline constexpr int kExitWriteFailure = 101;  // standard output or error could not be written

// The value is the number in the code's text: ErrorCode::IoFailed is "LA013".
enum class ErrorCode {
  InputMissing = 1,       // no topic, source or text to start from
  UnsupportedFormat,      // a file type this build cannot read
  SourceCorrupt,          // a source that cannot be decoded
  PathNotFound,           // nothing at a given path
  SourceNotAllowed,       // a source that may not be used
  NetworkFailed,          // a fetch or request that did not complete
  ApiKeyMissing,          // DEEPSEEK_API_KEY is not set
  ModelCallFailed,        // a DeepSeek call that failed: an HTTP error status, or an answer of the wrong form
  ContentInvalid,         // library content that does not convert (E0xx findings)
  PackageInvalid,         // a package or ZIP that does not verify or read (E1xx / W1xx)
  ContentInsufficient,    // too little usable text
  Usage,                  // a command line that cannot be carried out as given
  IoFailed,               // a file-system operation failed
  Unavailable,            // a feature this build or machine does not have
  AlreadyExists,          // the output exists with other content
  OutlineDeclined,        // the interactive caller did not accept the outline
  PermissionRequired,     // the operation needs an explicit grant
  GenerationAborted,      // the interactive caller stopped the generation
};

struct ErrorCodeRow {
  ErrorCode code;
  std::string_view text;  // five ASCII characters, what every output form shows
  std::string_view hint;  // the fixed hint, for errors that bring none of their own
  int exit_status;
};

// Every code once, in numeric order.
std::span<const ErrorCodeRow> error_code_table();
const ErrorCodeRow& error_code_row(ErrorCode code);
inline std::string_view error_code_text(ErrorCode code) { return error_code_row(code).text; }

struct AgentError {
  std::string code;  // the text of an ErrorCode, "LA001".."LA018"
  std::string message;
  std::string hint;
  std::optional<JsonValue> details;
};

template <class T>
using AgentResult = Result<T, AgentError>;
using AgentStatus = Result<Unit, AgentError>;

inline AgentStatus ok_status() { return Unit{}; }

// The fixed hint of a code text; unknown codes get the default hint.
std::string_view error_hint(std::string_view code);

// The status the process ends with when it fails with `e`; kExitFailure for a code not in
// the table.
int error_exit_status(const AgentError& e);

AgentError error_new(ErrorCode code, std::string message, std::string hint);
// With the code's fixed hint.
AgentError error_coded(ErrorCode code, std::string message);
// IoFailed with the message "{context}：{system text}".
AgentError error_io(std::string_view context, const std::error_code& ec);
AgentError error_with_details(AgentError e, JsonValue details);

// {code, message, hint, retryable: false, details}, in that insertion order.
JsonValue error_to_json(const AgentError& e);

// The standard-error form: "[code] message\n", "提示：hint\n", details as pretty JSON.
std::string error_to_text(const AgentError& e);

// The system's text for an error code, as a user reads it ("No such file or directory").
std::string system_error_text(const std::error_code& ec);

}  // namespace la

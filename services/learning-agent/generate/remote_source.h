// A web address given as a source: downloaded directly (redirects followed here, one hop at
// a time), with the learner's credentials only for the hosts they are meant for, then read
// like a local file of the type the server named.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "extract/mod.h"
#include "generate/core/settings.h"
#include "net/url.h"

namespace la {

inline constexpr int kMaxRemoteRequests = 6;  // the first and up to five redirects

// The one credential header of `auth` (name, value).
std::pair<std::string, std::string> credential_header(const SourceAuth& auth);

// Whether `auth` may go to `host`: a listed host or a subdomain of one; with no list, only
// the host the learner gave.
bool credentials_apply(const SourceAuth& auth, std::string_view host, std::string_view first_host);

// Where along a redirect chain the credentials may still go: the scope above, and never on
// plain http once the chain has left https.
class CredentialScope {
 public:
  explicit CredentialScope(const SourceUrl& first) : first_host_(first.host) {}
  void redirect(const SourceUrl& from, const SourceUrl& to) {
    left_https_ = left_https_ || (from.scheme == "https" && to.scheme == "http");
  }
  bool allows(const SourceAuth& auth, const SourceUrl& hop) const {
    return !left_https_ && credentials_apply(auth, hop.host, first_host_);
  }

 private:
  std::string first_host_;
  bool left_https_ = false;
};

// The extension the download is saved with: from the content type, else from the last path
// segment of the address, else ".bin".
std::string remote_extension(std::string_view content_type, std::string_view address);

// The last path segment of the address without its extension; "网络资料" when empty.
std::string remote_title_hint(std::string_view address);

AgentResult<SourceDocument> fetch_remote_source(std::string_view address, const AgentSettings& settings);

// A --source value: a web address through fetch_remote_source, anything else as a local file.
AgentResult<SourceDocument> read_source(std::string_view value, const AgentSettings& settings);

// SourceNotAllowed when a value is an address ("scheme://…") with user information: run over
// every --source value before the first is read, so that none is requested or named.
AgentStatus check_source_addresses(const std::vector<std::string>& values);

}  // namespace la

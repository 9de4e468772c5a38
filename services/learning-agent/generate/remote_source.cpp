/*
 * Turns a source given as an address or a local path into an extracted document. read_source
 * refuses addresses that carry user info, sends HTTP addresses to fetch_remote_source and hands
 * everything else to the local extractor. A fetch follows redirects one request at a time and
 * decides at each hop whether the credentials go along. The body then passes through a scratch
 * file to the extractor, with its extension taken from the content type or the final address.
 * check_source_addresses applies the user-info refusal to a whole list without fetching anything.
 */
#include "generate/remote_source.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/util.h"
#include "library/richtext.h"
#include "net/http.h"

namespace la {
namespace {

// Set as the body limit of each request: 5 × 1,048,576 = 5,242,880 bytes.
constexpr std::uint64_t kMaxRemoteBytes = 5 * 1024 * 1024;
constexpr const char* kLoginHint = "在创建页展开「地址需要登录凭证」，填写 Token / Cookie 后重试";

struct ExtensionRow {
  std::string_view needle;
  std::string_view extension;
};
// The needles are searched as substrings and the first hit wins, so the order matters. The DOCX
// media type also contains "xml" in "openxmlformats", and would be taken for ".html" if the "xml"
// row came before its own.
constexpr ExtensionRow kExtensionByType[] = {
    {"pdf", ".pdf"},   {"wordprocessingml", ".docx"}, {"html", ".html"},
    {"xml", ".html"},  {"markdown", ".md"},           {"text/plain", ".txt"},
};

// Other 3xx codes, such as 304, are not followed and end in the fetch's general HTTP error.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view last_segment(std::string_view address) {
  // The query and fragment go first, since they may hold slashes and dots of their own:
  // "/x/doc.pdf?u=/b.txt" gives "doc.pdf". An address that ends in a slash gives an empty segment.
  address = address.substr(0, address.find_first_of("?#"));
  const auto slash = address.rfind('/');
  return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// A header value with CR, LF or NUL would let the learner's settings write further header
// lines (or cut this one); such a value is never sent.
bool safe_header_text(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string temp_name(std::string_view extension) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The process id keeps parallel runs apart and the time keeps the downloads of one run apart. A
  // clock set before 1970 counts as 0.
  return "mirevol-remote-" + std::to_string(::getpid()) + "-" + std::to_string(ns > 0 ? ns : 0) +
         std::string(extension);
}

AgentError temp_write_error(const std::error_code& ec) {
  return error_coded(ErrorCode::IoFailed, "写入临时文件失败：" + system_error_text(ec));
}

// Has three outcomes: an error for a header that must not be sent, an empty optional when no
// credentials are set, and otherwise the header. Both its name and its value are checked, because
// a custom header takes both from the settings.
AgentResult<std::optional<std::pair<std::string, std::string>>> checked_credentials(const AgentSettings& settings) {
  if (!settings.source_auth) return std::optional<std::pair<std::string, std::string>>{};
  auto header = credential_header(*settings.source_auth);
  if (!safe_header_text(header.first) || !safe_header_text(header.second))
    return fail(error_new(ErrorCode::SourceNotAllowed, "LA_SOURCE_AUTH 的凭证含有换行或空字符，已拒绝发送",
                          "检查 LA_SOURCE_AUTH 中的 Token / Cookie / 请求头取值"));
  return std::optional<std::pair<std::string, std::string>>{std::move(header)};
}

// A local path never starts with a scheme and "://", so the "@" of one stays a file name's.
bool address_with_user_info(std::string_view value) { return has_url_scheme(value) && has_user_info(value); }

}  // namespace

std::pair<std::string, std::string> credential_header(const SourceAuth& auth) {
  if (auth.kind == "bearer") return {"Authorization", "Bearer " + auth.token};
  if (auth.kind == "basic") return {"Authorization", "Basic " + base64_encode(auth.username + ":" + auth.password)};
  if (auth.kind == "cookie") return {"Cookie", auth.cookie};
  // Any kind not matched above is treated as a custom header, with the name and value taken as
  // given.
  return {auth.header, auth.value};
}

// Without a host list the credentials belong to the first host alone. A list replaces that rule,
// so the first host must then be listed as well. Only the host is lowered here; listed names are
// compared as stored.
bool credentials_apply(const SourceAuth& auth, std::string_view host, std::string_view first_host) {
  const std::string h = ascii_lower(host);
  if (auth.hosts.empty()) return h == ascii_lower(first_host);
  for (const std::string& listed : auth.hosts) {
    if (h == listed) return true;
    // The dot before the suffix limits this to real subdomains: with "example.com" listed,
    // "docs.example.com" passes and "badexample.com" does not.
    if (h.size() > listed.size() && h.ends_with(listed) && h[h.size() - listed.size() - 1] == '.') return true;
  }
  return false;
}

// The content type takes precedence, and the address is consulted only when no row matches. This
// way a page served as HTML from a path ending in ".pdf" is still read as HTML.
std::string remote_extension(std::string_view content_type, std::string_view address) {
  const std::string type = ascii_lower(content_type);
  for (const ExtensionRow& row : kExtensionByType)
    if (type.find(row.needle) != std::string::npos) return std::string(row.extension);
  const std::string_view segment = last_segment(address);
  const auto dot = segment.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = segment.substr(dot + 1);
    // The extension becomes part of a file name, so only one to five ASCII letters or digits are
    // accepted, with their case kept. "report.PDF" gives ".PDF", while "notes.markdown" has eight
    // letters and falls back to ".bin".
    bool plain = !ext.empty() && ext.size() <= 5;
    for (char c : ext) plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (plain) return "." + std::string(ext);
  }
  return ".bin";
}

std::string remote_title_hint(std::string_view address) {
  std::string_view segment = last_segment(address);
  // Only the last extension is cut, so "notes.v2.pdf" gives "notes.v2". A segment with nothing
  // before its only dot ends up as the fallback title.
  if (const auto dot = segment.rfind('.'); dot != std::string_view::npos) segment = segment.substr(0, dot);
  return segment.empty() ? "网络资料" : std::string(segment);
}

// The address and the credentials are both checked before the first request, so a bad setting
// fails without network traffic. The loop ends with a 2xx response or an error, and the steps
// after it work with the address finally reached.
AgentResult<SourceDocument> fetch_remote_source(std::string_view address, const AgentSettings& settings) {
  auto parsed = parse_source_url(address);
  if (!parsed) return fail(std::move(parsed).error());
  auto credentials = checked_credentials(settings);
  if (!credentials) return fail(std::move(credentials).error());

  SourceUrl current = std::move(parsed).value();
  CredentialScope scope(current);
  HttpResponse response;
  for (int n = 1;; ++n) {
    HttpRequest request = http_get_request();
    request.timeout_ms = settings.crawl_timeout_ms;
    request.max_body_bytes = kMaxRemoteBytes;
    // Built again for every hop, so a redirect never carries them somewhere they do not belong.
    if (*credentials && scope.allows(*settings.source_auth, current))
      request.headers.push_back(**credentials);
    const std::string where = url_to_string(current);
    auto sent = http_send(settings.user_agent, where, request);
    if (!sent) return fail(std::move(sent).error());
    response = std::move(sent).value();
    const std::uint16_t status = response.status;
    if (is_redirect(status)) {
      const std::string_view location = trim(response.location);
      // n counts requests from 1, so the last permitted request may return a page but not another
      // redirect. A limit of 3 would allow two hops.
      if (location.empty() || n == kMaxRemoteRequests)
        return fail(error_new(ErrorCode::NetworkFailed, "重定向次数过多或缺少跳转地址", "改用最终地址重试"));
      auto next = resolve_link(current, location);
      if (!next) return fail(std::move(next).error());
      // Both addresses are needed here, so current is replaced only after the link has been
      // resolved against it and the scope has been told of the move.
      scope.redirect(current, *next);
      current = std::move(next).value();
      continue;
    }
    // Handled before the general status check so that the learner gets the hint about entering
    // credentials, not the advice to try again later.
    if (status == 401 || status == 403)
      return fail(error_new(ErrorCode::SourceNotAllowed,
                            "地址需要登录或凭证无效（HTTP " + std::to_string(status) + "）：" + where, kLoginHint));
    if (status < 200 || status > 299)
      return fail(error_new(ErrorCode::NetworkFailed, "抓取失败（HTTP " + std::to_string(status) + "）：" + where,
                            "确认地址可公开访问，或稍后重试"));
    break;
  }

  const std::string final_address = url_to_string(current);
  if (response.body.empty()) return fail(error_coded(ErrorCode::ContentInsufficient, "页面内容为空：" + final_address));
  const std::string extension = remote_extension(response.content_type, final_address);
  // The download may carry what the learner's credentials opened: it lives in a file without
  // a name, which goes with the process however that ends (the desktop stops runs with
  // SIGKILL). The usual name still gives the extractor its extension and its messages.
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(temp_write_error(ec));
  const std::string name = temp_name(extension);
  auto file = write_scratch_file(dir, name, response.body);
  if (!file) return fail(temp_write_error(file.error()));
  // Taken before the body is released on the next line, because the document reports it as its
  // size.
  const std::uint64_t size = response.body.size();
  response.body = std::string();  // the file holds it now
  // The content is read through file->path(), so file has to stay alive until the extraction
  // returns.
  auto doc = extract_file_as(file->path(), dir / name, remote_title_hint(final_address),
                             content_type_charset(response.content_type));
  if (!doc) return fail(std::move(doc).error());
  doc->method = "http";
  doc->bytes = size;
  return doc;
}

AgentResult<SourceDocument> read_source(std::string_view value, const AgentSettings& settings) {
  // Checked before the HTTP test, so an address with a name or password in it is refused under any
  // scheme and no request is made for it.
  if (address_with_user_info(value)) return fail(user_info_error());
  if (is_http_url(value)) return fetch_remote_source(value, settings);
  return extract_file(std::string(value), "");
}

// Stops at the first address with user info; an empty list passes.
AgentStatus check_source_addresses(const std::vector<std::string>& values) {
  for (const std::string& value : values)
    if (address_with_user_info(value)) return fail(user_info_error());
  return ok_status();
}

}  // namespace la

// Texts too long to cross the bridge in one message (a subject's data.js, a fetched body): the
// page is handed a single-use address below the app origin and fetches the text through the
// app's own scheme, so that the event loop never passes the whole text to WebKit in one call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/single_use_tokens.h"

namespace mirevol {

inline constexpr std::string_view kPageTextRoute = "/page-text/";

class PageTexts {
 public:
  // Texts from this size on go by address: one message of that size costs the event loop about
  // 10 ms.
  static constexpr size_t kByAddressBytes = size_t(1) << 20;

  // The address ("/page-text/<token>") under which the text waits to be fetched once.
  std::string keep(std::string text);
  // The text of a served path, once: a second claim, or any other path, gets nothing.
  std::shared_ptr<const std::string> claim(std::string_view path);
  size_t waiting() const { return texts_.waiting(); }

 private:
  SingleUseTokens<std::shared_ptr<const std::string>> texts_;
};

}  // namespace mirevol

/*
 * Trades a long text for a route-prefixed token and back: claim strips the route again, and an
 * unknown or already spent token yields null.
 */
#include "app/page_texts.h"

#include "util/random_token.h"

namespace mirevol {

std::string PageTexts::keep(std::string text) {
  return std::string(kPageTextRoute) + texts_.keep(std::make_shared<const std::string>(std::move(text)));
}

std::shared_ptr<const std::string> PageTexts::claim(std::string_view path) {
  const std::string_view token = token_after(path, kPageTextRoute);
  if (token.empty()) return nullptr;
  return texts_.claim(token).value_or(nullptr);
}

}  // namespace mirevol

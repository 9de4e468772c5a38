#include "app/page_texts.h"

#include "util/random_token.h"

namespace mirevol {

std::string PageTexts::keep(std::string text) {
  auto kept = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string token = random_token();
    if (texts_.emplace(token, kept).second) return std::string(kPageTextRoute) + token;
  }
}

std::shared_ptr<const std::string> PageTexts::claim(std::string_view path) {
  const std::string_view token = token_after(path, kPageTextRoute);
  if (token.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  const auto it = texts_.find(std::string(token));
  if (it == texts_.end()) return nullptr;
  auto text = std::move(it->second);
  texts_.erase(it);
  return text;
}

size_t PageTexts::waiting() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

}  // namespace mirevol

// Values the shell hands the page by address: each is kept under an unguessable token (128
// random bits, hex) from any thread and claimed once; a second claim, or a token never handed
// out, gets nothing.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/random_token.h"

namespace mirevol {

template <typename T>
class SingleUseTokens {
 public:
  std::string keep(T value) {
    std::lock_guard lock(mutex_);
    for (;;) {
      std::string token = random_token();
      // try_emplace leaves the value alone should the token already be taken.
      if (values_.try_emplace(token, std::move(value)).second) return token;
    }
  }

  std::optional<T> claim(std::string_view token) {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string(token));
    if (it == values_.end()) return std::nullopt;
    T value = std::move(it->second);
    values_.erase(it);
    return value;
  }

  size_t waiting() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, T> values_;
};

}  // namespace mirevol

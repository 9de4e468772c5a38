// Where the DeepSeek key is kept between sessions: the platform's credential service. The
// platform layer implements it (libsecret on Linux); tests implement it in memory.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace mirevol {

struct StoreFailure {
  // Unavailable: no credential service answers (no session bus, no Secret Service), so asking
  // again will not help. Refused: the service answered and said no (locked, prompt dismissed).
  enum class Kind { Unavailable, Refused };
  Kind kind;
  // The service's own text, for the log only, and only for Unavailable (a connection that never
  // carried a key), with every key the keeper holds hidden.
  std::string reason;
};

template <class T>
using StoreResult = std::variant<T, StoreFailure>;

struct Stored {};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The kept key, or nothing when none is kept.
  virtual StoreResult<std::optional<std::string>> load() = 0;
  virtual StoreResult<Stored> save(const std::string& key) = 0;
  // Removing a key that is not there succeeds.
  virtual StoreResult<Stored> erase() = 0;
};

}  // namespace mirevol

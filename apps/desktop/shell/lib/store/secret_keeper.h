// The DeepSeek key behind the page's secret part: kept in the credential store when one
// answers, otherwise in this process's memory for the session only. No text this class logs or
// returns ever holds a key.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "store/credential_store.h"
#include "util/result.h"

namespace mirevol {

// Longer than any key a service hands out; keeps a pasted document out of the keyring.
inline constexpr std::size_t kMaxSecretBytes = 4096;

inline constexpr char kSecretInvalidText[] = "DeepSeek Key 必须是不含控制字符的 UTF-8 文本，且不超过 4096 字节";
inline constexpr char kSecretReadFailedText[] = "无法从系统凭据存储读取 DeepSeek Key";
inline constexpr char kSecretSaveFailedText[] = "无法把 DeepSeek Key 保存到系统凭据存储";
inline constexpr char kSecretEraseFailedText[] = "无法从系统凭据存储删除 DeepSeek Key";

class SecretKeeper {
 public:
  using Log = std::function<void(const std::string& line)>;
  static void log_to_stderr(const std::string& line);

  // `store` may be null: there is no credential service on this platform.
  explicit SecretKeeper(std::unique_ptr<CredentialStore> store, Log log = log_to_stderr);
  ~SecretKeeper();
  SecretKeeper(const SecretKeeper&) = delete;
  SecretKeeper& operator=(const SecretKeeper&) = delete;

  // The key, or nothing when none is kept.
  Result<std::optional<std::string>> get();
  // An empty key removes the kept one.
  Status set(const std::string& key);
  Status erase();
  // False once the key lives in memory only; asks the store the first time.
  bool persistent();

 private:
  enum class Mode { Unknown, Persistent, SessionOnly };

  // Called with the lock held.
  void fall_back(const StoreFailure& failure, std::string_view also_hide);
  void log_refusal(std::string_view what);
  std::string scrubbed(std::string text, std::string_view also_hide) const;

  std::mutex mutex_;
  std::unique_ptr<CredentialStore> store_;
  Log log_;
  Mode mode_ = Mode::Unknown;
  std::optional<std::string> session_key_;
};

// Overwrites the bytes of `text` before emptying it, so a dropped key does not linger in freed memory.
void wipe(std::string& text);

// `text` with every occurrence of `hidden` replaced by "***" (nothing to hide when it is empty).
std::string hide_secret(std::string text, std::string_view hidden);

}  // namespace mirevol

/*
 * Keeps one secret in a credential service or, when none answers, in this object's memory. The
 * public calls share mode_ and session_key_ under one mutex, and the outcome of a store call
 * settles the mode: success or refusal means Persistent, an unavailable service means SessionOnly.
 * No method here leaves SessionOnly again.
 */
#include "store/secret_keeper.h"

#include <cstdio>

#include "util/utf8.h"

namespace mirevol {

namespace {

// Empty text passes, which set() relies on to reach erase(). A tab (0x09) is refused; a space
// (0x20) and the bytes of multi-byte characters (0x80 and up) pass.
bool acceptable_key(const std::string& key) {
  if (key.size() > kMaxSecretBytes || !is_valid_utf8(key)) return false;
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

void wipe(std::string& text) {
  // Writes through volatile must be carried out; plain ones before clear() could be dropped as
  // dead stores.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

std::string hide_secret(std::string text, std::string_view hidden) {
  if (hidden.empty()) return text;
  // The search resumes behind the inserted stars: with "abcd" hidden, "key=abcd!" becomes
  // "key=***!" and the search goes on at 7. Otherwise a hidden "*" would match its own replacement
  // forever.
  for (auto at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + 3)) {
    text.replace(at, hidden.size(), "***");
  }
  return text;
}

void SecretKeeper::log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

SecretKeeper::SecretKeeper(std::unique_ptr<CredentialStore> store, Log log)
    : store_(std::move(store)), log_(std::move(log)) {
  // With no store, the mode check before each store_ call also keeps the null pointer from being
  // used.
  if (!store_) mode_ = Mode::SessionOnly;
}

SecretKeeper::~SecretKeeper() {
  if (session_key_) wipe(*session_key_);
}

std::string SecretKeeper::scrubbed(std::string text, std::string_view also_hide) const {
  text = hide_secret(std::move(text), also_hide);
  if (session_key_) text = hide_secret(std::move(text), *session_key_);
  return text;
}

void SecretKeeper::fall_back(const StoreFailure& failure, std::string_view also_hide) {
  mode_ = Mode::SessionOnly;
  log_("mirevol: no credential service answers (" + scrubbed(failure.reason, also_hide) +
       "); the DeepSeek key is kept in memory for this session only");
}

// The service's own text is left out: it answered about items it holds, which may be a key
// this process never saw and so could not hide.
void SecretKeeper::log_refusal(std::string_view what) {
  // A refusal proves that a service runs, so the key is not diverted to memory and the next call
  // asks again.
  mode_ = Mode::Persistent;
  log_("mirevol: the credential service refused to " + std::string(what) + " the DeepSeek key");
}

Result<std::optional<std::string>> SecretKeeper::get() {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::SessionOnly) {
    auto loaded = store_->load();
    if (auto* key = std::get_if<std::optional<std::string>>(&loaded)) {
      mode_ = Mode::Persistent;
      return std::move(*key);
    }
    const auto& failure = std::get<StoreFailure>(loaded);
    if (failure.kind == StoreFailure::Kind::Refused) {
      log_refusal("read");
      return fail(kSecretReadFailedText);
    }
    fall_back(failure, {});
  }
  return session_key_;
}

Status SecretKeeper::set(const std::string& key) {
  if (!acceptable_key(key)) return fail(kSecretInvalidText);
  // erase() locks mutex_ itself, so this call comes before the lock is taken here.
  if (key.empty()) return erase();
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::SessionOnly) {
    auto saved = store_->save(key);
    if (std::holds_alternative<Stored>(saved)) {
      mode_ = Mode::Persistent;
      if (session_key_) wipe(*session_key_);
      session_key_.reset();
      return done();
    }
    const auto& failure = std::get<StoreFailure>(saved);
    if (failure.kind == StoreFailure::Kind::Refused) {
      log_refusal("save");
      return fail(kSecretSaveFailedText);
    }
    // The new key is not in session_key_ yet, so it is passed along to be hidden in the logged
    // reason.
    fall_back(failure, key);
  }
  if (session_key_) wipe(*session_key_);
  session_key_ = key;
  return done();
}

Status SecretKeeper::erase() {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::SessionOnly) {
    auto erased = store_->erase();
    if (auto* failure = std::get_if<StoreFailure>(&erased)) {
      if (failure->kind == StoreFailure::Kind::Refused) {
        log_refusal("delete");
        return fail(kSecretEraseFailedText);
      }
      fall_back(*failure, {});
    } else {
      mode_ = Mode::Persistent;
    }
  }
  if (session_key_) wipe(*session_key_);
  session_key_.reset();
  return done();
}

bool SecretKeeper::persistent() {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Unknown) {
    auto loaded = store_->load();
    if (auto* key = std::get_if<std::optional<std::string>>(&loaded)) {
      // The load only probes the service; the key it returned is wiped, not kept.
      if (*key) wipe(**key);
      mode_ = Mode::Persistent;
    } else if (const auto& failure = std::get<StoreFailure>(loaded); failure.kind == StoreFailure::Kind::Refused) {
      // A locked service still runs: what is saved there lasts.
      mode_ = Mode::Persistent;
    } else {
      fall_back(failure, {});
    }
  }
  return mode_ == Mode::Persistent;
}

}  // namespace mirevol

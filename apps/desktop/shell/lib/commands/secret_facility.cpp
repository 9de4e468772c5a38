/*
 * Runs each credential operation as a task on one SerialTasks queue and answers from inside that
 * task. The tasks hold the keeper by shared pointer instead of `this`, so a queued one can outlive
 * the facility.
 */
#include "commands/secret_facility.h"

namespace mirevol {

using nlohmann::json;

SecretFacility::SecretFacility(std::unique_ptr<CredentialStore> store, SecretKeeper::Log log)
    : keeper_(std::make_shared<SecretKeeper>(std::move(store), std::move(log))) {}

void SecretFacility::get(Shell& shell, ResponderPtr reply) {
  tasks_->post(shell, [keeper = keeper_, reply] {
    auto key = keeper->get();
    if (!key) return reply->reject(key.error());
    // Two layers: the outer one is failure, the inner one a key that may be absent, answered as
    // null.
    reply->resolve(*key ? json(**key) : json(nullptr));
    // Must follow the answer, which is built from this text.
    if (*key) wipe(**key);
  });
}

void SecretFacility::set(Shell& shell, std::string key, ResponderPtr reply) {
  // `mutable` lets the task wipe its own captured key, before either outcome returns.
  tasks_->post(shell, [keeper = keeper_, reply, key = std::move(key)]() mutable {
    auto saved = keeper->set(key);
    wipe(key);
    if (!saved) return reply->reject(saved.error());
    reply->resolve(nullptr);
  });
}

void SecretFacility::erase(Shell& shell, ResponderPtr reply) {
  tasks_->post(shell, [keeper = keeper_, reply] {
    auto erased = keeper->erase();
    if (!erased) return reply->reject(erased.error());
    reply->resolve(nullptr);
  });
}

void SecretFacility::status(Shell& shell, ResponderPtr reply) {
  tasks_->post(shell, [keeper = keeper_, reply] { reply->resolve(json{{"persistent", keeper->persistent()}}); });
}

}  // namespace mirevol

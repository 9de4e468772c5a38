/*
 * Maps a secret command's name to a task and posts it to one SerialTasks queue, where the keeper
 * is used and the reply given. Bad arguments and unknown names are answered at once, without
 * queueing anything.
 */
#include "secret_facility.h"

#include "permissions.h"

namespace mirevol {

using nlohmann::json;

SecretFacility::SecretFacility(std::unique_ptr<CredentialStore> store, SecretKeeper::Log log)
    : keeper_(std::make_shared<SecretKeeper>(std::move(store), std::move(log))) {}

void SecretFacility::call(Shell& shell, const std::string& name, const json& args, ResponderPtr reply) {
  std::function<void()> task;
  if (name == "secret.get") {
    task = [keeper = keeper_, reply] {
      auto key = keeper->get();
      if (!key) return reply->reject(key.error());
      reply->resolve(*key ? json(**key) : json(nullptr));
      // Comes after resolve, since the answer is made from this text.
      if (*key) wipe(**key);
    };
  } else if (name == "secret.set") {
    // `find` runs only on an object; null arguments, for one, fall through to the rejection. An
    // empty string passes and reaches the keeper.
    const auto value = args.is_object() ? args.find("value") : args.end();
    if (!args.is_object() || value == args.end() || !value->is_string()) return reply->reject(kSecretValueMissingText);
    task = [keeper = keeper_, reply, key = value->get<std::string>()]() mutable {
      auto saved = keeper->set(key);
      // Done before the result is examined, so a failed save wipes the captured key too.
      wipe(key);
      if (!saved) return reply->reject(saved.error());
      reply->resolve(nullptr);
    };
  } else if (name == "secret.delete") {
    task = [keeper = keeper_, reply] {
      auto erased = keeper->erase();
      if (!erased) return reply->reject(erased.error());
      reply->resolve(nullptr);
    };
  } else if (name == "secret.status") {
    task = [keeper = keeper_, reply] { reply->resolve(json{{"persistent", keeper->persistent()}}); };
  } else {
    // Returning here keeps an empty std::function from being posted.
    return reply->reject(not_found_text(name));
  }
  tasks_->post(shell, std::move(task));
}

}  // namespace mirevol

// The page's secret part: secret.get → the key or null, secret.set {value} → null (an empty
// value removes the key), secret.delete → null, secret.status → {persistent}. persistent is
// false when the key lasts for this session only.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/serial_tasks.h"
#include "app/shell.h"
#include "commands/responder.h"
#include "store/credential_store.h"
#include "store/secret_keeper.h"

namespace mirevol {

// The answer to a secret.set whose `value` is missing or not text (the facility table checks).
inline constexpr char kSecretValueMissingText[] = "secret.set needs the key as text in `value`";

class SecretFacility {
 public:
  explicit SecretFacility(std::unique_ptr<CredentialStore> store, SecretKeeper::Log log = SecretKeeper::log_to_stderr);

  // Each answers on the pool for blocking work, in the order the calls arrive.
  void get(Shell& shell, ResponderPtr reply);
  void set(Shell& shell, std::string key, ResponderPtr reply);
  void erase(Shell& shell, ResponderPtr reply);
  void status(Shell& shell, ResponderPtr reply);

 private:
  std::shared_ptr<SecretKeeper> keeper_;
  std::shared_ptr<SerialTasks> tasks_ = std::make_shared<SerialTasks>();
};

}  // namespace mirevol

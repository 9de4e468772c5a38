/*
 * Keeps one API key as a single item in the desktop's Secret Service. Loading, saving and erasing
 * are blocking libsecret calls that pass the same schema and account attribute, so all three
 * address the same item. An error from any of them goes through one classifier, which tells a
 * refusal from an unreachable service.
 */
#include "libsecret_store.h"

#include <libsecret/secret.h>

namespace mirevol {

namespace {

constexpr char kAccountAttribute[] = "account";
constexpr char kDeepSeekAccount[] = "deepseek";
constexpr char kItemLabel[] = "Mirevol · DeepSeek API Key";

// The service said no (locked collection, dismissed prompt) as against no service at all:
// only the latter sends the key to session memory.
StoreFailure failure_of(GError* error) {
  // A dismissed prompt arrives as G_IO_ERROR_CANCELLED and counts as Refused; a D-Bus error for a
  // missing service is in neither group and becomes Unavailable. Frees `error`, so callers must
  // not touch it afterwards.
  const bool refused = error->domain == SECRET_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  StoreFailure failure{refused ? StoreFailure::Kind::Refused : StoreFailure::Kind::Unavailable, error->message};
  g_error_free(error);
  return failure;
}

class LibsecretStore final : public CredentialStore {
 public:
  explicit LibsecretStore(const std::string& identifier) : name_(identifier) {
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {nullptr, SecretSchemaAttributeType(0)};
  }

  StoreResult<std::optional<std::string>> load() override {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(&schema_, nullptr, &error, kAccountAttribute, kDeepSeekAccount, nullptr);
    if (error) return failure_of(error);
    // Null without an error means that no item matches: a success holding no key, not a failure.
    if (!password) return std::optional<std::string>();
    std::optional<std::string> key(password);
    secret_password_free(password);
    return key;
  }

  StoreResult<Stored> save(const std::string& key) override {
    GError* error = nullptr;
    secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, kItemLabel, key.c_str(), nullptr, &error,
                               kAccountAttribute, kDeepSeekAccount, nullptr);
    if (error) return failure_of(error);
    return Stored{};
  }

  StoreResult<Stored> erase() override {
    GError* error = nullptr;
    // Finding nothing to clear sets no error, so erasing an absent key succeeds too.
    secret_password_clear_sync(&schema_, nullptr, &error, kAccountAttribute, kDeepSeekAccount, nullptr);
    if (error) return failure_of(error);
    return Stored{};
  }

 private:
  // schema_.name points into this string, so it must stay unchanged and in place as long as
  // schema_ is used.
  std::string name_;
  SecretSchema schema_{};
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_store(const std::string& identifier) {
  return std::make_unique<LibsecretStore>(identifier);
}

}  // namespace mirevol

// The credential store on the freedesktop Secret Service, through libsecret: one item of the
// schema named after the application's identity.
#pragma once

#include <memory>
#include <string>

#include "store/credential_store.h"

namespace mirevol {

std::unique_ptr<CredentialStore> make_libsecret_store(const std::string& identifier);

}  // namespace mirevol

#include "commands/facility_table.h"

#include "commands/permissions.h"
#include "store/saved_paths.h"
#include "util/name_index.h"

namespace mirevol {

using nlohmann::json;

namespace {

using T = FacilityArgType;
constexpr std::string_view kLenient;

// The page keeps its own listeners (bridge.js) and Shell::emit hands every event to the page,
// so listening has nothing to set up on this side.
void listen(FacilityInvocation& c) { c.reply->resolve(nullptr); }

void app_name(FacilityInvocation& c) { c.reply->resolve(c.app.config().product_name); }
void app_version(FacilityInvocation& c) { c.reply->resolve(c.app.config().version); }
void app_identifier(FacilityInvocation& c) { c.reply->resolve(c.app.config().identifier); }
void app_shell_version(FacilityInvocation& c) { c.reply->resolve(c.host.shell_version()); }
// The market's public key is public: the page checks the shared banks' signatures with it.
void app_market_key(FacilityInvocation& c) { c.reply->resolve(c.app.config().market_public_key); }

// One path, or the list of them when the page asked for several; null when cancelled.
json chosen_paths(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  if (!paths) return nullptr;
  if (multiple) return *paths;
  if (paths->empty()) return nullptr;
  return paths->front();
}

void dialog_open(FacilityInvocation& c) {
  const OpenDialog request = read_open_dialog(c.args.any("options"));
  c.host.dialogs().open(c.window, request, [reply = c.reply, multiple = request.multiple](auto paths) {
    reply->resolve(chosen_paths(paths, multiple));
  });
}

// The answered path becomes one the backup and export writers may write to.
void dialog_save(FacilityInvocation& c) {
  c.host.dialogs().save(c.window, read_save_dialog(c.args.any("options")),
                        [reply = c.reply, saved = c.app.managed().get<SavedPaths>()](auto paths) {
                          const json chosen = chosen_paths(paths, false);
                          if (saved && chosen.is_string()) saved->record(chosen.get<std::string>());
                          reply->resolve(chosen);
                        });
}

void dialog_message(FacilityInvocation& c) {
  c.host.dialogs().message(c.window, read_message_dialog(c.args.text("message"), c.args.any("options")),
                           [reply = c.reply] { reply->resolve(true); });
}

void secret_get(FacilityInvocation& c) { c.secrets->get(c.app, c.reply); }
void secret_set(FacilityInvocation& c) { c.secrets->set(c.app, c.args.take_text("value"), c.reply); }
void secret_delete(FacilityInvocation& c) { c.secrets->erase(c.app, c.reply); }
void secret_status(FacilityInvocation& c) { c.secrets->status(c.app, c.reply); }

// The page asks for the application's identity, listens to events, opens the open, save and
// message dialogs and keeps the DeepSeek key.
const std::vector<FacilitySpec>& table() {
  using N = FacilityNeeds;
  static const std::vector<FacilitySpec> kTable = {
      {"app.name", {}, N::Nothing, app_name},
      {"app.version", {}, N::Nothing, app_version},
      {"app.shell_version", {}, N::Nothing, app_shell_version},
      {"app.identifier", {}, N::Nothing, app_identifier},
      {"app.market_key", {}, N::Nothing, app_market_key},
      {"event.listen", {}, N::Nothing, listen},
      {"event.unlisten", {}, N::Nothing, listen},
      {"dialog.message", {{"message", T::Text, kLenient}, {"options", T::Object, kLenient}}, N::Nothing,
       dialog_message},
      {"dialog.open", {{"options", T::Object, kLenient}}, N::Nothing, dialog_open},
      {"dialog.save", {{"options", T::Object, kLenient}}, N::Nothing, dialog_save},
      {"secret.get", {}, N::Secrets, secret_get},
      {"secret.set", {{"value", T::Text, kSecretValueMissingText}}, N::Secrets, secret_set},
      {"secret.delete", {}, N::Secrets, secret_delete},
      {"secret.status", {}, N::Secrets, secret_status},
  };
  return kTable;
}

// The value when it is given with its type (moved out of `args`), else the default; nothing for
// a refused one.
std::optional<json> take_arg(json& args, const FacilityArg& spec) {
  const auto it = args.is_object() ? args.find(spec.key) : args.end();
  const bool typed = args.is_object() && it != args.end() &&
                     (spec.type == T::Text ? it->is_string() : it->is_object());
  if (typed) return std::move(*it);
  if (!spec.refusal.empty()) return std::nullopt;
  return spec.type == T::Text ? json("") : json::object();
}

}  // namespace

std::span<const FacilitySpec> facility_table() { return table(); }

const FacilitySpec* find_facility(std::string_view name) {
  static const NameIndex<FacilitySpec> kIndex(facility_table());
  return kIndex.find(name);
}

// Needed objects first, then the arguments in table order; the first failure answers.
bool facility_dispatcher(Shell& shell, FacilityHost& host, FacilityCall call) {
  const FacilitySpec* spec = find_facility(call.name);
  if (!spec) return false;
  FacilityInvocation inv{shell, host, call.window, nullptr, {}, call.reply};
  // A shell that keeps no secret facility has no secret part.
  if (spec->needs == FacilityNeeds::Secrets && !(inv.secrets = shell.managed().get<SecretFacility>())) {
    call.reply->reject(not_found_text(call.name));
    return true;
  }
  for (const auto& arg : spec->args) {
    auto value = take_arg(call.args, arg);
    if (!value) {
      call.reply->reject(std::string(arg.refusal));
      return true;
    }
    inv.args.set(arg.key, std::move(*value));
  }
  spec->handler(inv);
  return true;
}

}  // namespace mirevol

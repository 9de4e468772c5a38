#include "permissions.h"

namespace mirevol {

namespace {

constexpr FacilityCommand kFacilityCommands[] = {
    // The page asks for the version, listens to events and uses the open and save dialogs.
    {"app.name", Permission::Granted},
    {"app.version", Permission::Granted},
    {"app.shell_version", Permission::Granted},
    {"app.identifier", Permission::Granted},
    {"event.listen", Permission::Granted},
    {"event.unlisten", Permission::Granted},
    {"dialog.message", Permission::Granted},
    {"dialog.open", Permission::Granted},
    {"dialog.save", Permission::Granted},
    {"secret.get", Permission::Granted},
    {"secret.set", Permission::Granted},
    {"secret.delete", Permission::Granted},
    {"secret.status", Permission::Granted},
    // Links reach the application from the operating system only; the page cannot read,
    // register or forge them.
    {"deep_link.get_current", Permission::Refused},
    {"deep_link.register", Permission::Refused},
    {"deep_link.unregister", Permission::Refused},
    {"deep_link.is_registered", Permission::Refused},
    // The page has its own confirmation dialog; native ask/confirm boxes are not for it.
    {"dialog.ask", Permission::Refused},
    {"dialog.confirm", Permission::Refused},
    // Ending the application goes through the quit_app command, never a facility.
    {"app.exit", Permission::Refused},
    {"app.restart", Permission::Refused},
    // The page never moves, resizes, shows, hides or closes its window.
    {"window.set_size", Permission::Refused},
    {"window.set_min_size", Permission::Refused},
    {"window.set_max_size", Permission::Refused},
    {"window.set_position", Permission::Refused},
    {"window.center", Permission::Refused},
    {"window.show", Permission::Refused},
    {"window.hide", Permission::Refused},
    {"window.minimize", Permission::Refused},
    {"window.close", Permission::Refused},
    {"window.destroy", Permission::Refused},
};

}  // namespace

std::span<const FacilityCommand> facility_commands() { return kFacilityCommands; }

bool is_facility_command(std::string_view name) { return name.find('.') != std::string_view::npos; }

const FacilityCommand* find_facility_command(std::string_view name) {
  for (const auto& c : kFacilityCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string not_allowed_text(std::string_view name) {
  return std::string(name) + " not allowed: the page has no permission for this command";
}

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace mirevol

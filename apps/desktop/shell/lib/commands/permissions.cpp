#include "commands/permissions.h"

#include <vector>

#include "commands/facility_table.h"
#include "util/name_index.h"

namespace mirevol {

namespace {

// Named so that a refusal says "not allowed" rather than "not found".
constexpr std::string_view kRefused[] = {
    // Links reach the application from the operating system only; the page cannot read,
    // register or forge them.
    "deep_link.get_current",
    "deep_link.register",
    "deep_link.unregister",
    "deep_link.is_registered",
    // The page has its own confirmation dialog; native ask/confirm boxes are not for it.
    "dialog.ask",
    "dialog.confirm",
    // Ending the application goes through the quit_app command, never a facility.
    "app.exit",
    "app.restart",
    // The page never moves, resizes, shows, hides or closes its window.
    "window.set_size",
    "window.set_min_size",
    "window.set_max_size",
    "window.set_position",
    "window.center",
    "window.show",
    "window.hide",
    "window.minimize",
    "window.close",
    "window.destroy",
};

// Granted are exactly the facilities the shell answers (facility_table.h).
const std::vector<FacilityCommand>& commands() {
  static const std::vector<FacilityCommand> kCommands = [] {
    std::vector<FacilityCommand> all;
    for (const auto& f : facility_table()) all.push_back({f.name, Permission::Granted});
    for (const auto name : kRefused) all.push_back({name, Permission::Refused});
    return all;
  }();
  return kCommands;
}

}  // namespace

std::span<const FacilityCommand> facility_commands() { return commands(); }

bool is_facility_command(std::string_view name) { return name.find('.') != std::string_view::npos; }

const FacilityCommand* find_facility_command(std::string_view name) {
  static const NameIndex<FacilityCommand> kIndex(facility_commands());
  return kIndex.find(name);
}

std::string not_allowed_text(std::string_view name) {
  return "不允许调用命令 " + std::string(name) + "：页面没有这个命令的权限";
}

std::string not_found_text(std::string_view name) { return "找不到命令 " + std::string(name); }

}  // namespace mirevol

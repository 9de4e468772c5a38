// What the page may ask of the shell's own facilities (events, dialogs, the application, the
// credential store). The application's commands are not in this table: the page may call all of
// them, and they always reach the command dispatcher.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mirevol {

enum class Permission { Granted, Refused };

struct FacilityCommand {
  std::string_view name;  // "<facility>.<command>"
  Permission permission;
};

// Granted commands are the ones the shell answers (the rows of facility_table.h); refused ones
// are named so that a refusal says "not allowed" rather than "not found".
std::span<const FacilityCommand> facility_commands();

// Facility commands are named "<facility>.<command>"; application commands never hold a '.'.
bool is_facility_command(std::string_view name);

// Granted, refused, or nothing for a facility command the shell does not know.
const FacilityCommand* find_facility_command(std::string_view name);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace mirevol

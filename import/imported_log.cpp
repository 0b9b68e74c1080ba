#include "import/imported_log.h"

namespace rig::import {

namespace {

// In the order of the recording's columns: the names the command line,
// the map files and the messages use.
constexpr std::array<std::string_view, role_count> role_names{
    "time", "setting", "rate", "angle", "displacement", "force", "temperature", "stroke"};

}  // namespace

std::string_view role_name(Role role) { return role_names[static_cast<std::size_t>(role)]; }

std::optional<Role> role_from_name(std::string_view name) {
  for (std::size_t r = 0; r < role_count; ++r) {
    if (role_names[r] == name) return static_cast<Role>(r);
  }
  return std::nullopt;
}

}  // namespace rig::import

/*
 * Maps roles to names by the enum's order, and each permission to the least role that holds it,
 * which allows() compares against.
 */
#include "access/Roles.h"

#include <array>

namespace zorva::access {

namespace {
constexpr std::array<std::string_view, 4> Names{"viewer", "operator", "engineer", "admin"};
}

// Names is indexed by the enum's value, so its order must follow Role's.
std::string_view roleName(Role role) {
    return Names[static_cast<std::size_t>(role)];
}

std::optional<Role> parseRole(std::string_view name) {
    for (std::size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == name) return static_cast<Role>(i);
    return std::nullopt;
}

Role leastRoleFor(Permission permission) {
    switch (permission) {
    case Permission::Read:
        return Role::Viewer;
    case Permission::Backup:
    case Permission::SendReleased:
        return Role::Operator;
    case Permission::SendAny:
    case Permission::Release:
        return Role::Engineer;
    case Permission::ManageUsers:
        // ManageUsers, and any value outside the enum, falls through to Admin.
        break;
    }
    return Role::Admin;
}

} // namespace zorva::access

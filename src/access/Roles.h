#pragma once

#include <optional>
#include <string_view>

namespace zorva::access {

// What a user may do: each role may do everything the one before it may.
enum class Role { Viewer, Operator, Engineer, Admin };
std::string_view roleName(Role role);
// "viewer", "operator", "engineer", "admin"; nothing else.
std::optional<Role> parseRole(std::string_view name);

// What a request asks to do.
enum class Permission {
    Read,         // see machines, versions, compares, downloads, events: viewer
    Backup,       // back a machine up now: operator
    SendReleased, // send a machine its released version: operator
    SendAny,      // send any version: engineer
    Release,      // release a version: engineer
    ManageUsers,  // add, change and remove users: admin
};
Role leastRoleFor(Permission permission);
inline bool allows(Role role, Permission permission) {
    return role >= leastRoleFor(permission);
}

} // namespace zorva::access

/*
 * Names the user and the host for a version's record from the process itself, with fixed
 * fallbacks.
 */
#include "vault/Identity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zorva::vault {

std::string processUser() {
    if (const char* user = std::getenv("ZORVA_USER"); user && *user) return user;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const uid_t uid = ::geteuid();
    // A lookup that fails, finds no entry or gives an empty name falls back to the numeric id.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return "uid-" + std::to_string(uid);
}

std::string processHost() {
    char name[256] = {};
    // One byte less than the zeroed buffer is passed, so even a name that fills it stays
    // terminated.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

} // namespace zorva::vault

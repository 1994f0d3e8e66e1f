/*
 * Sets up libgit2 once per process and turns its negative return codes into the program's Error
 * through fail, with libgit2's own last message attached.
 */
#include "vault/Git.h"

#include <mutex>

#include "vault/VaultError.h"

namespace zorva::vault::git {

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    });
}

std::string lastMessage() {
    const git_error* e = git_error_last();
    return e && e->message ? e->message : "unknown error";
}

void check(int code, int number, const std::string& what) {
    if (code < 0) fail(number, what + ": " + lastMessage());
}

std::string hex(const git_oid& id) {
    // Room for the full hex id plus the terminating null that git_oid_tostr writes.
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return text;
}

} // namespace zorva::vault::git

#include "access/Access.h"

#include <algorithm>

namespace zorva::access {

namespace {

// Account keys only for names that could be users, so that a flood of long
// made-up names costs no more memory than short ones.
std::string accountKey(std::string_view user) {
    return isUserName(user) ? std::string(user) : std::string("?");
}

std::string addressKey(std::string_view address) {
    return std::string(address.substr(0, 64));
}

std::string waitText(std::int64_t ms) {
    return "too many failed logins: try again in " + std::to_string((ms + 999) / 1000) + " s";
}

} // namespace

Access::Access(Users users) : Access(std::move(users), Options{}) {}

Access::Access(Users users, Options options)
    : users_(std::move(users)), options_(options), decoy_(decoyHash(options.cost)),
      sessions_(options.sessions), accounts_(options.accounts), addresses_(options.addresses) {}

void Access::setUsers(Users users) {
    for (const User& old : users_.all()) {
        const User* now = users.find(old.name);
        if (!now || now->passwordHash != old.passwordHash) sessions_.closeUser(old.name);
    }
    users_ = std::move(users);
}

Verdict Access::check(const Credentials& credentials, Permission permission, bool changesState,
                      std::int64_t now) {
    if (open())
        return network_ ? Verdict{503,
                                  "no user exists, and the service listens on the network: add "
                                  "one (zorva-fleet user add NAME --role admin)",
                                  {},
                                  0}
                        : Verdict{};
    Verdict v;
    const User* user = nullptr;
    if (!credentials.token.empty()) {
        user = users_.findByToken(digest(credentials.token));
        if (!user) return {401, "the API token is not valid", {}, 0};
        v.caller = Caller{user->name, user->role, false, {}};
    } else if (!credentials.session.empty()) {
        const Sessions::Session* s = sessions_.find(credentials.session, now);
        if (s) user = users_.find(s->user);
        if (!user) {
            sessions_.close(credentials.session);
            return {401, "the session has ended: log in again", {}, 0};
        }
        if (changesState && !sameSecret(credentials.csrf, s->csrf))
            return {403, "the request lacks the session's CSRF token", {}, 0};
        v.caller = Caller{user->name, user->role, true, s->csrf};
    } else {
        return {401, "log in first", {}, 0};
    }
    if (!allows(user->role, permission)) {
        v.status = 403;
        v.error = "a user with the role " + std::string(roleName(user->role)) +
                  " may not do this; it needs " + std::string(roleName(leastRoleFor(permission)));
    }
    return v;
}

bool Access::stillValid(const Credentials& credentials, std::int64_t now) const {
    if (open()) return !network_;
    if (!credentials.token.empty()) return users_.findByToken(digest(credentials.token)) != nullptr;
    const Sessions::Session* s = sessions_.peek(credentials.session, now);
    return s && users_.find(s->user);
}

Access::Attempt Access::beginLogin(std::string_view user, std::string_view address,
                                   std::int64_t now) {
    if (open()) return {409, "there are no users to log in as", 0, {}};
    const std::int64_t wait = std::max(accounts_.waitMs(accountKey(user), now),
                                       addresses_.waitMs(addressKey(address), now));
    if (wait > 0) return {429, waitText(wait), wait, {}};
    if (verifying_ >= options_.mostVerifying)
        return {503, "too many logins at once: try again in a moment", 1000, {}};
    ++verifying_;
    const User* u = users_.find(user);
    return {200, {}, 0, u ? u->passwordHash : decoy_};
}

Access::Login Access::finishLogin(std::string_view user, std::string_view address,
                                  const std::string& hash, bool passwordGood, std::int64_t now) {
    if (verifying_ > 0) --verifying_;
    const User* u = users_.find(user);
    if (!u || !passwordGood || u->passwordHash != hash) {
        accounts_.failed(accountKey(user), now);
        addresses_.failed(addressKey(address), now);
        return {401, "wrong name or password", {}, Role::Viewer};
    }
    accounts_.succeeded(accountKey(user));
    return {200, {}, sessions_.open(u->name, now), u->role};
}

} // namespace zorva::access

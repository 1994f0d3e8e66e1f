/*
 * Implements the request gate and the login queue. check and stillValid judge a request by its API
 * token's digest or its session. A login goes through queueLogin, then nextCheck, then
 * finishLogin, and moves from waiting_ to checking_ on the way. Only its result updates the
 * throttles and opens a session.
 */
#include "access/Access.h"

#include <algorithm>

namespace zorva::access {

namespace {

// Account keys only for names that could be users, so that a flood of long
// made-up names costs no more memory than short ones.
std::string accountKey(std::string_view user) {
    // Every name that fails isUserName shares the key "?", so such names are throttled together.
    return isUserName(user) ? std::string(user) : std::string("?");
}

std::string addressKey(std::string_view address) {
    // Two addresses that share their first 64 characters share one throttle entry.
    return std::string(address.substr(0, 64));
}

std::string waitText(std::int64_t ms) {
    // Rounds up to whole seconds: 1 ms and 1000 ms give 1 s, 1001 ms gives 2 s.
    return "too many failed logins: try again in " + std::to_string((ms + 999) / 1000) + " s";
}

} // namespace

Access::Access(Users users) : Access(std::move(users), Options{}) {}

Access::Access(Users users, Options options)
    : users_(std::move(users)), options_(options), decoy_(decoyHash(options.cost)),
      sessions_(options.sessions), accounts_(options.accounts), addresses_(options.addresses) {}

void Access::setUsers(Users users) {
    // Users are matched by name, and a removed user or a changed hash ends that user's sessions; a
    // role change alone keeps them, since check reads the role afresh.
    for (const User& old : users_.all()) {
        const User* now = users.find(old.name);
        if (!now || now->passwordHash != old.passwordHash) sessions_.closeUser(old.name);
    }
    users_ = std::move(users);
}

Verdict Access::check(const Credentials& credentials, Permission permission, bool changesState,
                      std::int64_t now) {
    // Without users, requests pass with no caller, unless the service is on the network, where
    // every request gets 503.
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
        // A session whose user is gone is closed, so later requests with it fail at once.
        if (!user) {
            sessions_.close(credentials.session);
            return {401, "the session has ended: log in again", {}, 0};
        }
        // A session that is found but lacks its CSRF token gets 403 only for requests that change
        // state.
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

std::int64_t Access::waitFor(const Try& t, std::int64_t now) const {
    // The longer wait wins, so either a throttled account or a throttled address holds the try
    // back.
    return std::max(accounts_.waitMs(accountKey(t.user), now),
                    addresses_.waitMs(addressKey(t.address), now));
}

Access::Queued Access::queueLogin(std::string_view user, std::string_view address,
                                  std::int64_t now) {
    if (open()) return {409, "there are no users to log in as", 0, 0};
    // Keeping one character past MaxUserName bounds the copy while an overlong name still reads as
    // too long.
    Try t{0, std::string(user.substr(0, MaxUserName + 1)), addressKey(address), {}};
    if (const std::int64_t wait = waitFor(t, now); wait > 0) return {429, waitText(wait), wait, 0};
    if (waiting_.size() >= options_.mostWaiting)
        return {503, "too many logins at once: try again in a moment", 1000, 0};
    // tickets_ is incremented first, so no queued try gets ticket 0.
    t.ticket = ++tickets_;
    waiting_.push_back(t);
    return {200, {}, 0, t.ticket};
}

std::optional<Access::Check> Access::nextCheck(std::int64_t now) {
    if (static_cast<int>(checking_.size()) >= options_.mostChecks) return std::nullopt;
    const auto busy = [&](const Try& t) {
        return std::any_of(checking_.begin(), checking_.end(),
                           [&](const Try& c) { return c.user == t.user; });
    };
    // Takes the oldest waiting try whose user has no check running; later tries of other users may
    // pass it.
    const auto next = std::find_if_not(waiting_.begin(), waiting_.end(), busy);
    if (next == waiting_.end()) return std::nullopt;
    Try t = *next;
    waiting_.erase(next);
    // Asked again because failures finished since queuing may have started a wait; such a try is
    // dropped with 429.
    if (const std::int64_t wait = waitFor(t, now); wait > 0)
        return Check{t.ticket, 429, waitText(wait), wait, {}};
    const User* u = users_.find(t.user);
    // Remembering the hash lets finishLogin notice a password change during the check.
    t.hash = u ? u->passwordHash : decoy_;
    checking_.push_back(t);
    return Check{t.ticket, 200, {}, 0, t.hash};
}

Access::Login Access::finishLogin(std::uint64_t ticket, bool passwordGood, std::int64_t now) {
    const auto it = std::find_if(checking_.begin(), checking_.end(),
                                 [&](const Try& t) { return t.ticket == ticket; });
    if (it == checking_.end()) return {401, "wrong name or password", {}, {}, Role::Viewer};
    const Try t = *it;
    checking_.erase(it);
    const User* u = users_.find(t.user);
    // A removed user or a changed hash counts as a failure, the same as a wrong password.
    if (!u || !passwordGood || u->passwordHash != t.hash) {
        accounts_.failed(accountKey(t.user), now);
        addresses_.failed(t.address, now);
        return {401, "wrong name or password", {}, {}, Role::Viewer};
    }
    // Only the account throttle hears of the success; the address throttle does not.
    accounts_.succeeded(accountKey(t.user));
    return {200, {}, sessions_.open(u->name, now), u->name, u->role};
}

} // namespace zorva::access

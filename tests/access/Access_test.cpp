// The gate every request passes, in virtual time: who may do what, sessions
// with their CSRF tokens, API tokens, logins slowed down per account and per
// address, and changes of the users while sessions run.

#include <gtest/gtest.h>

#include "access/Access.h"

namespace zorva::access {
namespace {

// One second in the milliseconds Access takes as its time, so 8 * 3600 * S is eight hours.
constexpr std::int64_t S = 1000;

// One account per role; its name is its login and, through passwordOf, gives its password.
struct Person {
    const char* name;
    Role role;
};
// Listed from the least role up. The first test compares p.role >= row.least, so it relies on Role
// ordering Viewer, Operator, Engineer, Admin.
constexpr Person People[] = {{"vera", Role::Viewer},
                             {"oscar", Role::Operator},
                             {"erik", Role::Engineer},
                             {"adela", Role::Admin}};

// The right password of each account is made from its name: "adela" gives "pw-adela-1", so
// "pw-adela-2" below is a wrong one.
std::string passwordOf(std::string_view name) {
    return "pw-" + std::string(name) + "-1";
}

// A fresh set of the four accounts, hashed at LeastCost so that each login's password check is
// fast.
Users staff() {
    Users users;
    for (const Person& p : People)
        users.add({p.name, p.role, hashPassword(passwordOf(p.name), LeastCost), ""});
    return users;
}

// Options with the hash cost at LeastCost, the same as the accounts' hashes, so the decoy hash
// checked for an unknown name is of that cost too.
Access::Options cheap() {
    Access::Options o;
    o.cost = LeastCost;
    return o;
}

// A login as the gate makes it, alone: queued, its password checked, finished.
Access::Login login(Access& access, std::string_view user, std::string_view password,
                    std::int64_t now, std::string_view address = "192.0.2.7") {
    // A refusal at the queue ends the login before any password is checked, with an empty session:
    // 409 without users, 503 when too many wait, 429 while held back.
    const Access::Queued queued = access.queueLogin(user, address, now);
    if (queued.status != 200) return {queued.status, queued.error, {}, {}, Role::Viewer};
    const auto check = access.nextCheck(now);
    EXPECT_TRUE(check && check->ticket == queued.ticket);
    // The turn can itself be a refusal, when the account began to wait while this login was
    // queued.
    if (check->status != 200) return {check->status, check->error, {}, {}, Role::Viewer};
    // The password is verified here, on the test's thread, against the hash the check handed out;
    // finishLogin only takes the outcome.
    return access.finishLogin(check->ticket, verifyPassword(check->hash, password), now);
}

// Each person logs in and is checked against every row, with the session's own CSRF token and
// changes set. The answer is 200 when the role is at least the row's and 403 otherwise, and the
// caller is named either way.
TEST(Access, EachRoleMayDoWhatItsRoleAndTheRolesBelowMay) {
    const struct {
        Permission permission;
        Role least;
    } table[] = {
        {Permission::Read, Role::Viewer},           {Permission::Backup, Role::Operator},
        {Permission::SendReleased, Role::Operator}, {Permission::SendAny, Role::Engineer},
        {Permission::Release, Role::Engineer},      {Permission::ManageUsers, Role::Admin},
    };
    Access access(staff(), cheap());
    for (const Person& p : People) {
        const auto session = login(access, p.name, passwordOf(p.name), 0).session;
        for (const auto& row : table) {
            const Verdict v = access.check({session.id, session.csrf, {}}, row.permission, true, 1);
            EXPECT_EQ(v.status, p.role >= row.least ? 200 : 403)
                << p.name << " " << static_cast<int>(row.permission) << ": " << v.error;
            ASSERT_TRUE(v.caller.has_value());
            EXPECT_EQ(v.caller->user, p.name);
            EXPECT_EQ(v.caller->role, p.role);
        }
    }
    // With changes false no CSRF token is asked for, so the refusal comes from the role, and the
    // error names both roles.
    const Verdict v =
        access.check({login(access, "oscar", passwordOf("oscar"), 0).session.id, {}, {}},
                     Permission::Release, false, 1);
    EXPECT_EQ(v.error, "a user with the role operator may not do this; it needs engineer");
}

// Only the session's own token, byte for byte, lets a change through. A shortened or lengthened
// token, another session's token or the session id itself all give 403 with the same error.
TEST(Access, ASessionMustBringItsOwnCsrfTokenToChangeAnything) {
    Access access(staff(), cheap());
    const auto a = login(access, "adela", passwordOf("adela"), 0);
    const auto e = login(access, "erik", passwordOf("erik"), 0);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.role, Role::Admin);
    const struct {
        std::string csrf;
        bool changes;
        int status;
    } table[] = {
        {a.session.csrf, true, 200},
        {"", false, 200}, // reading needs none
        {"", true, 403},
        {e.session.csrf, true, 403}, // another session's
        {a.session.csrf.substr(1), true, 403},
        {a.session.csrf + "x", true, 403},
        {a.session.id, true, 403},
    };
    for (const auto& row : table) {
        const Verdict v =
            access.check({a.session.id, row.csrf, {}}, Permission::Backup, row.changes, 1);
        EXPECT_EQ(v.status, row.status) << row.csrf;
        if (row.status == 403) {
            EXPECT_EQ(v.error, "the request lacks the session's CSRF token");
        }
    }
}

// None of these names a live session or token: no credentials, an unknown id, the CSRF token used
// as the id, or an unknown API token.
TEST(Access, WithoutAValidSessionOrTokenTheAnswerIs401) {
    Access access(staff(), cheap());
    const auto a = login(access, "adela", passwordOf("adela"), 0);
    for (const Credentials c :
         {Credentials{}, Credentials{"made-up", {}, {}},
          Credentials{a.session.csrf, a.session.csrf, {}}, Credentials{{}, {}, "made-up-token"}}) {
        const Verdict v = access.check(c, Permission::Read, false, 1);
        EXPECT_EQ(v.status, 401);
        EXPECT_FALSE(v.caller.has_value());
    }
    access.logout(a.session.id);
    EXPECT_EQ(access.check({a.session.id, a.session.csrf, {}}, Permission::Read, false, 2).status,
              401);
    // A session expires: 8 hours unused.
    const auto b = login(access, "adela", passwordOf("adela"), 0);
    // Made at 0 and unused since, the session is refused exactly at the eight-hour mark, not only
    // after it.
    EXPECT_EQ(access.check({b.session.id, {}, {}}, Permission::Read, false, 8 * 3600 * S).status,
              401);
}

// The users hold only the token's digest. The token itself is what a caller brings, and it needs
// no CSRF token even for a change.
TEST(Access, AnApiTokenActsAsItsUserWithoutACsrfToken) {
    Users users = staff();
    const std::string token = randomToken();
    users.setTokenDigest("oscar", digest(token));
    Access access(std::move(users), cheap());
    Verdict v = access.check({{}, {}, token}, Permission::Backup, true, 0);
    EXPECT_EQ(v.status, 200);
    EXPECT_EQ(v.caller->user, "oscar");
    EXPECT_FALSE(v.caller->bySession);
    EXPECT_EQ(access.check({{}, {}, token}, Permission::Release, true, 0).status, 403);
    EXPECT_EQ(access.check({{}, {}, token.substr(1)}, Permission::Read, false, 0).status, 401);
    EXPECT_EQ(access.check({{}, {}, digest(token)}, Permission::Read, false, 0).status, 401)
        << "the stored digest is no token";
}

// With no users the gate is open: any permission passes with no caller named. Logging in is
// refused with 409 since no account exists.
TEST(Access, WithoutUsersEverythingIsLetThroughOnLoopbackAloneAndNobodyLogsIn) {
    Access access(Users{}, cheap());
    EXPECT_TRUE(access.open());
    const Verdict v = access.check({}, Permission::ManageUsers, true, 0);
    EXPECT_EQ(v.status, 200);
    EXPECT_FALSE(v.caller.has_value());
    EXPECT_TRUE(access.stillValid({}, 0));
    EXPECT_EQ(access.queueLogin("adela", "127.0.0.1", 0).status, 409);
    // The last user gone while the service listens on the network: nothing.
    access.setNetwork(true);
    // Once the service listens beyond loopback, the open gate shuts: requests get 503 and open
    // sockets are no longer valid.
    EXPECT_EQ(access.check({}, Permission::Read, false, 0).status, 503);
    EXPECT_FALSE(access.stillValid({}, 0));
}

// stillValid checks a session or token as check does, but it does not count as a use, and it
// follows changes to the users.
TEST(Access, AnOpenWebSocketsCredentialsAreCheckedAgainWithoutUsingTheSession) {
    Users users = staff();
    const std::string token = randomToken();
    users.setTokenDigest("vera", digest(token));
    Access access(std::move(users), cheap());
    const auto s = login(access, "oscar", passwordOf("oscar"), 0).session;
    // Seven hours in, the session still holds.
    EXPECT_TRUE(access.stillValid({s.id, {}, {}}, 7 * 3600 * S));
    // Checking did not keep it alive: 8 hours after its last use it is over.
    EXPECT_FALSE(access.stillValid({s.id, {}, {}}, 8 * 3600 * S));
    EXPECT_TRUE(access.stillValid({{}, {}, token}, 0));
    EXPECT_FALSE(access.stillValid({{}, {}, "made-up"}, 0));
    const auto o = login(access, "oscar", passwordOf("oscar"), 0).session;
    // Removing the two users ends both oscar's later session and vera's token at the next check.
    Users fewer = access.users();
    fewer.remove("oscar");
    fewer.remove("vera");
    access.setUsers(std::move(fewer));
    EXPECT_FALSE(access.stillValid({o.id, {}, {}}, 1));
    EXPECT_FALSE(access.stillValid({{}, {}, token}, 1));
}

// An unknown name is queued like a known one, and its check carries a decoy hash of the same cost
// as a real account's.
TEST(Access, AWrongPasswordOrAnUnknownNameFailAlikeAgainstARealHash) {
    Access access(staff(), cheap());
    EXPECT_EQ(access.queueLogin("nobody", "192.0.2.7", 0).status, 200);
    const auto unknown = access.nextCheck(0);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(hashHasCost(unknown->hash, LeastCost)) << "a decoy of the same cost";
    const auto result = access.finishLogin(unknown->ticket, true, 0);
    EXPECT_EQ(result.status, 401) << "no name passes, whatever the check said";
    EXPECT_EQ(access.finishLogin(12345, true, 0).status, 401) << "nor a ticket never handed out";
    // Each row fails the same way: a wrong password, an empty password, an unknown name given
    // another account's password, an empty name, or a 5000-character name.
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"adela", "pw-adela-2"},
                                                          {"adela", ""},
                                                          {"nobody", "pw-adela-1"},
                                                          {"", ""},
                                                          {std::string(5000, 'a'), "x"}}) {
        const auto l = login(access, user, password, 1);
        EXPECT_EQ(l.status, 401);
        EXPECT_EQ(l.error, "wrong name or password");
        EXPECT_TRUE(l.session.id.empty());
    }
}

TEST(Access, FailedLoginsAreSlowedDownPerAccountAndPerAddress) {
    Access access(staff(), cheap());
    std::int64_t now = 0;
    // Five wrong passwords for adela from one address are free; the sixth
    // failure makes the account wait a second, from any address, even with
    // the right password.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login(access, "adela", "wrong", now).status, 401);
    // The sixth failure still answers 401. It is the next try that is held, even though it comes
    // from another address with the right password.
    EXPECT_EQ(login(access, "adela", "wrong", now).status, 401);
    auto held = login(access, "adela", passwordOf("adela"), now, "198.51.100.1");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.error, "too many failed logins: try again in 1 s");
    // retryAfterMs gives the wait in milliseconds: 1000 after six failures.
    EXPECT_EQ(access.queueLogin("adela", "198.51.100.1", now).retryAfterMs, 1 * S);
    EXPECT_EQ(login(access, "erik", passwordOf("erik"), now, "198.51.100.1").status, 200)
        << "other accounts from other addresses are not held back";
    // A second later the hold is over. The success clears adela's count, so the next failure is
    // free again.
    now += 1 * S;
    EXPECT_EQ(login(access, "adela", passwordOf("adela"), now).status, 200);
    EXPECT_EQ(login(access, "adela", "wrong", now).status, 401) << "the success started afresh";

    // One address trying many names, none of them more than five times, is
    // held back after 20 free failures.
    const std::string names[] = {"vera", "oscar", "erik", "x1", "x2"};
    // i % 5 spreads 21 failures over five names. vera gets five (i = 0, 5, 10, 15, 20) and the
    // others four each, so no account reaches its own hold, only the address does.
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(login(access, names[i % 5], "wrong", now, "203.0.113.9").status, 401) << i;
    EXPECT_EQ(login(access, "vera", passwordOf("vera"), now, "203.0.113.9").status, 429);
    // The hold is per address: the same account from a neighbouring address is let in.
    EXPECT_EQ(login(access, "vera", passwordOf("vera"), now, "203.0.113.10").status, 200);
}

// With mostWaiting 5, the sixth queued login is refused with 503. Tickets come out of nextCheck in
// queue order, skipping any account whose earlier check still runs.
TEST(Access, LoginsWaitTheirTurnFirstComeFirstServedOneAtATimeForEachAccount) {
    Access::Options o = cheap();
    o.mostWaiting = 5;
    Access access(staff(), o);
    std::vector<std::uint64_t> tickets;
    for (const char* user : {"vera", "vera", "oscar", "erik", "adela"})
        tickets.push_back(access.queueLogin(user, "192.0.2.7", 0).ticket);
    EXPECT_EQ(access.queueLogin("x", "192.0.2.7", 0).status, 503) << "five wait already";
    // Two checks at once; vera's second waits for her first, oscar goes ahead.
    EXPECT_EQ(access.nextCheck(0)->ticket, tickets[0]);
    EXPECT_EQ(access.nextCheck(0)->ticket, tickets[2]);
    EXPECT_FALSE(access.nextCheck(0).has_value());
    // Finishing oscar's check frees a slot, so erik's turn comes ahead of vera's second.
    access.finishLogin(tickets[2], false, 0);
    EXPECT_EQ(access.nextCheck(0)->ticket, tickets[3]) << "vera's first still runs";
    access.finishLogin(tickets[0], false, 0);
    EXPECT_EQ(access.nextCheck(0)->ticket, tickets[1]);
    access.finishLogin(tickets[3], true, 0);
    EXPECT_EQ(access.nextCheck(0)->ticket, tickets[4]);
    EXPECT_FALSE(access.nextCheck(0).has_value());
}

// Five failures leave vera one short of a hold. The first of three queued tries fails and becomes
// the sixth.
TEST(Access, AWaitingLoginOfAnAccountThatMustNowWaitIsRefusedWhenItsTurnComes) {
    Access access(staff(), cheap());
    for (int i = 0; i < 5; ++i)
        login(access, "vera", "wrong", 0);
    // Three tries at once: the first is checked and fails; the others, queued
    // before that failure, are held back as if they came after it.
    const auto a = access.queueLogin("vera", "192.0.2.7", 0).ticket;
    const auto b = access.queueLogin("vera", "192.0.2.7", 0).ticket;
    access.queueLogin("vera", "192.0.2.7", 0);
    EXPECT_EQ(access.nextCheck(0)->ticket, a);
    EXPECT_EQ(access.finishLogin(a, false, 0).status, 401);
    // The remaining two come out of nextCheck already refused with 429 and the one-second wait, so
    // no password check is handed out for them.
    const auto held = access.nextCheck(0);
    EXPECT_EQ(held->ticket, b);
    EXPECT_EQ(held->status, 429);
    EXPECT_EQ(held->retryAfterMs, 1 * S);
    EXPECT_EQ(access.nextCheck(0)->status, 429);
    EXPECT_FALSE(access.nextCheck(0).has_value());
}

TEST(Access, ChangedUsersTakeEffectAtTheNextRequest) {
    Access access(staff(), cheap());
    const auto a = login(access, "adela", passwordOf("adela"), 0).session;
    const auto o = login(access, "oscar", passwordOf("oscar"), 0).session;
    const auto v = login(access, "vera", passwordOf("vera"), 0).session;
    // A check for erik is taken against his old hash before the users change.
    access.queueLogin("erik", "x", 0);
    const auto pending = access.nextCheck(0);

    Users changed = access.users();
    changed.setRole("oscar", Role::Engineer);
    changed.remove("vera");
    changed.setPasswordHash("adela", hashPassword("new password", LeastCost));
    changed.setPasswordHash("erik", hashPassword("new password", LeastCost));
    // setUsers swaps in the changed users, and each change shows at the very next check at time 1.
    access.setUsers(std::move(changed));

    // oscar's existing session now carries engineer, so release passes.
    EXPECT_EQ(access.check({o.id, o.csrf, {}}, Permission::Release, true, 1).status, 200);
    EXPECT_EQ(access.check({v.id, {}, {}}, Permission::Read, false, 1).status, 401);
    EXPECT_EQ(access.check({a.id, {}, {}}, Permission::Read, false, 1).status, 401)
        << "a new password ends the sessions of the old one";
    // A login checked against the old password while it changed fails.
    EXPECT_EQ(access.finishLogin(pending->ticket, true, 1).status, 401);
    EXPECT_EQ(login(access, "adela", "new password", 1).status, 200);
}

} // namespace
} // namespace zorva::access

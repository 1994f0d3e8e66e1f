// Sessions and the slowing down of failed logins, in virtual time: what
// expires when, and that memory stays bounded whatever callers do.

#include <gtest/gtest.h>

#include <set>

#include "access/Secrets.h"
#include "access/Sessions.h"
#include "access/Throttle.h"

namespace zorva::access {
namespace {

// S and H are one second and one hour in the millisecond counts that Sessions and Throttle take as
// the time, so H is 3 600 000.
constexpr std::int64_t S = 1000;
constexpr std::int64_t H = 3600 * S;

// Fifty opens give 100 tokens, and the set keeps all of them, so each id and each CSRF token is
// fresh. A lookup finds a session only by its id, never by its CSRF token, the id's digest or an
// empty string.
TEST(Sessions, AnIdIsRandomAndIsNotKeptAsItself) {
    Sessions sessions;
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const auto opened = sessions.open("alice", 0);
        // Forty-three characters is the unpadded URL-safe base64 length of 32 bytes, the same
        // length the tokens test checks.
        EXPECT_EQ(opened.id.size(), 43u);
        EXPECT_NE(opened.id, opened.csrf);
        ids.insert(opened.id);
        ids.insert(opened.csrf);
        const auto* s = sessions.find(opened.id, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->user, "alice");
        EXPECT_EQ(s->csrf, opened.csrf);
        EXPECT_EQ(sessions.find(opened.csrf, 0), nullptr) << "the CSRF token is no session id";
        EXPECT_EQ(sessions.find(digest(opened.id), 0), nullptr) << "the key is not an id";
    }
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(sessions.find("", 0), nullptr);
}

TEST(Sessions, EndWhenUnusedTooLongOrTooOldAndAtLogout) {
    // Going by what the test checks, the three settings are 8 hours of idle time, 24 hours of
    // lifetime and at most 100 sessions.
    Sessions sessions({8 * H, 24 * H, 100});
    const auto a = sessions.open("alice", 0);
    // Used every 7 hours it lives on, to its lifetime and no longer.
    for (std::int64_t t = 7 * H; t < 24 * H; t += 7 * H)
        EXPECT_NE(sessions.find(a.id, t), nullptr) << t;
    // The loop used the session at 7, 14 and 21 hours, each time within 8 hours of the last use.
    // At 24 hours the lifetime ends it, though it was last used only 3 hours earlier.
    EXPECT_EQ(sessions.find(a.id, 24 * H), nullptr);
    // The lookup that found the session expired also removed it.
    EXPECT_EQ(sessions.size(), 0u) << "an expired session is forgotten";

    const auto b = sessions.open("bob", 0);
    EXPECT_NE(sessions.find(b.id, 8 * H - 1), nullptr);
    // The find at 8 h − 1 counts as a use, so at 16 h − 1 the session has been unused for exactly
    // 8 hours, and that already ends it.
    EXPECT_EQ(sessions.find(b.id, 16 * H - 1), nullptr) << "8 h unused";

    const auto c = sessions.open("carol", 0);
    sessions.close(c.id);
    EXPECT_EQ(sessions.find(c.id, 1), nullptr);
}

// Passing an id to closeUser keeps that one session of the user and ends the rest. With no id it
// ends them all, and other users' sessions stay untouched.
TEST(Sessions, AUsersSessionsEndTogetherButTheOneKept) {
    Sessions sessions;
    const auto a1 = sessions.open("alice", 0);
    const auto a2 = sessions.open("alice", 0);
    const auto b = sessions.open("bob", 0);
    sessions.closeUser("alice", a2.id);
    EXPECT_EQ(sessions.find(a1.id, 1), nullptr);
    EXPECT_NE(sessions.find(a2.id, 1), nullptr);
    sessions.closeUser("alice");
    EXPECT_EQ(sessions.find(a2.id, 1), nullptr);
    EXPECT_NE(sessions.find(b.id, 1), nullptr);
}

TEST(Sessions, PastTheMostTheExpiredGoFirstThenTheOneUnusedLongest) {
    // The limit is three sessions. At 4 h the last uses are old 3 h, used 2 h and mid 1 h, and
    // none has expired, so opening d evicts mid, the one unused longest.
    Sessions sessions({8 * H, 24 * H, 3});
    const auto old = sessions.open("a", 0);
    const auto mid = sessions.open("b", 1 * H);
    const auto used = sessions.open("c", 2 * H);
    sessions.find(old.id, 3 * H); // now the one unused longest is mid
    const auto d = sessions.open("d", 4 * H);
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions.find(mid.id, 4 * H), nullptr);
    EXPECT_NE(sessions.find(old.id, 4 * H), nullptr);
    EXPECT_NE(sessions.find(used.id, 4 * H), nullptr);
    EXPECT_NE(sessions.find(d.id, 4 * H), nullptr);
    // Ten thousand logins later there are still three.
    for (int i = 0; i < 10000; ++i)
        sessions.open("flood", 5 * H);
    // At 5 h nothing is 8 hours idle, so each of the 10 000 opens evicts one session and the count
    // stays at three.
    EXPECT_EQ(sessions.size(), 3u);
}

// Going by the expected waits, the settings are three free failures, a first wait of 1 s, a
// longest wait of 8 s, an hour of quiet that forgets a key, and at most 100 keys. Failures four to
// seven wait 1, 2, 4 and 8 s, and the wait stays 8 s after that.
TEST(Throttle, AFewFailuresAreFreeThenEachDoublesTheWaitUpToTheLongest) {
    Throttle t({3, 1 * S, 8 * S, 3600 * S, 100});
    std::int64_t now = 0;
    const std::int64_t expected[] = {0, 0, 0, 1 * S, 2 * S, 4 * S, 8 * S, 8 * S, 8 * S};
    for (const std::int64_t wait : expected) {
        EXPECT_EQ(t.waitMs("alice", now), 0) << "it may try: its wait is over";
        t.failed("alice", now);
        EXPECT_EQ(t.waitMs("alice", now), wait) << "at " << now;
        // waitMs counts down from the last failure. Halfway through an 8 s wait, 4 s are left.
        EXPECT_EQ(t.waitMs("alice", now + wait / 2), wait - wait / 2);
        now += wait;
    }
    EXPECT_EQ(t.waitMs("bob", now), 0) << "keys are apart";
    t.succeeded("alice");
    EXPECT_EQ(t.waitMs("alice", now), 0);
    // After a success the key is forgotten, and asking about bob's wait stored no entry for him,
    // so none is left.
    EXPECT_EQ(t.size(), 0u);
}

TEST(Throttle, AKeyQuietLongEnoughStartsAfresh) {
    // With one free failure, five failures at time 0 count as 1, 2, 4 and 8 s after the free one,
    // so the wait is 8 s. After 3600 s of quiet the key starts again from its first failure, which
    // is free.
    Throttle t({1, 1 * S, 60 * S, 3600 * S, 100});
    for (int i = 0; i < 5; ++i)
        t.failed("k", 0);
    EXPECT_EQ(t.waitMs("k", 0), 8 * S);
    EXPECT_EQ(t.waitMs("k", 3600 * S), 0);
    t.failed("k", 3600 * S);
    EXPECT_EQ(t.waitMs("k", 3600 * S), 0) << "counted from one again, which is free";
}

TEST(Throttle, MemoryIsBoundedAndAKeyFailingAllAlongIsNeverForgotten) {
    // There are no free failures and at most 64 keys. The victim fails every 50 ms, 2000 times,
    // among 100 000 keys that each fail once. Its last failure is at 99 950 with the wait at its
    // 60 s cap, so 59 950 ms are left at 100 000.
    Throttle t({0, 1 * S, 60 * S, 3600 * S, 64});
    for (int i = 0; i < 100000; ++i) {
        t.failed("made-up-" + std::to_string(i), i);
        if (i % 50 == 0) t.failed("victim", i);
    }
    EXPECT_LE(t.size(), 64u);
    // Its 2000 failures still count: the longest wait from the last one.
    EXPECT_EQ(t.waitMs("victim", 100000), 99950 + 60 * S - 100000);
}

} // namespace
} // namespace zorva::access

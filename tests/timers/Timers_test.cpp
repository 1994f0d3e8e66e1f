/*
 * Checks the Timers table of named periodic timers against a VirtualClock. It covers each timer's
 * starting interval and on/off state, where nextTickNs puts the next tick, and the order in which
 * attached timers fire as virtual time moves on. Log sets the clock's fire callback to record
 * "name@ms" strings, and the tests compare these with expected sequences. Timers do nothing until
 * attach hands them the clock. After that, setEnabled, restart and handlers that advance the clock
 * themselves are checked for how they move or keep each timer's rhythm.
 */
#include "timers/Timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VirtualClock.h"

namespace zorva {
namespace {

using test::VirtualClock;

// A clock, a Timers and a record of every fire. The callback is set in the constructor, but the
// clock has nothing to fire until timers.attach is given it.
struct Log {
    VirtualClock clock;
    Timers timers;
    std::vector<std::string> fired; // "name@ms"

    Log() {
        clock.fire = [this](TimerId id) {
            // The time is read when the callback runs, so a fire at 100 ms of tmrPrijem is
            // recorded as "tmrPrijem@100".
            fired.push_back(std::string(timerName(id)) + "@" + std::to_string(clock.now()));
        };
    }
    std::vector<std::string> only(TimerId id) const {
        std::vector<std::string> out;
        const std::string name(timerName(id));
        for (const auto& f : fired) {
            // rfind from position 0 only matches a prefix. The "@" keeps one timer's name from
            // matching a longer name that begins with it.
            if (f.rfind(name + "@", 0) == 0) out.push_back(f);
        }
        return out;
    }
};

TEST(Timers, StartWithTheirIntervalsAndStates) {
    Timers t;
    // Per timer: its interval in milliseconds and whether it is on as constructed.
    const std::tuple<TimerId, int, bool> table[] = {
        {TimerId::tmrPrijem, 100, true},      {TimerId::tmrMeziBajty, 200, true},
        {TimerId::tmrSmycka, 500, true},      {TimerId::tmrSend, 10, true},
        {TimerId::tmrPotvrzeni, 2000, false}, {TimerId::Timer2, 5000, true},
        {TimerId::Timer3, 200, false}};
    for (const auto& [id, interval, on] : table) {
        EXPECT_EQ(t.interval(id), interval) << timerName(id);
        EXPECT_EQ(t.enabled(id), on) << timerName(id);
    }
}

// Where a timer's next tick falls, in nanoseconds: always in the rhythm of
// its last start, strictly after now.
TEST(Timers, NextTickKeepsTheRhythmOfTheLastStart) {
    constexpr std::int64_t ms = 1'000'000;
    struct Case {
        const char* what;
        std::int64_t origin, interval, now, next;
    };
    // In every case next is origin plus the smallest whole number of intervals, at least one, that
    // lands strictly after now. For origin 900'000, interval 100 ms and now 101'200'000, one
    // interval gives 100'900'000, which is not after now, so two are needed: 200'900'000.
    const Case cases[] = {
        {"just started", 5 * ms, 100 * ms, 5 * ms, 105 * ms},
        {"woken mid-interval", 0, 100 * ms, 42 * ms, 100 * ms},
        {"woken 0.3 ms before a due tick keeps that tick", 900'000, 100 * ms, 100'600'000,
         100'900'000},
        {"woken 0.3 ms after a tick waits for the next", 900'000, 100 * ms, 101'200'000,
         200'900'000},
        {"handled late, the next tick is not pushed back", 0, 10 * ms, 10 * ms + 700'000, 20 * ms},
        {"asleep for many intervals", 3, 200 * ms, 10'000 * ms + 1, 10'000 * ms + 3},
        {"exactly on a tick: the one after it", 0, 500 * ms, 1000 * ms, 1500 * ms},
        {"a clock read before the start", 50 * ms, 100 * ms, 40 * ms, 150 * ms},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextTickNs(c.origin, c.interval, c.now), c.next) << c.what;
}

TEST(Timers, NothingRunsBeforeTheyAreAttached) {
    Log l;
    // Nothing has been handed the clock, so ten seconds of virtual time pass with no timer
    // scheduled on it.
    l.clock.advance(10'000);
    EXPECT_TRUE(l.fired.empty());
}

TEST(Timers, FireInTimeOrderAndEarlierStartedFirstOnTies) {
    Log l;
    l.timers.attach(&l.clock);
    // From attach at 0 to 200, tmrPrijem (interval 100) fires twice, tmrMeziBajty (200) once and
    // tmrSend (10) twenty times. tmrSmycka (500) and Timer2 (5000) are not yet due.
    l.clock.advance(200);
    // At 200 the inter-byte timer, due since the start, goes before the poll
    // that was rescheduled at 100.
    const std::vector<std::string> want200 = {"tmrPrijem@100", "tmrMeziBajty@200", "tmrPrijem@200"};
    auto slow = l.fired;
    // tmrSend's twenty fires are taken out so the order of the slower timers can be compared on
    // its own.
    std::erase_if(slow, [](const std::string& f) { return f.rfind("tmrSend@", 0) == 0; });
    EXPECT_EQ(slow, want200);
    EXPECT_EQ(l.only(TimerId::tmrSend).size(), 20u);
    EXPECT_EQ(l.only(TimerId::Timer2).size(), 0u);
    // 200 + 4800 reaches Timer2's first tick at 5000.
    l.clock.advance(4800);
    EXPECT_EQ(l.only(TimerId::Timer2), std::vector<std::string>{"Timer2@5000"});
}

TEST(Timers, SwitchingOnStartsTheIntervalAnewButOnAgainKeepsTheRhythm) {
    Log l;
    l.timers.attach(&l.clock);
    l.clock.advance(150);
    // Timer3 is off as constructed. Switched on at 150 with its 200 ms interval, it ticks at 350
    // and 550 before 650.
    l.timers.setEnabled(TimerId::Timer3, true); // off -> on at 150
    l.clock.advance(200);                       // 350
    l.timers.setEnabled(TimerId::Timer3, true); // already on: nothing changes
    l.clock.advance(300);                       // 650
    EXPECT_EQ(l.only(TimerId::Timer3), (std::vector<std::string>{"Timer3@350", "Timer3@550"}));

    // tmrMeziBajty's ticks lie on the 200 ms grid from attach, so 800 would be next. restart
    // counts the interval from 650 instead.
    l.timers.restart(TimerId::tmrMeziBajty); // at 650: next at 850, not 800
    l.clock.advance(250);
    EXPECT_EQ(l.only(TimerId::tmrMeziBajty).back(), "tmrMeziBajty@850");

    l.timers.setEnabled(TimerId::Timer3, false);
    const auto before = l.only(TimerId::Timer3).size();
    l.clock.advance(1000);
    // Once switched off, Timer3 adds no fire in the following second.
    EXPECT_EQ(l.only(TimerId::Timer3).size(), before);
}

TEST(Timers, HandlerSwitchingItsOwnTimerOffHasTheLastWord) {
    VirtualClock clock;
    Timers timers;
    int fires = 0;
    // Only tmrPotvrzeni's fires count. It is off as constructed and has a 2000 ms interval.
    clock.fire = [&](TimerId id) {
        if (id != TimerId::tmrPotvrzeni) return;
        ++fires;
        timers.setEnabled(TimerId::tmrPotvrzeni, false);
    };
    timers.attach(&clock);
    timers.setEnabled(TimerId::tmrPotvrzeni, true);
    // Switched on at 0, it first ticks at 2000. Because the handler switches it off during that
    // fire, no later tick comes in the ten seconds.
    clock.advance(10'000);
    EXPECT_EQ(fires, 1);
}

TEST(Timers, BusyHandlerIsNotReenteredWhileOthersRunAndTimeMovesOn) {
    // A handler that waits in a "modal box" for 1 s of virtual time.
    VirtualClock clock;
    Timers timers;
    bool busy = false;
    int runs = 0, refused = 0, polls = 0;
    std::int64_t closedAt = 0;
    clock.fire = [&](TimerId id) {
        if (id == TimerId::tmrPrijem) ++polls;
        if (id != TimerId::tmrSmycka) return;
        // The test expects the guard to be false while an earlier run of this handler is still on
        // the stack, and those calls only count a refusal.
        BusyGuard guard(busy);
        if (!guard) {
            ++refused;
            return;
        }
        if (++runs == 1) {
            // The nested advance moves time from 500 to 1500 inside the first run. Other timers
            // keep firing, and tmrSmycka's own ticks at 1000 and 1500 reach the refused branch.
            clock.advance(1000); // the box is open meanwhile
            closedAt = clock.now();
        }
    };
    timers.attach(&clock);
    clock.advance(1600);
    EXPECT_EQ(closedAt, 1500);
    EXPECT_EQ(refused, 2); // at 1000 and 1500, while the box was open
    EXPECT_EQ(runs, 1);    // the next turn, at 2000, is still to come
    // tmrPrijem ticks every 100 ms from 100 to 1600, including the ticks inside the nested
    // advance: 16 fires.
    EXPECT_EQ(polls, 16);  // the poll never stopped
    EXPECT_EQ(clock.now(), 1600);
}

} // namespace
} // namespace zorva

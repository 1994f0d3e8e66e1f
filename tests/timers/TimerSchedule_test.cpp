// Many machines' timers in one schedule: one wake-up for every tick due by
// then, each timer in its own rhythm, on a clock the test sets.

#include "timers/TimerSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zorva {
namespace {

constexpr std::int64_t Ms = 1'000'000;

struct Clock {
    std::int64_t now = 0;
    TimerSchedule schedule;
    int wakeUps = 0;
    explicit Clock(std::int64_t gridNs = 0) : schedule([this] { return now; }, gridNs) {}

    // Wakes as a driver would: at each earliest tick, plus lateNs, up to untilNs.
    void runUntil(std::int64_t untilNs, std::int64_t lateNs = 0) {
        while (const auto due = schedule.nextDueNs()) {
            if (*due > untilNs) break;
            now = *due + lateNs;
            ++wakeUps;
            schedule.wake(now);
        }
        now = std::max(now, untilNs);
    }
};

// A machine whose timers are all off but the ones a test switches on; it
// notes each tick as "timer@ms" with the moment the clock read.
struct Machine {
    std::unique_ptr<TimerSchedule::Machine> timers;
    std::vector<std::string> ticks;
    std::function<void(TimerId)> onTick;
    Machine(Clock& clock) : timers(clock.schedule.addMachine()) {
        timers->fire = [this, &clock](TimerId id) {
            ticks.push_back(std::string(timerName(id)) + "@" + std::to_string(clock.now / Ms));
            if (onTick) onTick(id);
        };
    }
    void on(TimerId id, int intervalMs) { timers->timerChanged(id, true, intervalMs); }
    void off(TimerId id) { timers->timerChanged(id, false, 0); }
};

TEST(TimerSchedule, TicksDueTogetherAcrossMachinesTakeOneWakeUp) {
    Clock clock;
    std::vector<std::unique_ptr<Machine>> machines;
    for (int i = 0; i < 50; ++i) {
        machines.push_back(std::make_unique<Machine>(clock));
        machines.back()->on(TimerId::tmrPrijem, 100);
        machines.back()->on(TimerId::tmrSmycka, 500);
        machines.back()->on(TimerId::Timer2, 5000);
    }
    clock.runUntil(10'000 * Ms);
    // 100 moments in 10 s, each with every machine's due ticks.
    EXPECT_EQ(clock.wakeUps, 100);
    for (const auto& m : machines)
        EXPECT_EQ(m->ticks.size(), 100u + 20u + 2u);
}

TEST(TimerSchedule, MachinesStartedApartStartOnTheGridAndShareWakeUps) {
    Clock clock(100 * Ms);
    Machine first(clock);
    first.on(TimerId::tmrPrijem, 100);
    clock.now = 37 * Ms;
    Machine second(clock);
    second.on(TimerId::tmrPrijem, 100);
    clock.now = 100 * Ms; // on the grid: starts now
    Machine third(clock);
    third.on(TimerId::tmrPrijem, 100);
    clock.runUntil(400 * Ms);
    EXPECT_EQ(first.ticks, (std::vector<std::string>{"tmrPrijem@100", "tmrPrijem@200",
                                                     "tmrPrijem@300", "tmrPrijem@400"}));
    // Started at 37 ms, its interval starts at 100 ms: late by 63 ms, never early.
    EXPECT_EQ(second.ticks,
              (std::vector<std::string>{"tmrPrijem@200", "tmrPrijem@300", "tmrPrijem@400"}));
    EXPECT_EQ(third.ticks, second.ticks);
    EXPECT_EQ(clock.wakeUps, 4);
}

TEST(TimerSchedule, WithoutAGridATimerStartsAtOnce) {
    Clock clock;
    clock.now = 37 * Ms;
    Machine m(clock);
    m.on(TimerId::tmrMeziBajty, 200);
    clock.runUntil(700 * Ms);
    EXPECT_EQ(m.ticks, (std::vector<std::string>{"tmrMeziBajty@237", "tmrMeziBajty@437",
                                                 "tmrMeziBajty@637"}));
}

TEST(TimerSchedule, ATimerSwitchedOnByALateHandlerStartsAtItsTicksMoment) {
    // Every wake-up comes 7 ms late (1000 machines' handlers before this
    // one): Timer3, switched on by the poll, still counts from the poll's
    // tick, so that its ticks fall together with the other machines' again.
    Clock clock;
    Machine m(clock);
    m.onTick = [&m](TimerId id) {
        if (id == TimerId::Timer2) m.on(TimerId::Timer3, 200);
    };
    m.on(TimerId::Timer2, 5000);
    clock.runUntil(5'500 * Ms, 7 * Ms);
    EXPECT_EQ(m.ticks, (std::vector<std::string>{"Timer2@5007", "Timer3@5207", "Timer3@5407"}));
    EXPECT_EQ(m.timers->dueNs(TimerId::Timer3), 5'600 * Ms);
}

TEST(TimerSchedule, AWakeUpLateByManyIntervalsSkipsTheTicksGoneAndKeepsTheRhythm) {
    Clock clock;
    Machine m(clock);
    m.on(TimerId::tmrSend, 10);
    clock.now = 47 * Ms;
    clock.schedule.wake(clock.now);
    EXPECT_EQ(m.ticks, (std::vector<std::string>{"tmrSend@47"}));
    EXPECT_EQ(m.timers->dueNs(TimerId::tmrSend), 50 * Ms);
}

TEST(TimerSchedule, AnIdleTimerSleepsAndWakesInItsRhythm) {
    Clock clock;
    Machine m(clock);
    m.on(TimerId::tmrMeziBajty, 200);
    m.timers->timerIdle(TimerId::tmrMeziBajty, true);
    EXPECT_FALSE(m.timers->scheduled(TimerId::tmrMeziBajty));
    EXPECT_FALSE(clock.schedule.nextDueNs());
    clock.now = 530 * Ms;
    m.timers->timerIdle(TimerId::tmrMeziBajty, false);
    clock.runUntil(1000 * Ms);
    EXPECT_EQ(m.ticks, (std::vector<std::string>{"tmrMeziBajty@600", "tmrMeziBajty@800",
                                                 "tmrMeziBajty@1000"}));
    // Switched off while asleep, it stays off when woken.
    m.timers->timerIdle(TimerId::tmrMeziBajty, true);
    m.off(TimerId::tmrMeziBajty);
    m.timers->timerIdle(TimerId::tmrMeziBajty, false);
    EXPECT_FALSE(m.timers->scheduled(TimerId::tmrMeziBajty));
}

TEST(TimerSchedule, TicksOfOneMomentFireInTheOrderTheyWereScheduled) {
    Clock clock;
    Machine a(clock);
    Machine b(clock);
    b.on(TimerId::tmrSmycka, 500);
    a.on(TimerId::tmrPrijem, 100);
    b.on(TimerId::tmrPrijem, 100);
    std::vector<std::string> order;
    for (Machine* m : {&a, &b})
        m->onTick = [&order, m, &a](TimerId id) {
            order.push_back(std::string(m == &a ? "a." : "b.") + std::string(timerName(id)));
        };
    clock.runUntil(500 * Ms);
    // At 500 ms: b's tick was scheduled at the start, the polls at 400 ms.
    const std::vector<std::string> last(order.end() - 3, order.end());
    EXPECT_EQ(last, (std::vector<std::string>{"b.tmrSmycka", "a.tmrPrijem", "b.tmrPrijem"}));
}

TEST(TimerSchedule, ATimerSwitchedOnByATickComesAfterTheOlderRhythmsOfItsMoment) {
    // The poll at 5 s switches the no-connection indicator on; at 5.2 s the
    // receive poll that takes the answer comes first and switches it off, as
    // where the indicator's interval starts a little after the tick.
    Clock clock;
    Machine m(clock);
    m.onTick = [&](TimerId id) {
        if (id == TimerId::Timer2) m.on(TimerId::Timer3, 200);
        if (id == TimerId::tmrPrijem && clock.now == 5'200 * Ms) m.off(TimerId::Timer3);
    };
    m.on(TimerId::Timer2, 5000);
    m.on(TimerId::tmrPrijem, 100);
    clock.runUntil(5'300 * Ms);
    EXPECT_EQ(std::count(m.ticks.begin(), m.ticks.end(), "Timer3@5200"), 0);
    EXPECT_FALSE(m.timers->scheduled(TimerId::Timer3));
}

TEST(TimerSchedule, AMachineGoneLeavesTheScheduleAlsoFromInsideAWakeUp) {
    Clock clock;
    Machine keeper(clock);
    keeper.on(TimerId::tmrPrijem, 100);
    auto leaving = std::make_unique<Machine>(clock);
    leaving->on(TimerId::tmrPrijem, 100);
    leaving->on(TimerId::tmrSmycka, 100);
    // The first of its ticks ends it; the other, due at the same moment, never fires.
    leaving->onTick = [&leaving](TimerId) { leaving.reset(); };
    clock.runUntil(300 * Ms);
    EXPECT_FALSE(leaving);
    EXPECT_EQ(keeper.ticks.size(), 3u);
}

TEST(TimerSchedule, ANestedWakeUpInsideAHandlerLeavesTheOuterTicksMoment) {
    // A modal box: the handler of the tick at 500 ms waits while time passes
    // and other ticks are taken; what it switches on after its box counts
    // from its own tick.
    Clock clock;
    Machine m(clock);
    bool boxed = false;
    m.onTick = [&](TimerId id) {
        if (id != TimerId::tmrSmycka || boxed) return;
        boxed = true;
        clock.runUntil(clock.now + 250 * Ms); // the box is open
        m.on(TimerId::tmrPotvrzeni, 2000);
    };
    m.on(TimerId::tmrPrijem, 100);
    m.on(TimerId::tmrSmycka, 500);
    clock.runUntil(600 * Ms);
    EXPECT_EQ(m.timers->dueNs(TimerId::tmrPotvrzeni), 2500 * Ms);
    EXPECT_EQ(m.ticks, (std::vector<std::string>{"tmrPrijem@100", "tmrPrijem@200", "tmrPrijem@300",
                                                 "tmrPrijem@400", "tmrSmycka@500", "tmrPrijem@500",
                                                 "tmrPrijem@600", "tmrPrijem@700"}));
}

} // namespace
} // namespace zorva

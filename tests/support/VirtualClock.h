#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "timers/Timers.h"

namespace zorva::test {

class VirtualClock;

// The seven timers of one machine on a VirtualClock.
class VirtualTimers : public TimerDriver {
  public:
    explicit VirtualTimers(VirtualClock& clock) : clock_(clock) {}

    std::function<void(TimerId)> fire;

    void timerChanged(TimerId id, bool enabled, int intervalMs) override;
    void timerIdle(TimerId id, bool isIdle) override {
        idle[static_cast<std::size_t>(id)] = isIdle;
    }
    // What the program last said of each timer's handler.
    std::array<bool, TimerCount> idle{};
    // How many times each timer has fired.
    std::array<int, TimerCount> fired{};

  private:
    friend class VirtualClock;
    struct Entry {
        bool enabled = false;
        int interval = 0;
        std::int64_t due = 0;
        std::int64_t origin = 0; // when its interval last started anew
        std::uint64_t order = 0;
    };
    std::array<Entry, TimerCount> timers_{};
    VirtualClock& clock_;
};

// Virtual time for the core: advance(ms) fires the due timers in time order.
// Timers due at the same moment fire in the order they were (re)started. A
// handler may call advance() itself (a modal box "open" while time passes);
// the clock then moves on from where it is, and never goes back. The clock's
// own timers are its first machine's; more machines may share the clock.
class VirtualClock : public VirtualTimers {
  public:
    VirtualClock() : VirtualTimers(*this) {}

    // The timers of one more machine on this clock.
    VirtualTimers& addMachine();

    // Told every time the clock moves, before any timer due then fires.
    std::function<void(std::int64_t now)> moved;

    // True: an idle timer sleeps, keeping its rhythm, as the real timers do,
    // so that tests run the timing the program runs. False: every timer fires
    // as it is set, to show that sleeping changes nothing that can be seen.
    bool obeyIdle = true;
    // True: of the timers due at the same moment, those whose interval
    // started earlier fire first, as TimerSchedule takes them (the service's
    // timers); false: in the order they were (re)started.
    bool olderRhythmFirst = false;
    // Calls fn once when the clock reaches atMs (at once if that has passed),
    // in time order with the timers: for fakes with timings of their own.
    void callAt(std::int64_t atMs, std::function<void()> fn);
    void advance(std::int64_t ms);
    // Runs until the predicate holds, at most maxMs; returns whether it held.
    bool advanceUntil(const std::function<bool()>& done, std::int64_t maxMs);
    std::int64_t now() const { return now_; }

  private:
    friend class VirtualTimers;
    // The earliest due timer at or before limit, or none.
    std::pair<VirtualTimers*, int> nextDue(std::int64_t limit);

    std::vector<std::unique_ptr<VirtualTimers>> others_;
    // Calls waiting for their time, by time and then order.
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> calls_;
    std::int64_t now_ = 0;
    std::uint64_t sequence_ = 0;
};

} // namespace zorva::test

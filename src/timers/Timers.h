#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorva {

// The seven timers that drive the program once start-up has finished.
enum class TimerId { tmrPrijem, tmrMeziBajty, tmrSmycka, tmrSend, tmrPotvrzeni, Timer2, Timer3 };
inline constexpr int TimerCount = 7;

std::string_view timerName(TimerId id);

// The timer's next tick strictly after now, in its rhythm: the ticks fall at
// origin + k * interval (k >= 1), origin being when its interval last started
// anew. A timer that slept, or whose tick was handled late, goes on in that
// rhythm instead of starting a new interval from the moment it was handled.
// Nanoseconds, so that a wake a fraction of a millisecond before a due tick
// still gets that tick.
std::int64_t nextTickNs(std::int64_t originNs, std::int64_t intervalNs, std::int64_t nowNs);

// Whoever makes time pass (QTimers in the program, a virtual clock in tests).
class TimerDriver {
  public:
    virtual ~TimerDriver() = default;
    // Called when a timer is switched on (its interval starts now) or off.
    virtual void timerChanged(TimerId id, bool enabled, int intervalMs) = 0;
    // Called when a timer's handler can do nothing in the program's present
    // state (idle), or can act again. A driver may let an idle timer sleep; it
    // then keeps the timer's rhythm, so that on waking the timer fires when it
    // would have fired had it never slept. The timer itself stays on or off as
    // the program set it.
    virtual void timerIdle(TimerId /*id*/, bool /*idle*/) {}
};

// The timers as plain data: interval and enabled flag. Switching a timer on
// starts its interval anew; switching on a timer that is already on changes
// nothing, so it keeps its rhythm.
class Timers {
  public:
    Timers();

    int interval(TimerId id) const { return slot(id).interval; }
    bool enabled(TimerId id) const { return slot(id).enabled; }
    void setEnabled(TimerId id, bool on);
    // Off and on again: the interval starts anew.
    void restart(TimerId id);
    // Whether the timer's handler can do nothing for now; the driver is told.
    void setIdle(TimerId id, bool idle);
    bool idle(TimerId id) const { return slot(id).idle; }

    // Hands the timers to a driver and starts those that are on.
    void attach(TimerDriver* driver);

  private:
    struct Slot {
        int interval;
        bool enabled;
        bool idle = false;
    };
    Slot& slot(TimerId id) { return slots_[static_cast<std::size_t>(id)]; }
    const Slot& slot(TimerId id) const { return slots_[static_cast<std::size_t>(id)]; }

    std::array<Slot, TimerCount> slots_;
    TimerDriver* driver_ = nullptr;
};

// Keeps a handler from running again while it waits inside a modal box; the
// other handlers go on meanwhile.
class BusyGuard {
  public:
    explicit BusyGuard(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
    ~BusyGuard() {
        if (entered_) busy_ = false;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    // False when the handler is already running further up the stack.
    explicit operator bool() const { return entered_; }

  private:
    bool& busy_;
    bool entered_;
};

} // namespace zorva

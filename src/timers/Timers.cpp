/*
 * Holds the seven timers' intervals and their on, off and idle flags, tells the attached driver
 * only of real changes, and computes a timer's next tick in its fixed rhythm.
 */
#include "timers/Timers.h"

namespace zorva {

std::string_view timerName(TimerId id) {
    static constexpr std::array<std::string_view, TimerCount> names{
        "tmrPrijem", "tmrMeziBajty", "tmrSmycka", "tmrSend", "tmrPotvrzeni", "Timer2", "Timer3"};
    return names[static_cast<std::size_t>(id)];
}

// Example: origin 1000, interval 300 and now 1700 give (700/300 + 1) * 300 = 900, so 1900. Now
// 1600 also gives 1900, because a tick at now is not after it. A non-positive interval returns
// now.
std::int64_t nextTickNs(std::int64_t originNs, std::int64_t intervalNs, std::int64_t nowNs) {
    if (intervalNs <= 0) return nowNs;
    if (nowNs < originNs) return originNs + intervalNs;
    return originNs + ((nowNs - originNs) / intervalNs + 1) * intervalNs;
}

Timers::Timers()
    : slots_{{{100, true},
              {200, true},
              {500, true},
              {10, true},
              {2000, false},
              {5000, true},
              {200, false}}} {}

void Timers::setEnabled(TimerId id, bool on) {
    Slot& s = slot(id);
    if (s.enabled == on) return;
    s.enabled = on;
    if (driver_) driver_->timerChanged(id, on, s.interval);
}

void Timers::restart(TimerId id) {
    setEnabled(id, false);
    setEnabled(id, true);
}

void Timers::setIdle(TimerId id, bool idle) {
    Slot& s = slot(id);
    if (s.idle == idle) return;
    s.idle = idle;
    if (driver_) driver_->timerIdle(id, idle);
}

void Timers::attach(TimerDriver* driver) {
    // A driver let go of stops every timer it was running.
    if (driver_ && driver_ != driver) {
        for (int i = 0; i < TimerCount; ++i) {
            const auto id = static_cast<TimerId>(i);
            driver_->timerChanged(id, false, slot(id).interval);
        }
    }
    driver_ = driver;
    if (!driver_) return;
    // Each timer's idle flag reaches the new driver before its on or off state.
    for (int i = 0; i < TimerCount; ++i) {
        const auto id = static_cast<TimerId>(i);
        driver_->timerIdle(id, slot(id).idle);
        driver_->timerChanged(id, slot(id).enabled, slot(id).interval);
    }
}

} // namespace zorva

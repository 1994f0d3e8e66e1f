#include "platform/QtTimerDriver.h"

#include <algorithm>

namespace zorva {

namespace {
constexpr std::int64_t NsPerMs = 1'000'000;
} // namespace

QtTimerDriver::QtTimerDriver(QObject* parent) : QObject(parent) {
    clock_.start();
    for (int i = 0; i < TimerCount; ++i) {
        auto* t = new QTimer(this);
        // Coarse timers may be 5 % late; the 10 ms send pump and the 200 ms
        // gaps between bytes need the interval as given.
        t->setTimerType(Qt::PreciseTimer);
        // One shot at a time, each set from the rhythm: a repeating QTimer
        // restarted after a sleep would count its rhythm from that restart.
        t->setSingleShot(true);
        const auto id = static_cast<TimerId>(i);
        connect(t, &QTimer::timeout, this, [this, id] {
            Slot& s = slot(id);
            // The next tick is set before this one is handled, so that a
            // handler that switches its own timer off or restarts it has the
            // last word. A shot is never taken for an earlier tick than the
            // one it was set for.
            schedule(s, std::max<std::int64_t>(nowNs(), s.dueNs));
            if (fire) fire(id);
        });
        slot(id).timer = t;
    }
}

void QtTimerDriver::schedule(Slot& s, std::int64_t afterNs) {
    if (!s.enabled || s.idle) {
        s.timer->stop();
        return;
    }
    s.dueNs = nextTickNs(s.originNs, s.intervalNs, afterNs);
    // Rounded up: a tick may come a fraction of a millisecond late, never early.
    const std::int64_t waitNs = std::max<std::int64_t>(0, s.dueNs - nowNs());
    s.timer->start(static_cast<int>((waitNs + NsPerMs - 1) / NsPerMs));
}

void QtTimerDriver::timerChanged(TimerId id, bool enabled, int intervalMs) {
    Slot& s = slot(id);
    s.enabled = enabled;
    s.intervalNs = std::int64_t{intervalMs} * NsPerMs;
    s.originNs = nowNs();
    schedule(s, s.originNs);
}

void QtTimerDriver::timerIdle(TimerId id, bool idle) {
    Slot& s = slot(id);
    if (s.idle == idle) return;
    s.idle = idle;
    // The ticks it slept through did nothing; the next one comes on time.
    schedule(s, nowNs());
}

} // namespace zorva

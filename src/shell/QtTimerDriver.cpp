#include "shell/QtTimerDriver.h"

namespace zorva {

QtTimerDriver::QtTimerDriver(QObject* parent) : QObject(parent) {
    clock_.start();
    for (int i = 0; i < TimerCount; ++i) {
        auto* t = new QTimer(this);
        // Coarse timers may be 5 % late; the 10 ms send pump and the 200 ms
        // gaps between bytes need the interval as given.
        t->setTimerType(Qt::PreciseTimer);
        const auto id = static_cast<TimerId>(i);
        connect(t, &QTimer::timeout, this, [this, id] {
            Slot& s = timers_[static_cast<std::size_t>(id)];
            if (s.realigning) {
                s.realigning = false;
                s.timer->start(s.interval);
            }
            if (fire) fire(id);
        });
        timers_[static_cast<std::size_t>(i)].timer = t;
    }
}

void QtTimerDriver::timerChanged(TimerId id, bool enabled, int intervalMs) {
    Slot& s = timers_[static_cast<std::size_t>(id)];
    s.enabled = enabled;
    s.interval = intervalMs;
    s.startedAt = clock_.elapsed();
    s.realigning = false;
    if (s.enabled && !s.idle) {
        s.timer->start(s.interval);
    } else {
        s.timer->stop();
    }
}

void QtTimerDriver::timerIdle(TimerId id, bool idle) {
    Slot& s = timers_[static_cast<std::size_t>(id)];
    if (s.idle == idle) return;
    s.idle = idle;
    if (!s.enabled) return;
    if (idle) {
        s.timer->stop();
        return;
    }
    // The ticks it slept through did nothing; the next one comes on time.
    const qint64 intoInterval = s.interval > 0 ? (clock_.elapsed() - s.startedAt) % s.interval : 0;
    s.realigning = intoInterval > 0;
    s.timer->start(s.interval - static_cast<int>(intoInterval));
}

} // namespace zorva

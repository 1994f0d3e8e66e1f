#include "shell/QtTimerDriver.h"

namespace zorva {

QtTimerDriver::QtTimerDriver(QObject* parent) : QObject(parent) {
    for (int i = 0; i < TimerCount; ++i) {
        auto* t = new QTimer(this);
        // Coarse timers may be 5 % late; the 10 ms send pump and the 200 ms
        // gaps between bytes need the interval as given.
        t->setTimerType(Qt::PreciseTimer);
        const auto id = static_cast<TimerId>(i);
        connect(t, &QTimer::timeout, this, [this, id] {
            if (fire) fire(id);
        });
        timers_[static_cast<std::size_t>(i)].timer = t;
    }
}

void QtTimerDriver::timerChanged(TimerId id, bool enabled, int intervalMs) {
    Slot& s = timers_[static_cast<std::size_t>(id)];
    s.enabled = enabled;
    s.interval = intervalMs;
    update(id);
}

void QtTimerDriver::timerIdle(TimerId id, bool idle) {
    Slot& s = timers_[static_cast<std::size_t>(id)];
    if (s.idle == idle) return;
    s.idle = idle;
    update(id);
}

void QtTimerDriver::update(TimerId id) {
    Slot& s = timers_[static_cast<std::size_t>(id)];
    if (s.enabled && !s.idle) {
        s.timer->start(s.interval); // starts the interval anew
    } else {
        s.timer->stop();
    }
}

} // namespace zorva

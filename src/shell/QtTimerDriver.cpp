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
        timers_[static_cast<std::size_t>(i)] = t;
    }
}

void QtTimerDriver::timerChanged(TimerId id, bool enabled, int intervalMs) {
    QTimer* t = timers_[static_cast<std::size_t>(id)];
    if (enabled) {
        t->start(intervalMs); // starts the interval anew
    } else {
        t->stop();
    }
}

} // namespace zorva

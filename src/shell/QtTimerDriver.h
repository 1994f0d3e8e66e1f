#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <functional>

#include "timers/Timers.h"

namespace zorva {

// The core's timers as QTimers. Each timeout calls fire(id). A timer whose
// handler can do nothing sleeps; woken, it goes on in the rhythm it had.
class QtTimerDriver : public QObject, public TimerDriver {
    Q_OBJECT
  public:
    explicit QtTimerDriver(QObject* parent = nullptr);

    void timerChanged(TimerId id, bool enabled, int intervalMs) override;
    void timerIdle(TimerId id, bool idle) override;
    bool isActive(TimerId id) const {
        return timers_[static_cast<std::size_t>(id)].timer->isActive();
    }
    // Milliseconds to the timer's next tick; -1 while it does not run.
    int remainingMs(TimerId id) const {
        return timers_[static_cast<std::size_t>(id)].timer->remainingTime();
    }

    std::function<void(TimerId)> fire;

  private:
    struct Slot {
        QTimer* timer = nullptr;
        bool enabled = false;
        bool idle = false;
        int interval = 0;
        qint64 startedAt = 0;    // when the interval last started anew (clock_)
        bool realigning = false; // the first shot after waking is a short one
    };
    std::array<Slot, TimerCount> timers_{};
    QElapsedTimer clock_;
};

} // namespace zorva

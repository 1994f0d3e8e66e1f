#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>

#include "timers/Timers.h"

namespace zorva {

// The core's timers as QTimers. Each timeout calls fire(id). Every tick is
// scheduled from the timer's own rhythm (when its interval last started
// anew), so a tick handled late, or a timer that slept while its handler had
// nothing to do, does not shift the ticks after it.
class QtTimerDriver : public QObject, public TimerDriver {
    Q_OBJECT
  public:
    explicit QtTimerDriver(QObject* parent = nullptr);

    void timerChanged(TimerId id, bool enabled, int intervalMs) override;
    void timerIdle(TimerId id, bool idle) override;
    bool isActive(TimerId id) const { return slot(id).timer->isActive(); }
    // The wait, in whole milliseconds, that the timer's next shot was set for.
    int shotMs(TimerId id) const { return slot(id).timer->interval(); }

    std::function<void(TimerId)> fire;

  protected:
    // The driver's clock: nanoseconds since it was made.
    virtual std::int64_t nowNs() const { return clock_.nsecsElapsed(); }

  private:
    struct Slot {
        QTimer* timer = nullptr;
        bool enabled = false;
        bool idle = false;
        std::int64_t intervalNs = 0;
        std::int64_t originNs = 0; // when the interval last started anew (clock_)
        std::int64_t dueNs = 0;    // the tick the QTimer is set for
    };
    Slot& slot(TimerId id) { return timers_[static_cast<std::size_t>(id)]; }
    const Slot& slot(TimerId id) const { return timers_[static_cast<std::size_t>(id)]; }
    // Sets the QTimer for the first tick after `after`, or stops it while the
    // timer is off or asleep.
    void schedule(Slot& s, std::int64_t afterNs);

    std::array<Slot, TimerCount> timers_{};
    QElapsedTimer clock_;
};

} // namespace zorva

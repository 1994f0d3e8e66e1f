#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "timers/TimerSchedule.h"

namespace zorva {

// The core's timers on one QTimer: the schedule of every machine's ticks
// (TimerSchedule) wakes the process once for all the ticks due by then. It
// drives one machine itself (the window, zorva-transfer), and more through
// addMachine (a service for many). Every tick falls in its timer's own
// rhythm, so a tick handled late, or a timer that slept while its handler had
// nothing to do, does not shift the ticks after it.
class QtTimerDriver : public QObject, public TimerDriver {
    Q_OBJECT
  public:
    // startGridMs: machines started apart start their timers on this grid,
    // to share their wake-ups (TimerSchedule); 0 starts them at once.
    explicit QtTimerDriver(QObject* parent = nullptr, int startGridMs = 0);
    ~QtTimerDriver() override;

    // The first machine's timers.
    void timerChanged(TimerId id, bool enabled, int intervalMs) override;
    void timerIdle(TimerId id, bool idle) override;
    // The first machine's timer is on and awake.
    bool isActive(TimerId id) const { return first_->scheduled(id); }
    std::function<void(TimerId)> fire;

    // The timers of one more machine; they must go before the driver does.
    std::unique_ptr<TimerSchedule::Machine> addMachine() { return schedule_.addMachine(); }
    // How many times the process has woken for ticks.
    std::int64_t wakeUps() const { return wakeUps_; }

  protected:
    // The driver's clock: nanoseconds since it was made.
    virtual std::int64_t nowNs() const { return clock_.nsecsElapsed(); }

  private:
    // Sets the QTimer for the earliest tick, or stops it.
    void arm();
    void onTimeout();

    QElapsedTimer clock_;
    TimerSchedule schedule_;
    std::unique_ptr<TimerSchedule::Machine> first_;
    QTimer timer_;
    std::int64_t armedNs_ = 0; // the tick the QTimer is set for
    std::int64_t wakeUps_ = 0;
};

} // namespace zorva

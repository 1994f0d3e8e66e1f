#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>

#include "timers/Timers.h"

namespace zorva {

// The core's timers as QTimers. Each timeout calls fire(id).
class QtTimerDriver : public QObject, public TimerDriver {
    Q_OBJECT
  public:
    explicit QtTimerDriver(QObject* parent = nullptr);

    void timerChanged(TimerId id, bool enabled, int intervalMs) override;
    void timerIdle(TimerId id, bool idle) override;
    bool isActive(TimerId id) const {
        return timers_[static_cast<std::size_t>(id)].timer->isActive();
    }

    std::function<void(TimerId)> fire;

  private:
    // A QTimer runs while its timer is on and its handler can act.
    void update(TimerId id);

    struct Slot {
        QTimer* timer = nullptr;
        bool enabled = false;
        bool idle = false;
        int interval = 0;
    };
    std::array<Slot, TimerCount> timers_{};
};

} // namespace zorva

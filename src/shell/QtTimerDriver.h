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
    bool isActive(TimerId id) const { return timers_[static_cast<std::size_t>(id)]->isActive(); }

    std::function<void(TimerId)> fire;

  private:
    std::array<QTimer*, TimerCount> timers_{};
};

} // namespace zorva

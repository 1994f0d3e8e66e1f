#include "platform/QtTimerDriver.h"

#include <algorithm>

namespace zorva {

namespace {
constexpr std::int64_t NsPerMs = 1'000'000;
} // namespace

QtTimerDriver::QtTimerDriver(QObject* parent, int startGridMs)
    : QObject(parent), schedule_([this] { return nowNs(); }, std::int64_t{startGridMs} * NsPerMs),
      first_(schedule_.addMachine()) {
    clock_.start();
    // Coarse timers may be 5 % late; the 10 ms send pump and the 200 ms gaps
    // between bytes need the interval as given.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QtTimerDriver::onTimeout);
    first_->fire = [this](TimerId id) {
        if (fire) fire(id);
    };
    schedule_.changed = [this] { arm(); };
    // A handler that opens a modal box runs a nested event loop: the QTimer
    // is set again before the first tick of a wake-up, so that the ticks
    // still to come are taken inside that loop.
    schedule_.beforeTick = [this] {
        if (!timer_.isActive()) arm();
    };
}

QtTimerDriver::~QtTimerDriver() {
    // The first machine leaves the schedule after the QTimer has gone.
    schedule_.changed = nullptr;
}

void QtTimerDriver::timerChanged(TimerId id, bool enabled, int intervalMs) {
    first_->timerChanged(id, enabled, intervalMs);
}

void QtTimerDriver::timerIdle(TimerId id, bool idle) {
    first_->timerIdle(id, idle);
}

void QtTimerDriver::arm() {
    const std::optional<std::int64_t> due = schedule_.nextDueNs();
    if (!due) {
        timer_.stop();
        return;
    }
    if (timer_.isActive() && *due == armedNs_) return;
    armedNs_ = *due;
    // Rounded up: a tick may come a fraction of a millisecond late, never early.
    const std::int64_t waitNs = std::max<std::int64_t>(0, armedNs_ - nowNs());
    timer_.start(static_cast<int>((waitNs + NsPerMs - 1) / NsPerMs));
}

void QtTimerDriver::onTimeout() {
    ++wakeUps_;
    // A wake-up is never taken for an earlier moment than the tick it was set for.
    schedule_.wake(std::max(nowNs(), armedNs_));
    arm();
}

} // namespace zorva

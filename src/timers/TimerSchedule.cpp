#include "timers/TimerSchedule.h"

#include <algorithm>

namespace zorva {

TimerSchedule::TimerSchedule(std::function<std::int64_t()> clockNs, std::int64_t startGridNs)
    : clockNs_(std::move(clockNs)), startGridNs_(startGridNs) {}

std::unique_ptr<TimerSchedule::Machine> TimerSchedule::addMachine() {
    return std::unique_ptr<Machine>(new Machine(*this));
}

TimerSchedule::Machine::~Machine() {
    for (int i = 0; i < TimerCount; ++i)
        schedule_.unqueue(*this, i, slots_[static_cast<std::size_t>(i)]);
    schedule_.tellChanged();
}

void TimerSchedule::Machine::timerChanged(TimerId id, bool enabled, int intervalMs) {
    Slot& s = slot(id);
    const int i = static_cast<int>(id);
    schedule_.unqueue(*this, i, s);
    s.enabled = enabled;
    s.intervalNs = std::int64_t{intervalMs} * 1'000'000;
    if (enabled) {
        s.originNs = schedule_.startMoment();
        schedule_.place(*this, i, s, s.originNs);
    }
    schedule_.tellChanged();
}

void TimerSchedule::Machine::timerIdle(TimerId id, bool idle) {
    Slot& s = slot(id);
    if (s.idle == idle) return;
    s.idle = idle;
    const int i = static_cast<int>(id);
    schedule_.unqueue(*this, i, s);
    // The ticks it slept through did nothing; the next one comes in its rhythm.
    schedule_.place(*this, i, s, schedule_.moment_.value_or(schedule_.clockNs_()));
    schedule_.tellChanged();
}

std::int64_t TimerSchedule::startMoment() const {
    if (moment_) return *moment_;
    const std::int64_t now = clockNs_();
    if (startGridNs_ <= 0) return now;
    // Rounded up: an interval may start a little late, never early.
    return (now + startGridNs_ - 1) / startGridNs_ * startGridNs_;
}

void TimerSchedule::place(Machine& m, int id, Machine::Slot& s, std::int64_t afterNs) {
    if (!s.enabled || s.idle || s.intervalNs <= 0) return;
    s.dueNs = nextTickNs(s.originNs, s.intervalNs, afterNs);
    s.order = ++order_;
    s.queued = true;
    queue_.emplace(s.dueNs, s.originNs, s.order, &m, id);
}

void TimerSchedule::unqueue(Machine& m, int id, Machine::Slot& s) {
    if (!s.queued) return;
    queue_.erase(Key{s.dueNs, s.originNs, s.order, &m, id});
    s.queued = false;
}

void TimerSchedule::tellChanged() const {
    if (!moment_ && changed) changed();
}

std::optional<std::int64_t> TimerSchedule::nextDueNs() const {
    if (queue_.empty()) return std::nullopt;
    return std::get<0>(*queue_.begin());
}

void TimerSchedule::wake(std::int64_t nowNs) {
    const std::optional<std::int64_t> outer = moment_;
    while (!queue_.empty() && std::get<0>(*queue_.begin()) <= nowNs) {
        const auto [due, origin, order, machine, id] = *queue_.begin();
        queue_.erase(queue_.begin());
        Machine::Slot& s = machine->slots_[static_cast<std::size_t>(id)];
        s.queued = false;
        moment_ = due;
        // Handled late, it skips the ticks already gone rather than fire them
        // all at once.
        place(*machine, id, s, std::max(nowNs, due));
        if (beforeTick) beforeTick();
        if (machine->fire) machine->fire(static_cast<TimerId>(id));
    }
    moment_ = outer;
}

} // namespace zorva

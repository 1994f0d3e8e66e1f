/*
 * Keeps the next tick of every machine's timers in one min-heap shared by all machines. A timer
 * change marks its slot's old tick stale and pushes a new one; stale ticks are dropped only when
 * they reach the front. wake pops each due tick, reschedules it and then fires it, and changed is
 * called only for changes made outside wake.
 */
#include "timers/TimerSchedule.h"

#include <algorithm>

namespace zorva {

TimerSchedule::TimerSchedule(std::function<std::int64_t()> clockNs, std::int64_t startGridNs)
    : clockNs_(std::move(clockNs)), startGridNs_(startGridNs) {}

std::unique_ptr<TimerSchedule::Machine> TimerSchedule::addMachine() {
    return std::unique_ptr<Machine>(new Machine(*this));
}

TimerSchedule::Machine::~Machine() {
    schedule_.remove(*this);
    schedule_.tellChanged();
}

void TimerSchedule::Machine::timerChanged(TimerId id, bool enabled, int intervalMs) {
    Slot& s = slot(id);
    const int i = static_cast<int>(id);
    // Clearing queued makes any tick already in the heap stale; a disabled timer gets no new one.
    s.queued = false;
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
    s.queued = false;
    // The ticks it slept through did nothing; the next one comes in its rhythm.
    schedule_.place(*this, i, s, schedule_.moment_.value_or(schedule_.clockNs_()));
    schedule_.tellChanged();
}

std::int64_t TimerSchedule::startMoment() const {
    if (moment_) return *moment_;
    const std::int64_t now = clockNs_();
    // With a 10 ms grid, a clock at 23 ms gives 30 ms, and one at 20 ms stays at 20 ms. Inside
    // wake, the handled tick's due time is used instead of the clock.
    if (startGridNs_ <= 0) return now;
    // Rounded up: an interval may start a little late, never early.
    return (now + startGridNs_ - 1) / startGridNs_ * startGridNs_;
}

bool TimerSchedule::later(const Tick& a, const Tick& b) {
    // Used as the heap's "less", this puts the earliest due tick at the front. Ties go to the
    // older origin, then to the earlier placement.
    if (a.due != b.due) return a.due > b.due;
    if (a.origin != b.origin) return a.origin > b.origin;
    return a.order > b.order;
}

bool TimerSchedule::live(const Tick& t) const {
    const Machine::Slot& s = t.machine->slots_[static_cast<std::size_t>(t.id)];
    // A tick is stale when its slot was cleared or placed again since, because placing again gives
    // the slot a newer order.
    return s.queued && s.order == t.order;
}

void TimerSchedule::prune() const {
    while (!queue_.empty() && !live(queue_.front())) {
        std::pop_heap(queue_.begin(), queue_.end(), later);
        queue_.pop_back();
    }
}

void TimerSchedule::place(Machine& m, int id, Machine::Slot& s, std::int64_t afterNs) {
    if (!s.enabled || s.idle || s.intervalNs <= 0) return;
    s.dueNs = nextTickNs(s.originNs, s.intervalNs, afterNs);
    s.order = ++order_;
    s.queued = true;
    queue_.push_back({s.dueNs, s.originNs, s.order, &m, id});
    std::push_heap(queue_.begin(), queue_.end(), later);
}

void TimerSchedule::remove(Machine& m) {
    // A machine goes seldom (a reload): its ticks leave at once, so that
    // none is left pointing at it.
    std::erase_if(queue_, [&m](const Tick& t) { return t.machine == &m; });
    // Erasing breaks the heap property, so the heap is rebuilt.
    std::make_heap(queue_.begin(), queue_.end(), later);
}

void TimerSchedule::tellChanged() const {
    // Changes made from a tick handler stay quiet; only changes made outside wake reach changed.
    if (!moment_ && changed) changed();
}

std::optional<std::int64_t> TimerSchedule::nextDueNs() const {
    prune();
    if (queue_.empty()) return std::nullopt;
    return queue_.front().due;
}

void TimerSchedule::wake(std::int64_t nowNs) {
    const std::optional<std::int64_t> outer = moment_;
    for (prune(); !queue_.empty() && queue_.front().due <= nowNs; prune()) {
        std::pop_heap(queue_.begin(), queue_.end(), later);
        const Tick tick = queue_.back();
        queue_.pop_back();
        Machine* machine = tick.machine;
        const int id = tick.id;
        const std::int64_t due = tick.due;
        Machine::Slot& s = machine->slots_[static_cast<std::size_t>(id)];
        s.queued = false;
        // While a tick is handled, moment_ is its due time rather than now, so the rescheduling
        // below and timers started by the handler count from it. The tick is placed again before
        // fire, so a handler that changes or idles the timer overrides that placement.
        moment_ = due;
        // Handled late, it skips the ticks already gone rather than fire them
        // all at once.
        place(*machine, id, s, std::max(nowNs, due));
        if (beforeTick) beforeTick();
        if (machine->fire) machine->fire(static_cast<TimerId>(id));
    }
    // Restoring the saved value keeps a nested wake from clearing the moment of the tick that
    // called it.
    moment_ = outer;
}

} // namespace zorva

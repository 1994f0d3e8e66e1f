#include "support/VirtualClock.h"

#include <algorithm>

namespace zorva::test {

void VirtualClock::timerChanged(TimerId id, bool enabled, int intervalMs) {
    Entry& e = timers_[static_cast<std::size_t>(id)];
    e.enabled = enabled;
    e.interval = intervalMs;
    e.due = now_ + intervalMs;
    e.order = ++sequence_;
}

int VirtualClock::nextDue(std::int64_t limit) const {
    int best = -1;
    for (int i = 0; i < TimerCount; ++i) {
        const Entry& e = timers_[static_cast<std::size_t>(i)];
        if (!e.enabled || e.due > limit) continue;
        const Entry* b = best < 0 ? nullptr : &timers_[static_cast<std::size_t>(best)];
        if (!b || e.due < b->due || (e.due == b->due && e.order < b->order)) best = i;
    }
    return best;
}

void VirtualClock::callAt(std::int64_t atMs, std::function<void()> fn) {
    calls_.emplace(std::pair{std::max(atMs, now_), ++sequence_}, std::move(fn));
}

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t target = now_ + ms;
    for (;;) {
        const int i = nextDue(target);
        const auto call = calls_.begin();
        const bool callFirst =
            call != calls_.end() && call->first.first <= target &&
            (i < 0 || call->first < std::pair{timers_[static_cast<std::size_t>(i)].due,
                                              timers_[static_cast<std::size_t>(i)].order});
        if (callFirst) {
            const std::int64_t due = call->first.first;
            const std::function<void()> fn = std::move(call->second);
            calls_.erase(call);
            if (due > now_) {
                now_ = due;
                if (moved) moved(now_);
            }
            fn();
            continue;
        }
        if (i < 0) break;
        Entry& e = timers_[static_cast<std::size_t>(i)];
        if (e.due > now_) {
            now_ = e.due;
            if (moved) moved(now_);
        }
        // Reschedule before firing, so a handler that switches its own timer
        // off or restarts it has the last word.
        e.due = now_ + e.interval;
        e.order = ++sequence_;
        if (obeyIdle && idle[static_cast<std::size_t>(i)]) continue;
        ++fired[static_cast<std::size_t>(i)];
        if (fire) fire(static_cast<TimerId>(i));
    }
    if (target > now_) {
        now_ = target;
        if (moved) moved(now_);
    }
}

bool VirtualClock::advanceUntil(const std::function<bool()>& done, std::int64_t maxMs) {
    const std::int64_t end = now_ + maxMs;
    while (!done()) {
        if (now_ >= end) return false;
        advance(1);
    }
    return true;
}

} // namespace zorva::test

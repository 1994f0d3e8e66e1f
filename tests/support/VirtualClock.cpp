/*
 * Drives the test timers of one or more machines from a single virtual time, together with
 * one-shot calls from fakes. timerChanged stamps each timer with a due time and a sequence number
 * from the shared clock. nextDue scans every machine for the earliest enabled timer, and advance
 * interleaves those timers with the callAt calls in (time, sequence) order. Because sequence_ is
 * shared by timers and calls, whichever was scheduled first wins among entries due at the same
 * moment.
 */
#include "support/VirtualClock.h"

#include <algorithm>

namespace zorva::test {

void VirtualTimers::timerChanged(TimerId id, bool enabled, int intervalMs) {
    // The id is used directly as an index, so it must lie below TimerCount.
    Entry& e = timers_[static_cast<std::size_t>(id)];
    e.enabled = enabled;
    e.interval = intervalMs;
    // A change always restarts the interval from now: at now_ 300 with 100 ms the timer is next
    // due at 400, even if it was already running.
    e.due = clock_.now_ + intervalMs;
    e.origin = clock_.now_;
    // Taken from the counter that callAt also uses, so ties between timers and calls are settled
    // in the order they were set.
    e.order = ++clock_.sequence_;
}

VirtualTimers& VirtualClock::addMachine() {
    others_.push_back(std::make_unique<VirtualTimers>(*this));
    return *others_.back();
}

std::pair<VirtualTimers*, int> VirtualClock::nextDue(std::int64_t limit) {
    std::pair<VirtualTimers*, int> best{nullptr, -1};
    const auto consider = [&](VirtualTimers& machine) {
        for (int i = 0; i < TimerCount; ++i) {
            const VirtualTimers::Entry& e = machine.timers_[static_cast<std::size_t>(i)];
            // A disabled timer is never a candidate, and neither is one due after the limit, so
            // advance(target) cannot fire past its target.
            if (!e.enabled || e.due > limit) continue;
            const VirtualTimers::Entry* b =
                best.first ? &best.first->timers_[static_cast<std::size_t>(best.second)] : nullptr;
            if (!b || e.due < b->due) {
                best = {&machine, i};
            } else if (e.due == b->due) {
                // The origin decides only when olderRhythmFirst is set and the origins differ;
                // otherwise the timer (re)started earlier, the smaller order, comes first.
                const bool older = olderRhythmFirst && e.origin != b->origin;
                if (older ? e.origin < b->origin : e.order < b->order) best = {&machine, i};
            }
        }
    };
    consider(*this);
    for (const auto& machine : others_)
        consider(*machine);
    return best;
}

void VirtualClock::callAt(std::int64_t atMs, std::function<void()> fn) {
    // std::max clamps a past time to now, so a call never moves the clock back. The sequence in
    // the key keeps two calls for the same millisecond apart and in the order they were added.
    calls_.emplace(std::pair{std::max(atMs, now_), ++sequence_}, std::move(fn));
}

void VirtualClock::advance(std::int64_t ms) {
    const std::int64_t target = now_ + ms;
    for (;;) {
        const auto [machine, i] = nextDue(target);
        const auto call = calls_.begin();
        if (call != calls_.end() && call->first.first <= target) {
            const VirtualTimers::Entry* timer =
                machine ? &machine->timers_[static_cast<std::size_t>(i)] : nullptr;
            // Compared as (time, sequence) pairs: a call due at the same moment as the timer runs
            // first only if it was scheduled earlier.
            if (!timer || call->first < std::pair{timer->due, timer->order}) {
                const std::int64_t due = call->first.first;
                // Moved out and erased before running, so fn may add calls or call advance itself
                // without the map entry changing under it.
                const std::function<void()> fn = std::move(call->second);
                calls_.erase(call);
                if (due > now_) {
                    now_ = due;
                    if (moved) moved(now_);
                }
                fn();
                continue;
            }
        }
        if (!machine) break;
        const auto slot = static_cast<std::size_t>(i);
        VirtualTimers::Entry& e = machine->timers_[slot];
        // In a nested advance the clock may already be past this due time; it then fires at the
        // current time rather than going back.
        if (e.due > now_) {
            now_ = e.due;
            if (moved) moved(now_);
        }
        // Reschedule before firing, so a handler that switches its own timer
        // off or restarts it has the last word.
        e.due = now_ + e.interval;
        e.order = ++sequence_;
        // An idle timer is rescheduled, keeping its rhythm, but neither counted nor fired.
        if (obeyIdle && machine->idle[slot]) continue;
        ++machine->fired[slot];
        if (machine->fire) machine->fire(static_cast<TimerId>(i));
    }
    // With nothing left due by the target, the clock still ends exactly at the target.
    if (target > now_) {
        now_ = target;
        if (moved) moved(now_);
    }
}

bool VirtualClock::advanceUntil(const std::function<bool()>& done, std::int64_t maxMs) {
    const std::int64_t end = now_ + maxMs;
    while (!done()) {
        // done is checked before every millisecond step, so with maxMs 0 the result is simply
        // done().
        if (now_ >= end) return false;
        advance(1);
    }
    return true;
}

} // namespace zorva::test

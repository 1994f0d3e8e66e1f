#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "timers/Timers.h"

namespace zorva {

// The timers of any number of machines on one clock, due times in one
// schedule, so that one wake-up takes every tick that falls due by then: the
// cost grows with the ticks, not with the timers. Each timer keeps its own
// rhythm (nextTickNs): a tick handled late, or a timer that slept, does not
// move the ticks after it.
//
// A timer switched on while a tick is handled starts its interval at that
// tick's moment, not at the moment the handler happens to run; so timers
// that one tick switches on in many machines fall due together again. A
// timer switched on outside a wake-up (a machine's start-up) starts at the
// next multiple of the start grid, so that machines started at different
// moments still share their wake-ups; a grid of 0 starts it at once.
class TimerSchedule {
  public:
    // One machine's seven timers. It leaves the schedule when destroyed.
    class Machine final : public TimerDriver {
      public:
        ~Machine() override;
        Machine(const Machine&) = delete;
        Machine& operator=(const Machine&) = delete;

        void timerChanged(TimerId id, bool enabled, int intervalMs) override;
        void timerIdle(TimerId id, bool idle) override;

        // Called for each tick of this machine's timers.
        std::function<void(TimerId)> fire;
        // The timer is on and awake: it will tick.
        bool scheduled(TimerId id) const { return slot(id).queued; }
        // Its next tick, while scheduled.
        std::int64_t dueNs(TimerId id) const { return slot(id).dueNs; }

      private:
        friend class TimerSchedule;
        explicit Machine(TimerSchedule& schedule) : schedule_(schedule) {}
        struct Slot {
            bool enabled = false;
            bool idle = false;
            bool queued = false;
            std::int64_t intervalNs = 0;
            std::int64_t originNs = 0; // when its interval last started anew
            std::int64_t dueNs = 0;    // its next tick, while queued
            std::uint64_t order = 0;   // among ticks due at the same moment
        };
        Slot& slot(TimerId id) { return slots_[static_cast<std::size_t>(id)]; }
        const Slot& slot(TimerId id) const { return slots_[static_cast<std::size_t>(id)]; }

        TimerSchedule& schedule_;
        std::array<Slot, TimerCount> slots_{};
    };

    // clockNs: a steady clock in nanoseconds.
    explicit TimerSchedule(std::function<std::int64_t()> clockNs, std::int64_t startGridNs = 0);
    TimerSchedule(const TimerSchedule&) = delete;
    TimerSchedule& operator=(const TimerSchedule&) = delete;

    std::unique_ptr<Machine> addMachine();

    // The earliest tick of any timer, while one is scheduled.
    std::optional<std::int64_t> nextDueNs() const;
    // A wake-up at nowNs: fires every tick due by then, earliest first. Of
    // the ticks due at the same moment, those in an older rhythm come first,
    // then in the order they were scheduled: a timer switched on by a tick
    // comes after the rhythms it was switched on among, as it does where its
    // interval starts a little after the tick (the no-connection indicator
    // after the receive poll that takes the answer). A tick falls in its timer's rhythm
    // and each timer's next tick is set before its handler runs, so that a
    // handler that switches its own timer off or restarts it has the last
    // word.
    // A handler may run a nested event loop (a modal box): the wake-ups
    // inside it are taken as they come, and this one goes on after it.
    void wake(std::int64_t nowNs);
    // Told when the earliest tick may have moved, outside a wake-up.
    std::function<void()> changed;
    // Told before each tick's handler runs, so that a driver whose handlers
    // may run a nested event loop can be ready to wake inside it.
    std::function<void()> beforeTick;

  private:
    // A tick in the queue: due, origin and order rank it. One whose slot has
    // been placed again since (another order) or taken out is left behind
    // and dropped when it comes to the top: a heap in one array, with no
    // allocation a tick, for a few thousand timers ticking ten times a second.
    struct Tick {
        std::int64_t due;
        std::int64_t origin;
        std::uint64_t order;
        Machine* machine;
        int id;
    };
    static bool later(const Tick& a, const Tick& b);
    bool live(const Tick& t) const;
    // Drops the ticks at the top that are left behind.
    void prune() const;
    // The moment a timer switched on now starts its interval at.
    std::int64_t startMoment() const;
    // Queues the slot's first tick strictly after afterNs, or leaves it out
    // while off or asleep.
    void place(Machine& m, int id, Machine::Slot& s, std::int64_t afterNs);
    void remove(Machine& m);
    void tellChanged() const;

    std::function<std::int64_t()> clockNs_;
    std::int64_t startGridNs_;
    mutable std::vector<Tick> queue_; // a heap, the earliest tick at the front
    std::uint64_t order_ = 0;
    // While a tick is handled: its moment.
    std::optional<std::int64_t> moment_;
};

} // namespace zorva

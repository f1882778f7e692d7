// A re-armable timer on the scheduler: one pending expiry at a time. Arming it again replaces
// the expiry it had; it is not pending once its action has started, so the action can arm it
// again.
#pragma once

#include <utility>

#include "scheduler.hpp"

namespace zsim {

class Timer {
public:
    explicit Timer(Scheduler& sched) : sched_(sched) {}
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs `action` at absolute time `t` (never earlier than now) instead of any earlier arming.
    void at(SimTime t, Scheduler::Action action) {
        cancel();
        id_ = sched_.at(t, [this, action = std::move(action)] {
            id_ = 0;
            action();
        });
    }
    void after(SimTime delay, Scheduler::Action action) {
        at(sched_.now() + delay, std::move(action));
    }
    void cancel() {
        if (id_) sched_.cancel(id_);
        id_ = 0;
    }
    bool pending() const { return id_ != 0; }
    // The pending expiry, for a snapshot of the scheduler it is on.
    Scheduler::EventId& snapshotState() { return id_; }

private:
    Scheduler& sched_;
    Scheduler::EventId id_ = 0;
};

}  // namespace zsim

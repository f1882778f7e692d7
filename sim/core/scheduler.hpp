// Event queue in simulated time: the single source of time for every model.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim_time.hpp"

namespace zsim {

class Scheduler {
public:
    using EventId = uint64_t;
    using Action = std::function<void()>;

    // Current simulated time. The CPU core keeps it up to date while it executes, so a
    // peripheral register access sees the time of the instruction block that made it.
    SimTime now() const { return now_; }

    // Schedules `action` at absolute time `t` (never earlier than now). Events at the same
    // time run in the order they were scheduled.
    EventId at(SimTime t, Action action);
    EventId after(SimTime delay, Action action) { return at(now_ + delay, std::move(action)); }
    // Cancelling an event that already ran or was cancelled does nothing.
    void cancel(EventId id);
    bool pending(EventId id) const;

    // Time of the earliest scheduled event, kNever when there is none.
    SimTime nextTime() const { return next_; }

    // Runs every event due at or before `t` in time order (now follows each event), then sets
    // now to `t`. Events that actions schedule within the window run too.
    void runUntil(SimTime t);
    // Used by the CPU core only: moves now forward without running events.
    void setNow(SimTime t) { now_ = t; }

private:
    struct Event {
        SimTime time;
        EventId id;  // ids grow: the order of scheduling among events of one time
        Action action;
    };
    // Latest first, so that the next event is at the back; a handful of events are pending at
    // any time, so insertion and cancellation by a search are cheaper than a tree.
    std::vector<Event> queue_;
    SimTime now_ = 0;
    SimTime next_ = kNever;
    EventId lastId_ = 0;
    void refreshNext() { next_ = queue_.empty() ? kNever : queue_.back().time; }
};

}  // namespace zsim

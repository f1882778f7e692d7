/*
 * Keeps pending events sorted latest first and pops the next one from the back. Whatever changes
 * the queue also refreshes the cached time that nextTime() returns.
 */
#include "scheduler.hpp"

#include <algorithm>

namespace zsim {

Scheduler::EventId Scheduler::at(SimTime t, Action action) {
    if (t < now_) t = now_;
    const EventId id = ++lastId_;
    // Behind every later event and, as the newest, ahead of those of the same time.
    auto pos = std::partition_point(queue_.begin(), queue_.end(),
                                    [t](const Event& e) { return e.time > t; });
    queue_.insert(pos, Event{t, id, std::move(action)});
    refreshNext();
    return id;
}

void Scheduler::cancel(EventId id) {
    auto it =
        std::find_if(queue_.begin(), queue_.end(), [id](const Event& e) { return e.id == id; });
    if (it == queue_.end()) return;
    queue_.erase(it);
    refreshNext();
}

bool Scheduler::pending(EventId id) const {
    return std::any_of(queue_.begin(), queue_.end(), [id](const Event& e) { return e.id == id; });
}

void Scheduler::runUntil(SimTime t) {
    while (!queue_.empty() && queue_.back().time <= t) {
        // The event leaves the queue before its action runs, so the action may freely schedule or
        // cancel others.
        Event e = std::move(queue_.back());
        queue_.pop_back();
        refreshNext();
        // setNow() may already have moved past this event; time must not step back.
        if (e.time > now_) now_ = e.time;
        e.action();
    }
    if (t > now_) now_ = t;
}

}  // namespace zsim

#include "scheduler.hpp"

namespace zsim {

Scheduler::EventId Scheduler::at(SimTime t, Action action) {
    if (t < now_) t = now_;
    const Key key{t, ++seq_};
    queue_.emplace(key, std::move(action));
    index_.emplace(key.seq, key);
    refreshNext();
    return key.seq;
}

void Scheduler::cancel(EventId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    queue_.erase(it->second);
    index_.erase(it);
    refreshNext();
}

bool Scheduler::pending(EventId id) const {
    return index_.count(id) != 0;
}

void Scheduler::runUntil(SimTime t) {
    while (!queue_.empty() && queue_.begin()->first.time <= t) {
        auto it = queue_.begin();
        const Key key = it->first;
        Action action = std::move(it->second);
        queue_.erase(it);
        index_.erase(key.seq);
        refreshNext();
        if (key.time > now_) now_ = key.time;
        action();
    }
    if (t > now_) now_ = t;
}

}  // namespace zsim

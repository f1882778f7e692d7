// Saved copies of the models' mutable state, for a snapshot of the whole machine. A model hands
// its state members to keep(); restore() copies the saved values back into the same objects, so
// that scheduled events and listeners that point at the models stay valid. It can restore any
// number of times.
//
//     void Tc::keepState(StateKeeper& k) {
//         Peripheral::keepState(k);
//         k.keep(periodStart_, stoppedCount_, wrapTimer_);
//     }
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace zsim {

class StateKeeper {
public:
    // Saves copies of `live...` now; restore() assigns them back. A member with a
    // `snapshotState()` accessor (a Timer) is kept through it.
    template <class... T>
    void keep(T&... live) {
        add([&... s = stateOf(live), saved = std::make_tuple(stateOf(live)...)] {
            std::tie(s...) = saved;
        });
    }
    // A trace that grows at its end: restore() takes off the entries added since and puts the
    // last entry back as it was (it may have been still open). It is not copied, so that a
    // long trace costs nothing. `removed` counts the entries its owner took off the front
    // (a limit, a clear); when some went since, only the entries from before that remain are
    // kept.
    template <class Log>
    void keepLog(Log& log, const uint64_t& removed = kNothingRemoved) {
        std::optional<typename Log::value_type> last;
        if (!log.empty()) last = log.back();
        add([&log, &removed, size = log.size(), total = log.size() + removed, last] {
            const uint64_t now = log.size() + removed;
            const size_t added = now > total ? size_t(now - total) : 0;
            log.erase(log.end() - std::ptrdiff_t(std::min(added, log.size())), log.end());
            if (last && log.size() == size && removed + size == total) log.back() = *last;
        });
    }
    static constexpr uint64_t kNothingRemoved = 0;

    // A restore step of the model's own making.
    void add(std::function<void()> restore) { restores_.push_back(std::move(restore)); }

    void restore() const {
        for (const auto& r : restores_) r();
    }

private:
    template <class T>
    static auto& stateOf(T& x) {
        if constexpr (requires { x.snapshotState(); })
            return x.snapshotState();
        else
            return x;
    }
    std::vector<std::function<void()>> restores_;
};

}  // namespace zsim

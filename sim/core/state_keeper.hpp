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

#include <functional>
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

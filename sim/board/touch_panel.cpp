/*
 * Turns a finger position and the state of four port pins into voltages. The press is the only
 * state that changes: touch(), release() and the events touchAt() schedules set or clear press_,
 * and each level query runs solve() afresh on the pins and press of that moment. solve() lists the
 * resistors, finds the nodes a source reaches, and solves those without a fixed level as a linear
 * system. electrode() hands on an unreached node as it is, while inputLevel() turns it into the
 * discharged level.
 */
#include "touch_panel.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zsim {

namespace {

// The first four values follow the order of kElectrodes, so an index into that table is also a
// node number. kNodes is both the node count and the mark for a rail.
enum : unsigned { A_TOP, A_BOTTOM, B_LEFT, B_RIGHT, A_PRESS, B_PRESS, kNodes };
constexpr Pin kElectrodes[4] = {TouchPanel::kLayerATop, TouchPanel::kLayerABottom,
                                TouchPanel::kLayerBLeft, TouchPanel::kLayerBRight};
// A segment of a layer is never shorter than this (a press on the electrode itself).
constexpr double kMinOhms = 1e-3;

void checkCoordinates(double x, double y) {
    // Written as a negated "inside" test so that NaN, which fails every comparison, is rejected
    // too.
    if (!(x >= 0 && x <= TouchPanel::kWidth - 1 && y >= 0 && y <= TouchPanel::kHeight - 1))
        throw std::out_of_range("touch at (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is outside the 128 x 160 screen");
}

}  // namespace

TouchPanel::TouchPanel(SimContext& ctx, const Port& port) : ctx_(ctx), port_(port) {}

void TouchPanel::touch(double x, double y) {
    checkCoordinates(x, y);
    // A new id makes the pending release of an earlier touchAt() miss this press.
    press_ = Press{x, y, nextId_++};
}

void TouchPanel::release() {
    press_.reset();
}

void TouchPanel::touchAt(double x, double y, SimTime at, SimTime duration) {
    checkCoordinates(x, y);
    // Both events share this id, taken at scheduling time. They also hold `this`, so the panel has
    // to exist until they have run.
    const uint64_t id = nextId_++;
    const SimTime start = std::max(at, ctx_.sched.now());
    ctx_.sched.at(start, [this, x, y, id] { press_ = Press{x, y, id}; });
    ctx_.sched.at(start + duration, [this, id] {
        // If a press scheduled for 0..100 is replaced by a touch() at 50, the ids differ at 100
        // and the newer press stays.
        if (press_ && press_->id == id) press_.reset();
    });
}

std::optional<std::array<double, 2>> TouchPanel::position() const {
    if (!press_) return std::nullopt;
    return std::array<double, 2>{press_->x, press_->y};
}

std::array<AnalogLevel, 6> TouchPanel::solve() const {
    struct Resistor {
        unsigned a, b;  // nodes; b == kNodes: a rail at `volts`
        double ohms;
        double volts = 0;
    };
    std::vector<Resistor> net;
    std::array<std::optional<double>, kNodes> fixed{};

    for (unsigned i = 0; i < 4; ++i) {
        const Pin pin = kElectrodes[i];
        const double level = port_.level(pin) == PinLevel::High ? kSupplyVolts : 0.0;
        switch (port_.driver(pin)) {
            case PinDriver::Port:
            case PinDriver::Peripheral:
            case PinDriver::External:
                fixed[i] = level;
                break;
            case PinDriver::Pull:
                // A pull is a resistor to a rail, not a fixed level, so the network can move the
                // pin away from it.
                net.push_back({i, kNodes, kPullOhms, level});
                break;
            case PinDriver::BoardPull:
                net.push_back({i, kNodes, kBoardPullOhms, level});
                break;
            case PinDriver::None:
                break;
        }
    }
    if (press_) {
        // The press divides each layer in two: at y = 79.5, f is 80 / 160 = 0.5 and layer A
        // becomes 300 + 300 ohms.
        const double f = (press_->y + 0.5) / kHeight;  // along layer A from PA08
        const double g = (press_->x + 0.5) / kWidth;   // along layer B from PA09
        net.push_back({A_TOP, A_PRESS, std::max(f * kLayerAOhms, kMinOhms)});
        net.push_back({A_PRESS, A_BOTTOM, std::max((1 - f) * kLayerAOhms, kMinOhms)});
        net.push_back({B_LEFT, B_PRESS, std::max(g * kLayerBOhms, kMinOhms)});
        net.push_back({B_PRESS, B_RIGHT, std::max((1 - g) * kLayerBOhms, kMinOhms)});
        net.push_back({A_PRESS, B_PRESS, kContactOhms});
    } else {
        // Without a press the two press nodes appear in no resistor, so they stay unreached and
        // add no unknown.
        net.push_back({A_TOP, A_BOTTOM, kLayerAOhms});
        net.push_back({B_LEFT, B_RIGHT, kLayerBOhms});
    }

    // Nodes that a source reaches through the network have a level; the rest float.
    std::array<bool, kNodes> reached{};
    for (unsigned i = 0; i < kNodes; ++i) reached[i] = fixed[i].has_value();
    for (const Resistor& r : net)
        if (r.b == kNodes) reached[r.a] = true;
    // Spreads "reached" across resistors until a full pass adds nothing, so the order of the list
    // does not matter.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Resistor& r : net) {
            if (r.b == kNodes || reached[r.a] == reached[r.b]) continue;
            reached[r.a] = reached[r.b] = true;
            grew = true;
        }
    }

    // Nodal analysis over the reached nodes without a fixed level.
    std::array<int, kNodes> index{};
    unsigned n = 0;
    // Floating nodes get no row: nothing ties them to a level, and the matrix would be singular.
    for (unsigned i = 0; i < kNodes; ++i) index[i] = reached[i] && !fixed[i] ? int(n++) : -1;
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));  // [G | I]
    // Adds one resistor to the current balance of `node`. An unknown neighbour goes into its
    // matrix column, a known voltage to the right-hand side.
    auto stamp = [&](unsigned node, unsigned other, double c, double otherVolts) {
        if (index[node] < 0) return;
        auto& row = m[size_t(index[node])];
        row[size_t(index[node])] += c;
        if (other < kNodes && index[other] >= 0)
            row[size_t(index[other])] -= c;
        else
            row[n] += c * otherVolts;
    };
    for (const Resistor& r : net) {
        const double c = 1.0 / r.ohms;
        if (r.b == kNodes) {
            stamp(r.a, kNodes, c, r.volts);
        } else {
            // The 0.0 never counts: a neighbour of a reached node is itself reached, so it is
            // either fixed or an unknown.
            stamp(r.a, r.b, c, fixed[r.b].value_or(0.0));
            stamp(r.b, r.a, c, fixed[r.a].value_or(0.0));
        }
    }
    // Gauss-Jordan elimination clears each column above and below the pivot, so no back
    // substitution follows.
    for (unsigned col = 0; col < n; ++col) {
        unsigned pivot = col;
        for (unsigned row = col + 1; row < n; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
        std::swap(m[col], m[pivot]);
        for (unsigned row = 0; row < n; ++row) {
            if (row == col || m[row][col] == 0.0) continue;
            const double k = m[row][col] / m[col][col];
            for (unsigned c = col; c <= n; ++c) m[row][c] -= k * m[col][c];
        }
    }

    std::array<AnalogLevel, 6> v{};
    for (unsigned i = 0; i < kNodes; ++i) {
        // With PA10 at 3.3 V, PA08 at 0 V and a press at y = 79.5, the press node solves to 1.65
        // V, and an undriven layer B carries no current and shows the same.
        if (fixed[i])
            v[i] = fixed[i];
        else if (index[i] >= 0)
            v[i] = m[size_t(index[i])][n] / m[size_t(index[i])][size_t(index[i])];
    }
    return v;
}

AnalogLevel TouchPanel::electrode(Pin pin) const {
    for (unsigned i = 0; i < 4; ++i)
        if (kElectrodes[i] == pin) return solve()[i];
    throw std::invalid_argument(pin.name() + " is not an electrode of the touch panel");
}

AnalogLevel TouchPanel::inputLevel(unsigned ain) const {
    unsigned node;
    // Other inputs return before the network is solved.
    if (ain == 8)
        node = A_TOP;
    else if (ain == 9)
        node = B_LEFT;
    else
        return kFloating;
    return solve()[node].value_or(kDischargedVolts);
}

}  // namespace zsim

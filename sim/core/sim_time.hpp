// Simulated time: one integer time base shared by the CPU and every peripheral.
#pragma once

#include <cstdint>
#include <limits>

namespace zsim {

// One tick is 1/480 MHz (about 2.08 ns): every clock on the board (48, 24, 12 MHz and their
// prescaled forms) is a whole number of ticks per cycle.
using SimTime = uint64_t;

constexpr SimTime kTicksPerSecond = 480'000'000ull;
constexpr SimTime kTicksPerMs = kTicksPerSecond / 1000;
constexpr SimTime kTicksPerUs = kTicksPerSecond / 1'000'000;
constexpr SimTime kNever = std::numeric_limits<SimTime>::max();

constexpr SimTime ms(uint64_t v) {
    return v * kTicksPerMs;
}
constexpr SimTime us(uint64_t v) {
    return v * kTicksPerUs;
}

// Duration of `cycles` cycles of a clock running at `hz`.
constexpr SimTime cyclesAt(uint64_t cycles, uint64_t hz) {
    return cycles * kTicksPerSecond / hz;
}

constexpr double toSeconds(SimTime t) {
    return double(t) / double(kTicksPerSecond);
}
constexpr double toMs(SimTime t) {
    return double(t) / double(kTicksPerMs);
}
constexpr uint64_t toUs(SimTime t) {
    return t / kTicksPerUs;
}

}  // namespace zsim

// SysTick: the core's 24-bit down-counter, clocked by the CPU clock. It counts from LOAD down to
// 0, raises COUNTFLAG and (with TICKINT) the SysTick exception on the step from 1 to 0, and
// reloads LOAD on the next cycle, so a tick comes every LOAD + 1 cycles.
#pragma once

#include <cstdint>
#include <functional>

#include "scheduler.hpp"
#include "state_keeper.hpp"

namespace zsim {

class SysTick {
public:
    static constexpr uint32_t kBase = 0xE000E010;
    enum : uint32_t { CTRL = 0x0, LOAD = 0x4, VAL = 0x8, CALIB = 0xC };
    enum : uint32_t {
        CTRL_ENABLE = 1u << 0,
        CTRL_TICKINT = 1u << 1,
        CTRL_CLKSOURCE = 1u << 2,
        CTRL_COUNTFLAG = 1u << 16,
    };
    // No external reference clock (NOREF), TENMS not given.
    static constexpr uint32_t kCalib = 0x80000000u;

    // `tick` makes the SysTick exception pending.
    SysTick(Scheduler& sched, std::function<void()> tick) : sched_(sched), tick_(std::move(tick)) {}

    void reset();
    // The CPU clock changed at time `at` (the counter keeps its value and runs on at the new rate).
    void setClock(SimTime at, uint32_t hz);

    // Word registers at offsets 0x0-0xC. `sideEffect` is set when a read changed state
    // (reading CTRL clears COUNTFLAG).
    uint32_t read(uint32_t offset, bool& sideEffect);
    // The register as a read would see it, without the read's side effect.
    uint32_t peek(uint32_t offset) const;
    void write(uint32_t offset, uint32_t value);

    uint32_t value() const { return currentValue(sched_.now()); }
    bool running() const { return ctrl_ & CTRL_ENABLE; }
    void keepState(StateKeeper& k) {
        k.keep(hz_, ctrl_, load_, countFlag_, anchorVal_, anchorTime_, event_, eventTime_);
    }

private:
    uint64_t cyclesBetween(SimTime from, SimTime to) const;
    SimTime afterCycles(SimTime from, uint64_t cycles) const;
    uint32_t currentValue(SimTime t) const;
    // Starts counting from `val` at time `at`, and schedules the next step to 0.
    void anchor(SimTime at, uint32_t val);
    void schedule();
    void onZero();
    void catchUp(SimTime now);

    Scheduler& sched_;
    std::function<void()> tick_;
    uint32_t hz_ = 48'000'000;
    uint32_t ctrl_ = 0, load_ = 0;
    bool countFlag_ = false;
    // While stopped the counter holds `anchorVal_`; while running it counted `anchorVal_` at
    // `anchorTime_` and one down per CPU cycle since.
    uint32_t anchorVal_ = 0;
    SimTime anchorTime_ = 0;
    Scheduler::EventId event_ = 0;
    SimTime eventTime_ = kNever;
};

}  // namespace zsim

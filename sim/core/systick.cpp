#include "systick.hpp"

namespace zsim {

void SysTick::reset() {
    if (event_) sched_.cancel(event_);
    event_ = 0;
    eventTime_ = kNever;
    ctrl_ = 0;
    load_ = 0;
    countFlag_ = false;
    anchorVal_ = 0;
    anchorTime_ = sched_.now();
}

uint64_t SysTick::cyclesBetween(SimTime from, SimTime to) const {
    if (to <= from) return 0;
    return uint64_t((unsigned __int128)(to - from) * hz_ / kTicksPerSecond);
}

SimTime SysTick::afterCycles(SimTime from, uint64_t cycles) const {
    // The first time at which `cycles` whole cycles have passed.
    const auto num = (unsigned __int128)cycles * kTicksPerSecond;
    return from + SimTime((num + hz_ - 1) / hz_);
}

uint32_t SysTick::currentValue(SimTime t) const {
    if (!running()) return anchorVal_;
    const uint64_t c = cyclesBetween(anchorTime_, t);
    if (c <= anchorVal_) return uint32_t(anchorVal_ - c);
    if (load_ == 0) return 0;
    // Cycle anchorVal_ + 1 reloads LOAD; from there the counter repeats every LOAD + 1 cycles.
    const uint64_t k = c - anchorVal_ - 1;
    return uint32_t(load_ - k % (uint64_t(load_) + 1));
}

void SysTick::anchor(SimTime at, uint32_t val) {
    anchorTime_ = at;
    anchorVal_ = val;
    schedule();
}

void SysTick::schedule() {
    if (event_) sched_.cancel(event_);
    event_ = 0;
    eventTime_ = kNever;
    if (!running()) return;
    // The next step from 1 to 0: after anchorVal_ cycles, or, from 0, after a reload.
    uint64_t cycles;
    if (anchorVal_ >= 1)
        cycles = anchorVal_;
    else if (load_ >= 1)
        cycles = uint64_t(load_) + 1;
    else
        return;  // LOAD 0 holds the counter at 0: no ticks
    eventTime_ = afterCycles(anchorTime_, cycles);
    event_ = sched_.at(eventTime_, [this] { onZero(); });
}

void SysTick::onZero() {
    event_ = 0;
    countFlag_ = true;
    if (ctrl_ & CTRL_TICKINT) tick_();
    anchor(eventTime_, 0);
}

void SysTick::catchUp(SimTime now) {
    // A step to 0 that is due but whose event has not run yet happens before the change.
    while (event_ && eventTime_ <= now) {
        sched_.cancel(event_);
        onZero();
    }
}

void SysTick::setClock(SimTime at, uint32_t hz) {
    if (hz == 0 || hz == hz_) return;
    catchUp(at);
    if (running()) {
        const uint32_t v = currentValue(at);
        hz_ = hz;
        anchor(at, v);
    } else {
        hz_ = hz;
    }
}

uint32_t SysTick::peek(uint32_t offset) const {
    switch (offset) {
        // CLKSOURCE reads 1: without a reference clock the counter always runs on the CPU clock.
        case CTRL:
            return ctrl_ | CTRL_CLKSOURCE | (countFlag_ ? uint32_t(CTRL_COUNTFLAG) : 0u);
        case LOAD:
            return load_;
        case VAL:
            return currentValue(sched_.now());
        case CALIB:
            return kCalib;
        default:
            return 0;
    }
}

uint32_t SysTick::read(uint32_t offset, bool& sideEffect) {
    const uint32_t v = peek(offset);
    if (offset == CTRL && countFlag_) {
        // Reading CTRL clears COUNTFLAG.
        countFlag_ = false;
        sideEffect = true;
    }
    return v;
}

void SysTick::write(uint32_t offset, uint32_t value) {
    const SimTime now = sched_.now();
    catchUp(now);
    switch (offset) {
        case CTRL: {
            const bool was = running();
            const uint32_t v = currentValue(now);
            ctrl_ = value & (CTRL_ENABLE | CTRL_TICKINT);
            if (running() && !was)
                anchor(now, v);
            else if (!running() && was)
                anchor(now, v);  // holds the value, cancels the next step
            break;
        }
        case LOAD: {
            const uint32_t v = currentValue(now);
            load_ = value & 0x00FFFFFF;
            anchor(now, v);
            break;
        }
        case VAL:
            // Any write clears the counter and COUNTFLAG.
            countFlag_ = false;
            anchor(now, 0);
            break;
        default:
            break;
    }
}

}  // namespace zsim

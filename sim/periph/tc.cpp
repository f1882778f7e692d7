/*
 * Simulates a 16-bit up-counter without an event for each count. While it runs, the count is
 * derived from the time at which it was last zero (periodStart_) and the length of one count;
 * while it stands still, stoppedCount_ holds the value. A single timer is set for the next wrap,
 * which raises the overflow and match flags and plans the wrap after it. A change to the count,
 * the start time or the top must be followed by replan(), or the wrap would come at the old
 * moment.
 */
#include "tc.hpp"

#include <cstdio>

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
// Indexed by the three-bit CTRLA.PRESCALER, so the index stays inside the table. The steps double
// up to 16 and then quadruple: code 4 gives 16, code 5 gives 64.
constexpr unsigned kPrescalers[8] = {1, 2, 4, 8, 16, 64, 256, 1024};
// CTRLA.MODE (0 16-bit, 1 8-bit, 2 32-bit), CTRLA.PRESCALER, CTRLBSET.CMD.
constexpr Field kMode{2, 2}, kPrescaler{8, 3}, kCommand{5, 3, FieldAccess::WriteOnly};
// CTRLA fields that may change only while the counter is disabled: everything but SWRST and
// ENABLE (MODE, PRESCSYNC, RUNSTDBY, ONDEMAND, PRESCALER, ALOCK, capture settings, DMAOS).
constexpr uint32_t kCtrlaProtected = ~(Tc::CTRLA_SWRST | Tc::CTRLA_ENABLE);
}  // namespace

Tc::Tc(SimContext& ctx, const Instance& inst)
    : Peripheral(ctx, inst.name, inst.base, 0x34), irqLine_(inst.irqLine) {
    addRegister(
        regdef(CTRLA, 4, "CTRLA", 0, Access::ReadWrite, 0x0F3F0FFF, {},
               [this](uint32_t v, uint32_t old, uint32_t, uint32_t) { ctrlaWritten(v, old); }));
    // CTRLB (shadow kept in CTRLBSET): 0 DIR, 1 LUPD, 2 ONESHOT, 7:5 CMD.
    addRegister(regdef(
        CTRLBCLR, 1, "CTRLBCLR", 0, Access::ClearMask, 0xE7,
        [this](uint32_t) { return reg(CTRLBSET); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) { ctrlbWritten(v, false); }));
    addRegister(
        regdef(CTRLBSET, 1, "CTRLBSET", 0, Access::SetMask, 0xE7, {},
               [this](uint32_t v, uint32_t, uint32_t, uint32_t) { ctrlbWritten(v, true); }));
    addRegister(regdef(EVCTRL, 2, "EVCTRL", 0, Access::ReadWrite, 0x3137));
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 1, "INTENCLR", "INTENSET", 0x33,
                             [this] { updateLine(); });
    addRegister(pair.clear);
    addRegister(pair.set);
    addRegister(regdef(INTFLAG, 1, "INTFLAG", 0, Access::W1C, 0x33, {},
                       afterWrite([this] { updateLine(); })));
    addRegister(regdef(STATUS, 1, "STATUS", 0x01, Access::ReadOnly, ~0u, [this](uint32_t s) {
        // STOP (bit 0) reads 1 while the counter is stopped.
        return (s & ~1u) | (running() ? 0u : 1u);
    }));
    // WAVE: 1:0 WAVEGEN (0 NFRQ, 1 MFRQ, 2 NPWM, 3 MPWM).
    addRegister(
        regdef(WAVE, 1, "WAVE", 0, Access::ReadWrite, 0x03, {}, afterWrite([this] { replan(); })));
    addRegister(regdef(DRVCTRL, 1, "DRVCTRL", 0, Access::ReadWrite, 0x03));
    addRegister(regdef(DBGCTRL, 1, "DBGCTRL", 0, Access::ReadWrite, 0x01));
    addRegister(regdef(SYNCBUSY, 4, "SYNCBUSY", 0, Access::ReadOnly));
    addRegister(regdef(
        COUNT, 2, "COUNT", 0, Access::ReadWrite, 0xFFFF, [this](uint32_t) { return count(); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) {
            // A running counter stores no count, so its start is moved back instead: after a write
            // of 100 the period seems to have begun 100 counts ago, and count() returns 100.
            if (running())
                periodStart_ = ctx_.sched.now() - SimTime(v) * ticksPerCount();
            else
                stoppedCount_ = v;
            replan();
        }));
    // CC0 can be the top, so writing it may move the wrap. CC1 is only compared at the wrap and
    // needs no new plan.
    addRegister(
        regdef(CC0, 2, "CC0", 0, Access::ReadWrite, 0xFFFF, {}, afterWrite([this] { replan(); })));
    addRegister(regdef(CC1, 2, "CC1", 0));
    addRegister(regdef(CCBUF0, 2, "CCBUF0", 0));
    addRegister(regdef(CCBUF1, 2, "CCBUF1", 0));
}

void Tc::reset() {
    wrapTimer_.cancel();
    Peripheral::reset();
    stoppedCount_ = 0;
    // Comes last so that the line is worked out from the flags and mask as the reset left them.
    updateLine();
}

unsigned Tc::prescaler() const {
    return kPrescalers[kPrescaler.get(reg(CTRLA))];
}

// Wave modes 1 and 3 take the top from CC0; the others run through the full 16 bits. The top is
// the last value counted, not the number of counts.
uint32_t Tc::top() const {
    const uint32_t wavegen = reg(WAVE) & 3;
    return (wavegen == 1 || wavegen == 3) ? reg(CC0) : 0xFFFFu;
}

SimTime Tc::ticksPerCount() const {
    return cyclesAt(prescaler(), kClockHz);
}

SimTime Tc::period() const {
    // Zero is a count too: a top of 999 gives 1000 counts, and 0xFFFF gives 65536, which still
    // fits the 32-bit sum.
    return SimTime(top() + 1) * ticksPerCount();
}

uint32_t Tc::count() const {
    if (!running()) return stoppedCount_;
    // The division rounds down, so 2.7 elapsed counts read as 2.
    return uint32_t(((ctx_.sched.now() - periodStart_) / ticksPerCount()) & 0xFFFF);
}

void Tc::ctrlaWritten(uint32_t v, uint32_t old) {
    // A software reset wins over whatever else the same write holds.
    if (v & CTRLA_SWRST) {
        reset();
        return;
    }
    // The old ENABLE decides. Fields written together with the enabling bit are accepted, while a
    // write that disables the counter cannot change the prescaler as well; stop() needs the old
    // one to turn elapsed time into counts.
    if ((old & CTRLA_ENABLE) && ((v ^ old) & kCtrlaProtected)) {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "CTRLA written (0x%08X) while enabled changes protected fields; ignored", v);
        report(buf);
        v = (v & ~kCtrlaProtected) | (old & kCtrlaProtected);
        reg(CTRLA) = v;
    }
    if (kMode.get(v))
        report(ProblemKind::Unmodelled, "CTRLA.MODE other than 16-bit is not modelled");
    // Only a change of ENABLE starts or stops the counter, so writing the enabled value again does
    // not disturb a running period.
    if ((v & CTRLA_ENABLE) && !(old & CTRLA_ENABLE)) start();
    if (!(v & CTRLA_ENABLE) && (old & CTRLA_ENABLE)) stop();
}

void Tc::ctrlbWritten(uint32_t bits, bool set) {
    uint32_t& shadow = reg(CTRLBSET);
    const uint32_t flags = bits & 0x07;
    shadow = set ? (shadow | flags) : (shadow & ~flags);
    if (shadow & 0x05)
        report(ProblemKind::Unmodelled,
               "CTRLB.DIR / ONESHOT (counting down, one-shot) are not modelled");
    if (!set) return;
    // Commands: 1 RETRIGGER, 2 STOP, 3 UPDATE, 4 READSYNC; executed at once, CMD reads 0.
    switch (kCommand.get(bits)) {
        case 1:
            // Both cases begin again at zero. A running counter only needs a new start time; a
            // stopped one needs ENABLE set here, because start() does not set it and replan()
            // plans nothing for a counter that is not running.
            if (running()) {
                periodStart_ = ctx_.sched.now();
                replan();
            } else {
                reg(CTRLA) |= CTRLA_ENABLE;
                stoppedCount_ = 0;
                start();
            }
            break;
        case 2:
            if (running()) {
                reg(CTRLA) &= ~CTRLA_ENABLE;
                stop();
            }
            break;
        case 3:
            // Both buffered values are taken over before replan(), which may find a new top in
            // CC0.
            reg(CC0) = reg(CCBUF0);
            reg(CC1) = reg(CCBUF1);
            replan();
            break;
        default:
            break;  // READSYNC: COUNT always reads the live value here
    }
}

void Tc::start() {
    // Moves the start back by the held count, so a counter stopped at 300 goes on from 300 instead
    // of 0.
    periodStart_ = ctx_.sched.now() - SimTime(stoppedCount_) * ticksPerCount();
    replan();
}

void Tc::stop() {
    // Worked out here and not through count(), which returns the old stoppedCount_ when the
    // counter is not running; both callers have cleared ENABLE by now.
    stoppedCount_ = uint32_t(((ctx_.sched.now() - periodStart_) / ticksPerCount()) & 0xFFFF);
    wrapTimer_.cancel();
}

void Tc::replan() {
    // Cancelling first leaves at most one wrap pending, and none for a stopped counter.
    wrapTimer_.cancel();
    if (!running()) return;
    // With a top of 999, a count of 200 wraps 1000 counts after periodStart_; a count of 1500 is
    // already past the top and wraps at 65536.
    const uint32_t c = count();
    const uint32_t t = top();
    // A counter already beyond a lowered top runs on to 0xFFFF before it wraps.
    const uint32_t last = c > t ? 0xFFFFu : t;
    const SimTime wrapAt = periodStart_ + SimTime(last + 1) * ticksPerCount();
    // The new period begins at the planned moment, so successive periods join without drift.
    // periodStart_ must move before wrap(), whose replan() measures from it.
    wrapTimer_.at(wrapAt, [this, wrapAt] {
        periodStart_ = wrapAt;
        wrap();
    });
}

void Tc::wrap() {
    // Both compare channels see their match once in every period that passes their value.
    uint8_t flags = OVF;
    // The match flags rise together with OVF at the wrap. With a top of 999, a CC1 of 250 sets MC1
    // and a CC1 of 1200 does not.
    const uint32_t t = top();
    if (reg(CC0) <= t) flags |= MC0;
    if (reg(CC1) <= t) flags |= MC1;
    reg(INTFLAG) |= flags;
    updateLine();
    replan();
}

void Tc::updateLine() {
    // The line is a level, high while some flag is both set and enabled, so this has to run after
    // each change to either register.
    ctx_.irq.setLevel(irqLine_, (reg(INTFLAG) & reg(INTENSET)) != 0);
}

}  // namespace zsim

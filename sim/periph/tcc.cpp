/*
 * Turns register writes into a record of the tone. Writes to CTRLA, CTRLBSET, WAVE, PER and the CC
 * registers, like a reset or a routing change, end in refresh(), which works out the tone from the
 * registers and appends to timeline_ when it differs from the last one recorded. The buffer
 * registers stay without effect until the UPDATE command copies them over. Interrupt state takes a
 * separate path: changes to INTFLAG or its enables lead to updateLines(), which sets the line
 * levels.
 */
#include "tcc.hpp"

#include <cstdio>

#include "core/bits.hpp"
#include "core/scheduler.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
// The index is the 3-bit PRESCALER field, so it cannot run past the table; code 5, for example,
// divides by 64.
constexpr unsigned kPrescalers[8] = {1, 2, 4, 8, 16, 64, 256, 1024};
// CTRLA.PRESCALER, CTRLBSET.CMD.
constexpr Field kPrescaler{8, 3}, kCommand{5, 3, FieldAccess::WriteOnly};
// CTRLA fields that may change only while the counter is disabled.
constexpr uint32_t kCtrlaProtected = ~(Tcc::CTRLA_SWRST | Tcc::CTRLA_ENABLE);
}  // namespace

Tcc::Tcc(SimContext& ctx, const Instance& inst, unsigned toneChannel)
    : Peripheral(ctx, inst.name, inst.base, 0x80),
      channels_(inst.channels),
      toneChannel_(toneChannel),
      irqLine0_(inst.irqLine0) {
    auto retone = afterWrite([this] { refresh(); });
    // CTRLA: 0 SWRST, 1 ENABLE, 6:5 RESOLUTION, 10:8 PRESCALER, 11 RUNSTDBY, 13:12 PRESCSYNC,
    // 14 ALOCK, 15 MSYNC, 23 DMAOS, 27:24 CPTEN.
    addRegister(
        regdef(CTRLA, 4, "CTRLA", 0, Access::ReadWrite, 0x0F80FF63, {},
               [this](uint32_t v, uint32_t old, uint32_t, uint32_t) { ctrlaWritten(v, old); }));
    // CTRLB (shadow in CTRLBSET): 0 DIR, 1 LUPD, 2 ONESHOT, 4:3 IDXCMD, 7:5 CMD.
    addRegister(regdef(
        CTRLBCLR, 1, "CTRLBCLR", 0, Access::ClearMask, 0xFF,
        [this](uint32_t) { return reg(CTRLBSET); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) { ctrlbWritten(v, false); }));
    addRegister(
        regdef(CTRLBSET, 1, "CTRLBSET", 0, Access::SetMask, 0xFF, {},
               [this](uint32_t v, uint32_t, uint32_t, uint32_t) { ctrlbWritten(v, true); }));
    addRegister(regdef(SYNCBUSY, 4, "SYNCBUSY", 0, Access::ReadOnly));
    addRegister(regdef(FCTRLA, 4, "FCTRLA", 0));
    addRegister(regdef(FCTRLB, 4, "FCTRLB", 0));
    // WEXCTRL: 1:0 OTMX, 11:8 DTIEN0..3, 23:16 DTLS, 31:24 DTHS; enable-protected.
    addRegister(regdef(WEXCTRL, 4, "WEXCTRL", 0, Access::ReadWrite, 0xFFFF0F03, {},
                       [this](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                           // Writing back the present value is harmless, so it passes without a
                           // report even while enabled.
                           if (!enabled() || v == old) return;
                           report("WEXCTRL written while enabled; ignored");
                           // The register already holds the new value when this runs, so ignoring
                           // the write means putting the old one back.
                           reg(WEXCTRL) = old;
                       }));
    addRegister(regdef(DRVCTRL, 4, "DRVCTRL", 0));
    addRegister(regdef(DBGCTRL, 1, "DBGCTRL", 0, Access::ReadWrite, 0x05));
    addRegister(regdef(EVCTRL, 4, "EVCTRL", 0));
    // Interrupt flags: 0 OVF, 1 TRG, 2 CNT, 3 ERR, 10 UFS, 11 DFS, 12 FAULTA, 13 FAULTB,
    // 14 FAULT0, 15 FAULT1, 19:16 MC0..3.
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 4, "INTENCLR", "INTENSET", 0x000FFC0F,
                             [this] { updateLines(); });
    addRegister(pair.clear);
    addRegister(pair.set);
    addRegister(regdef(INTFLAG, 4, "INTFLAG", 0, Access::W1C, 0x000FFC0F, {},
                       afterWrite([this] { updateLines(); })));
    // Bit 0 is worked out at each read as the inverse of ENABLE, so it needs no update when the
    // counter starts or stops.
    addRegister(regdef(STATUS, 4, "STATUS", 0x00000001, Access::ReadOnly, ~0u,
                       [this](uint32_t s) { return (s & ~1u) | (enabled() ? 0u : 1u); }));
    addRegister(regdef(COUNT, 4, "COUNT", 0, Access::ReadWrite, 0x00FFFFFF));
    addRegister(regdef(PATT, 2, "PATT", 0));
    addRegister(regdef(WAVE, 4, "WAVE", 0, Access::ReadWrite, ~0u, {}, retone));
    addRegister(regdef(PER, 4, "PER", 0x00FFFFFF, Access::ReadWrite, 0x00FFFFFF, {}, retone));
    // With four channels the last pair is CC3 at 0x50 and CCBUF3 at 0x7C, which just fits the
    // 0x80-byte window.
    for (unsigned n = 0; n < channels_; ++n) {
        addRegister(
            regdef(CC0 + 4 * n, 4, regName("CC", n), 0, Access::ReadWrite, 0x00FFFFFF, {}, retone));
        addRegister(
            regdef(CCBUF0 + 4 * n, 4, regName("CCBUF", n), 0, Access::ReadWrite, 0x00FFFFFF));
    }
    addRegister(regdef(PATTBUF, 2, "PATTBUF", 0));
    addRegister(regdef(PERBUF, 4, "PERBUF", 0x00FFFFFF, Access::ReadWrite, 0x00FFFFFF));
}

// The registers go back first, so refresh() finds ENABLE clear and closes a sounding tone with an
// "off" entry. The timeline itself is kept.
void Tcc::reset() {
    Peripheral::reset();
    updateLines();
    refresh();
}

unsigned Tcc::prescaler() const {
    return kPrescalers[kPrescaler.get(reg(CTRLA))];
}

// One period is PER + 1 counts: prescaler 1 and PER 23999 give 24 MHz / 24000 = 1000 Hz. The added
// 1 also keeps the divisor above zero for PER 0.
double Tcc::frequencyHz() const {
    return double(kClockHz) / prescaler() / (double(reg(PER)) + 1.0);
}

// CC 12000 with PER 23999 gives 0.5. A compare value beyond the period, such as CC 150 with PER
// 99, would give 1.5 and is held at 1.
double Tcc::duty() const {
    const double d = double(reg(CC0 + 4 * toneChannel_)) / (double(reg(PER)) + 1.0);
    return d > 1.0 ? 1.0 : d;
}

void Tcc::ctrlaWritten(uint32_t v, uint32_t old) {
    if (v & CTRLA_SWRST) {
        reset();
        return;
    }
    // The old ENABLE decides: a write that clears ENABLE and changes the prescaler together is
    // still refused its prescaler, while one that sets both from the disabled state is accepted.
    if ((old & CTRLA_ENABLE) && ((v ^ old) & kCtrlaProtected)) {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "CTRLA written (0x%08X) while enabled changes protected fields; ignored", v);
        report(buf);
        // Only the protected fields are put back; the ENABLE bit of the same write still takes
        // effect.
        reg(CTRLA) = (v & ~kCtrlaProtected) | (old & kCtrlaProtected);
    }
    refresh();
}

void Tcc::ctrlbWritten(uint32_t bits, bool set) {
    uint32_t& shadow = reg(CTRLBSET);
    // Bits 4:0 are kept in the shadow; the command in bits 7:5 is acted on below and not stored.
    const uint32_t flags = bits & 0x1F;
    shadow = set ? (shadow | flags) : (shadow & ~flags);
    if (!set) return;
    // Commands: 1 RETRIGGER, 2 STOP, 3 UPDATE, 4 READSYNC, 5 DMAOS; executed at once.
    switch (kCommand.get(bits)) {
        case 2:
            reg(CTRLA) &= ~CTRLA_ENABLE;
            break;
        case 3:
            // All values are copied before refresh() runs, so a new period and duty give one
            // timeline entry and no mixed tone in between.
            reg(PER) = reg(PERBUF);
            reg(PATT) = reg(PATTBUF);
            for (unsigned n = 0; n < channels_; ++n) reg(CC0 + 4 * n) = reg(CCBUF0 + 4 * n);
            break;
        default:
            break;
    }
    refresh();
}

void Tcc::refresh() {
    const uint32_t wavegen = reg(WAVE) & 7;
    const bool routed = routed_ ? routed_() : true;
    const bool on = enabled() && routed;
    // Tested against sounding_ so that the report comes when a tone starts, not at each change
    // while it sounds.
    if (on && wavegen != 2 && !sounding_)
        report(ProblemKind::Unmodelled,
               "waveform generation other than normal PWM is not modelled; tone assumed NPWM");
    const double f = frequencyHz(), d = duty();
    // While silent, new settings add nothing. Exact comparison of the doubles works because equal
    // register values give equal results.
    if (on == sounding_ && (!on || (f == lastFreq_ && d == lastDuty_))) return;
    if (on) {
        timeline_.push_back({ctx_.sched.now(), true, f, d});
        lastFreq_ = f;
        lastDuty_ = d;
    } else {
        // The "off" entry carries the stored tone, since the registers may already hold other
        // values, for instance after a reset.
        timeline_.push_back({ctx_.sched.now(), false, lastFreq_, lastDuty_});
    }
    sounding_ = on;
}

void Tcc::updateLines() {
    const uint32_t active = reg(INTFLAG) & reg(INTENSET);
    // Line 0: OVF, TRG, CNT, ERR, UFS, DFS and the faults; then one line per compare channel.
    ctx_.irq.setLevel(irqLine0_, (active & 0x0000FC0F) != 0);
    for (unsigned n = 0; n < channels_; ++n)
        ctx_.irq.setLevel(irqLine0_ + 1 + int(n), (active >> (16 + n)) & 1u);
}

}  // namespace zsim

/*
 * Models crystal start-up and the five interrupt lines. A write that turns ENABLE on starts that
 * crystal's timer, and its expiry sets the ready bit in STATUS and INTFLAG. Expiry, flag and
 * enable writes, and reset then call updateLines().
 */
#include "oscctrl.hpp"

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
// Interrupt flag groups of the five lines.
constexpr uint32_t kLineMasks[5] = {0x00000005, 0x0000000A, 0x00001F00, 0x000F0000, 0x0F000000};
// The union of the five line masks, which do not overlap, so each flag belongs to one line.
constexpr uint32_t kFlagMask = 0x0F0F1F0F;
constexpr Field kStartup{20, 4};  // XOSCCTRL.STARTUP
}  // namespace

Oscctrl::Oscctrl(SimContext& ctx) : Peripheral(ctx, "OSCCTRL", kBase, 0x58) {
    addRegister(regdef(EVCTRL, 1, "EVCTRL", 0, Access::ReadWrite, 0x0F));
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 4, "INTENCLR", "INTENSET", kFlagMask,
                             [this] { updateLines(); });
    addRegister(pair.clear);
    addRegister(pair.set);
    addRegister(regdef(INTFLAG, 4, "INTFLAG", 0, Access::W1C, kFlagMask, {},
                       afterWrite([this] { updateLines(); })));
    addRegister(regdef(STATUS, 4, "STATUS", DFLLRDY, Access::ReadOnly));
    addRegister(
        regdef(XOSCCTRL0, 4, "XOSCCTRL0", 0x00000080, Access::ReadWrite, ~0u, {},
               [this](uint32_t v, uint32_t old, uint32_t, uint32_t) { xoscWritten(0, v, old); }));
    addRegister(
        regdef(XOSCCTRL1, 4, "XOSCCTRL1", 0x00000080, Access::ReadWrite, ~0u, {},
               [this](uint32_t v, uint32_t old, uint32_t, uint32_t) { xoscWritten(1, v, old); }));
    addRegister(regdef(DFLLCTRLA, 1, "DFLLCTRLA", 0x82));
    addRegister(regdef(DFLLCTRLB, 1, "DFLLCTRLB", 0x00));
    addRegister(regdef(DFLLVAL, 4, "DFLLVAL", 0));
    addRegister(regdef(DFLLMUL, 4, "DFLLMUL", 0));
    addRegister(regdef(DFLLSYNC, 1, "DFLLSYNC", 0, Access::ReadOnly));
    for (unsigned n = 0; n < 2; ++n) {
        const uint32_t b = n ? DPLL1 : DPLL0;
        addRegister(regdef(b + 0x00, 1, regName("DPLLCTRLA", n), 0x80));
        addRegister(regdef(b + 0x04, 4, regName("DPLLRATIO", n), 0));
        addRegister(regdef(b + 0x08, 4, regName("DPLLCTRLB", n), 0x20));
        addRegister(regdef(b + 0x0C, 4, regName("DPLLSYNCBUSY", n), 0, Access::ReadOnly));
        addRegister(regdef(b + 0x10, 4, regName("DPLLSTATUS", n), 0, Access::ReadOnly));
    }
}

SimTime Oscctrl::startupTime(uint32_t startupField) {
    // A field of 3 gives 8 periods, about 244 us; 15 gives 32768 periods, one second.
    return cyclesAt(uint64_t(1) << (startupField & 0x0F), 32768);
}

void Oscctrl::reset() {
    // A timer left running would set a ready bit after the reset had cleared it.
    for (Timer& t : ready_) t.cancel();
    Peripheral::reset();
    updateLines();
}

// Acts only when ENABLE changes: rewriting the register while the oscillator is on does not
// restart the start-up, even with another STARTUP value.
void Oscctrl::xoscWritten(unsigned n, uint32_t value, uint32_t old) {
    const uint32_t rdy = n ? XOSCRDY1 : XOSCRDY0;
    const bool on = value & XOSCCTRL_ENABLE, wasOn = old & XOSCCTRL_ENABLE;
    if (on && !wasOn) {
        ready_[n].after(startupTime(kStartup.get(value)), [this, rdy] {
            reg(STATUS) |= rdy;
            reg(INTFLAG) |= rdy;
            updateLines();
        });
    } else if (!on && wasOn) {
        // Switching off during start-up must stop the pending expiry, or it would report a
        // disabled oscillator as ready. A ready flag already in INTFLAG stays until it is cleared
        // there.
        ready_[n].cancel();
        reg(STATUS) &= ~rdy;
    }
}

void Oscctrl::updateLines() {
    const uint32_t active = reg(INTFLAG) & reg(INTENSET);
    for (int i = 0; i < 5; ++i) ctx_.irq.setLevel(kIrqLine0 + i, (active & kLineMasks[i]) != 0);
}

}  // namespace zsim

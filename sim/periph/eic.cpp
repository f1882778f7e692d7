/*
 * Turns pin levels into external interrupts. setLineInput() records a level and passes a change to
 * edge(), which sets the line's INTFLAG bit when the configured sense matches; updateLines() then
 * drives the interrupt outputs from INTFLAG and the enable mask. applyLevels() tests the level
 * senses again when the controller is switched on and after a write to INTFLAG, because the input
 * need not change at those moments.
 */
#include "eic.hpp"

#include <cstdio>

#include "reg_helpers.hpp"

namespace zsim {

Eic::Eic(SimContext& ctx) : Peripheral(ctx, "EIC", kBase, 0x3C) {
    addRegister(
        regdef(CTRLA, 1, "CTRLA", 0, Access::ReadWrite, CTRLA_SWRST | CTRLA_ENABLE | CTRLA_CKSEL,
               {}, [this](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                   // The software reset completes at once (SYNCBUSY never shows it).
                   if (v & CTRLA_SWRST) {
                       reset();
                       return;
                   }
                   if ((v ^ old) & CTRLA_CKSEL && (old & CTRLA_ENABLE)) {
                       report("CTRLA.CKSEL changed while the controller is enabled; ignored");
                       reg(CTRLA) = (v & ~uint32_t(CTRLA_CKSEL)) | (old & CTRLA_CKSEL);
                   }
                   // Changes seen while the controller is off set no flag, so a level that is
                   // already active has to be picked up here. An edge that passed meanwhile is not
                   // recovered.
                   if ((v & CTRLA_ENABLE) && !(old & CTRLA_ENABLE)) applyLevels();
                   updateLines();
               }));
    addRegister(regdef(NMICTRL, 1, "NMICTRL", 0, Access::ReadWrite, 0x1F));
    addRegister(regdef(NMIFLAG, 2, "NMIFLAG", 0, Access::W1C, 0x0001));
    addRegister(regdef(SYNCBUSY, 4, "SYNCBUSY", 0, Access::ReadOnly));
    addRegister(regdef(EVCTRL, 4, "EVCTRL", 0, Access::ReadWrite, 0xFFFF));
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 4, "INTENCLR", "INTENSET", 0xFFFF,
                             [this] { updateLines(); });
    addRegister(pair.clear);
    addRegister(pair.set);
    // The order matters: a level that is still active sets its flag again before the outputs are
    // worked out, so its interrupt does not drop in between. Cleared edge flags stay clear.
    addRegister(regdef(INTFLAG, 4, "INTFLAG", 0, Access::W1C, 0xFFFF, {}, afterWrite([this] {
                           applyLevels();
                           updateLines();
                       })));
    // The sense configuration, the asynchronous and debounce selections are enable-protected:
    // writes while the controller is on are ignored.
    auto protectedReg = [this](uint32_t offset, const char* name, uint32_t mask) {
        return regdef(offset, 4, name, 0, Access::ReadWrite, mask, {},
                      [this, offset, name](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                          if (!enabled() || v == old) return;
                          char buf[96];
                          std::snprintf(
                              buf, sizeof buf,
                              "%s written (0x%08X) while the controller is enabled; ignored", name,
                              v);
                          report(buf);
                          reg(offset) = old;
                      });
    };
    addRegister(protectedReg(ASYNCH, "ASYNCH", 0xFFFF));
    addRegister(protectedReg(CONFIG0, "CONFIG0", ~0u));
    addRegister(protectedReg(CONFIG1, "CONFIG1", ~0u));
    addRegister(protectedReg(DEBOUNCEN, "DEBOUNCEN", 0xFFFF));
    addRegister(protectedReg(DPRESCALER, "DPRESCALER", 0x0003FFFF));
    addRegister(regdef(PINSTATE, 4, "PINSTATE", 0, Access::ReadOnly, ~0u, [this](uint32_t) {
        uint32_t v = 0;
        for (unsigned n = 0; n < kLines; ++n)
            if (input_[n]) v |= 1u << n;
        return v;
    }));
}

void Eic::reset() {
    Peripheral::reset();
    // The outputs follow the registers only through this call; without it a raised interrupt would
    // outlast the reset.
    updateLines();
}

Eic::Sense Eic::sense(unsigned line) const {
    const uint32_t cfg = reg(line < 8 ? CONFIG0 : CONFIG1);
    return Sense((cfg >> (4 * (line % 8))) & 0x7);
}

void Eic::setLineInput(unsigned line, bool high) {
    const bool before = input_[line];
    input_[line] = high;
    if (before != high) edge(line, before, high);
}

// Expects `before` and `now` to differ, as setLineInput() ensures; that is why Both matches
// without a test.
void Eic::edge(unsigned line, bool before, bool now) {
    if (!enabled()) return;
    bool hit = false;
    switch (sense(line)) {
        case Rise:
            hit = !before && now;
            break;
        case Fall:
            hit = before && !now;
            break;
        case Both:
            hit = true;
            break;
        case High:
            hit = now;
            break;
        case Low:
            hit = !now;
            break;
        default:
            break;
    }
    if (!hit) return;
    reg(INTFLAG) |= 1u << line;
    updateLines();
}

// Only adds flags and leaves the outputs alone, so callers follow it with updateLines().
void Eic::applyLevels() {
    if (!enabled()) return;
    for (unsigned n = 0; n < kLines; ++n) {
        const Sense s = sense(n);
        if ((s == High && input_[n]) || (s == Low && !input_[n])) reg(INTFLAG) |= 1u << n;
    }
}

void Eic::updateLines() {
    const uint32_t active = reg(INTFLAG) & reg(INTENSET);
    for (unsigned n = 0; n < kLines; ++n) ctx_.irq.setLevel(kIrqLine0 + int(n), (active >> n) & 1u);
}

}  // namespace zsim

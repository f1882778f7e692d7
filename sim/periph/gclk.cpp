#include "gclk.hpp"

#include "reg_helpers.hpp"

namespace zsim {

Gclk::Gclk(SimContext& ctx) : Peripheral(ctx, "GCLK", kBase, 0x140) {
    // CTRLA bit 0 is the software reset: it completes at once.
    addRegister(regdef(CTRLA, 1, "CTRLA", 0, Access::ReadWrite, 0x01, {},
                       [this](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           if (v & 1) reset();
                       }));
    addRegister(regdef(SYNCBUSY, 4, "SYNCBUSY", 0, Access::ReadOnly));
    // GENCTRL: 3:0 SRC, 8 GENEN, 9 IDC, 10 OOV, 11 OE, 12 DIVSEL, 13 RUNSTDBY, 31:16 DIV.
    // Generator 0 runs from the DFLL (source 6) out of reset.
    for (unsigned n = 0; n < kGenerators; ++n)
        addRegister(regdef(GENCTRL + 4 * n, 4, regName("GENCTRL", n), n == 0 ? 0x00000106u : 0u,
                           Access::ReadWrite, 0xFFFF3F0Fu));
    // PCHCTRL: 3:0 GEN, 6 CHEN, 7 WRTLOCK.
    for (unsigned m = 0; m < kChannels; ++m)
        addRegister(regdef(PCHCTRL + 4 * m, 4, regName("PCHCTRL", m), 0, Access::ReadWrite, 0xCF));
}

}  // namespace zsim

/*
 * Registers the MCLK block and turns a valid CPUDIV write into a new CPU clock at once. CPUDIV
 * writes, INTFLAG and enable writes, and reset all end in updateLine(), which derives the
 * interrupt line from the registers.
 */
#include "mclk.hpp"

#include <string>

#include "reg_helpers.hpp"

namespace zsim {

Mclk::Mclk(SimContext& ctx) : Peripheral(ctx, "MCLK", kBase, 0x24) {
    addRegister(regdef(CTRLA, 1, "CTRLA", 0, Access::ReadWrite, 0x04));
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 1, "INTENCLR", "INTENSET", INTFLAG_CKRDY,
                             [this] { updateLine(); });
    addRegister(pair.clear);
    addRegister(pair.set);
    // CKRDY (bit 0) says the divider last written is in force; it is write-one-to-clear.
    addRegister(regdef(INTFLAG, 1, "INTFLAG", INTFLAG_CKRDY, Access::W1C, INTFLAG_CKRDY, {},
                       afterWrite([this] { updateLine(); })));
    addRegister(regdef(HSDIV, 1, "HSDIV", 0x01, Access::ReadOnly));
    // CPUDIV: the CPU clock is the main clock divided by 1, 2, 4 ... 128.
    addRegister(regdef(CPUDIV, 1, "CPUDIV", 0x01, Access::ReadWrite, 0xFF, {},
                       [this](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                           // v & (v - 1) clears the lowest set bit: 6 & 5 = 4 is refused, 8 & 7 =
                           // 0 passes. Zero needs its own test, as it would pass the bit test and
                           // then divide by zero below.
                           if (v == 0 || (v & (v - 1)) != 0) {
                               report("CPUDIV written with " + std::to_string(v) +
                                      ", not a power of two from 1 to 128; ignored");
                               // Keeps the register in step with the clock still in force; CKRDY
                               // stays as it was.
                               reg(CPUDIV) = old;
                               return;
                           }
                           ctx_.cpu.setCpuHz(kMainClockHz / v);
                           reg(INTFLAG) |= INTFLAG_CKRDY;
                           updateLine();
                       }));
    addRegister(regdef(AHBMASK, 4, "AHBMASK", 0x00FFFFFF));
    addRegister(regdef(APBAMASK, 4, "APBAMASK", 0x000007FF));
    addRegister(regdef(APBBMASK, 4, "APBBMASK", 0x00018056));
    addRegister(regdef(APBCMASK, 4, "APBCMASK", 0x00002000));
    addRegister(regdef(APBDMASK, 4, "APBDMASK", 0x00000000));
    // Comes last because reset() reads registers added above.
    reset();
}

void Mclk::reset() {
    Peripheral::reset();
    // Must follow the base reset, which puts CPUDIV back to 1.
    ctx_.cpu.setCpuHz(kMainClockHz / reg(CPUDIV));
    updateLine();
}

void Mclk::updateLine() {
    ctx_.irq.setLevel(kIrqLine, (reg(INTFLAG) & reg(INTENSET)) != 0);
}

}  // namespace zsim

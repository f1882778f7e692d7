// The CPU clock's two settings. The display raises it for each stored picture and the engineer
// screen leaves it raised; drawing the next picture restores it.
#ifndef CPU_CLOCK_H
#define CPU_CLOCK_H

#include <cstdint>

#include "mclk.h"
#include "nvmctrl.h"

// Raised: one flash wait state, then the CPU at generic clock 0 (48 MHz). Normal: no wait state,
// then the CPU at 24 MHz. Automatic wait states (CTRLA bit 2) stay on in both. Raising sets the
// wait state before the divider, so the flash keeps up throughout. Restoring drops the wait
// state first as well: from that write until the divider of 2 is in force (a few instructions)
// the CPU still runs at 48 MHz with no read wait state programmed, and relies on the automatic
// wait states for those flash reads. Lowering the divider first would avoid that window.
inline void CpuClockSet(uint16_t nvmCtrla, uint8_t cpuDiv) {
    NVMCTRL_REGS->NVMCTRL_CTRLA = nvmCtrla;
    MCLK_REGS->MCLK_CPUDIV = cpuDiv;
    // The new divider is in force once the main clock reports clock ready.
    while ((MCLK_REGS->MCLK_INTFLAG & MCLK_INTFLAG_CKRDY_Msk) == 0U) {
    }
}

inline void CpuClockRaise() {
    CpuClockSet(0x0104U, MCLK_CPUDIV_DIV1);  // RWS = 1, AUTOWS
}

inline void CpuClockRestore() {
    CpuClockSet(0x0004U, MCLK_CPUDIV_DIV2);  // RWS = 0, AUTOWS
}

#endif  // CPU_CLOCK_H

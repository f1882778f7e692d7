// OSCCTRL: crystal oscillators and the DFLL.
#ifndef OSCCTRL_H
#define OSCCTRL_H

#include <cstddef>
#include <cstdint>

struct oscctrl_registers_t {
    uint8_t reserved_0x00[0x10];
    volatile uint32_t OSCCTRL_STATUS;       // 0x10
    volatile uint32_t OSCCTRL_XOSCCTRL[2];  // 0x14 + 4n: crystal oscillator n
};

static_assert(offsetof(oscctrl_registers_t, OSCCTRL_STATUS) == 0x10);
static_assert(offsetof(oscctrl_registers_t, OSCCTRL_XOSCCTRL[1]) == 0x18);

#define OSCCTRL_BASE_ADDRESS 0x40001000UL
#define OSCCTRL_REGS (reinterpret_cast<oscctrl_registers_t*>(OSCCTRL_BASE_ADDRESS))

// STATUS
#define OSCCTRL_STATUS_XOSCRDY1_Msk (1UL << 1)  // crystal oscillator 1 running

#endif  // OSCCTRL_H

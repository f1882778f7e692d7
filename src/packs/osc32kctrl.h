// OSC32KCTRL: 32 kHz oscillators and the real-time counter's clock selection.
#ifndef OSC32KCTRL_H
#define OSC32KCTRL_H

#include <cstddef>
#include <cstdint>

struct osc32kctrl_registers_t {
    uint8_t reserved_0x00[0x10];
    volatile uint8_t OSC32KCTRL_RTCCTRL;  // 0x10
};

static_assert(offsetof(osc32kctrl_registers_t, OSC32KCTRL_RTCCTRL) == 0x10);

#define OSC32KCTRL_BASE_ADDRESS 0x40001400UL
#define OSC32KCTRL_REGS (reinterpret_cast<osc32kctrl_registers_t*>(OSC32KCTRL_BASE_ADDRESS))

#endif  // OSC32KCTRL_H

// NVMCTRL: flash controller. Wait states are not modelled (the CPU core has no flash timing);
// the registers keep their settings, the controller is always ready, and flash commands,
// which the board's firmware never issues, are reported.
#pragma once

#include "core/peripheral.hpp"

namespace zsim {

class Nvmctrl : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x41004000;
    enum : uint32_t {
        CTRLA = 0x00,
        CTRLB = 0x04,
        PARAM = 0x08,
        INTENCLR = 0x0C,
        INTENSET = 0x0E,
        INTFLAG = 0x10,
        STATUS = 0x12,
        ADDR = 0x14,
        RUNLOCK = 0x18,
        PBLDATA0 = 0x1C,
        PBLDATA1 = 0x20,
        ECCERR = 0x24,
        DBGCTRL = 0x28,
        SEECFG = 0x2A,
        SEESTAT = 0x2C,
    };
    explicit Nvmctrl(SimContext& ctx);
};

}  // namespace zsim

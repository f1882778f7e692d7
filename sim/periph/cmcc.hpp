// CMCC: the cache controller. Caching has no effect on the simulated CPU; the model keeps the
// configuration and reports the controller off (SR bit 0) as soon as CTRL bit 0 is cleared.
#pragma once

#include "core/peripheral.hpp"

namespace zsim {

class Cmcc : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x41006000;
    enum : uint32_t {
        TYPE = 0x00,
        CFG = 0x04,
        CTRL = 0x08,
        SR = 0x0C,
        LCKWAY = 0x10,
        MAINT0 = 0x20,
        MAINT1 = 0x24,
        MCFG = 0x28,
        MEN = 0x2C,
        MCTRL = 0x30,
        MSR = 0x34,
    };
    explicit Cmcc(SimContext& ctx);
};

}  // namespace zsim

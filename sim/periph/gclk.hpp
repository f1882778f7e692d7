// GCLK: generic clock generators and peripheral channels. The board's clock tree is fixed, so
// the model keeps the settings for inspection and never reports a synchronisation in progress.
#pragma once

#include "core/peripheral.hpp"

namespace zsim {

class Gclk : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40001C00;
    enum : uint32_t { CTRLA = 0x00, SYNCBUSY = 0x04, GENCTRL = 0x20, PCHCTRL = 0x80 };
    static constexpr unsigned kGenerators = 12, kChannels = 48;

    explicit Gclk(SimContext& ctx);

    uint32_t genctrl(unsigned n) const { return reg(GENCTRL + 4 * n); }
    uint32_t pchctrl(unsigned m) const { return reg(PCHCTRL + 4 * m); }
};

}  // namespace zsim

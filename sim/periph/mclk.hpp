// MCLK: the main clock's CPU divider (it sets the CPU clock the core counts cycles at) and the
// bus clock masks. Peripheral clocks are not gated by the masks in this model.
#pragma once

#include "core/peripheral.hpp"
#include "periph/clock_tree.hpp"

namespace zsim {

class Mclk : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40000800;
    static constexpr uint32_t kMainClockHz = clocks::kGclk0Hz;
    static constexpr int kIrqLine = 1;
    enum : uint32_t {
        CTRLA = 0x00,
        INTENCLR = 0x01,
        INTENSET = 0x02,
        INTFLAG = 0x03,
        HSDIV = 0x04,
        CPUDIV = 0x05,
        AHBMASK = 0x10,
        APBAMASK = 0x14,
        APBBMASK = 0x18,
        APBCMASK = 0x1C,
        APBDMASK = 0x20,
    };
    enum : uint8_t { INTFLAG_CKRDY = 0x01 };

    explicit Mclk(SimContext& ctx);
    // Reset also puts the CPU back on the undivided main clock.
    void reset() override;

private:
    void updateLine();
};

}  // namespace zsim

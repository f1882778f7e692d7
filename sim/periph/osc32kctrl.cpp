/*
 * Registers the OSC32KCTRL block, where STATUS is the one computed value: each read takes it from
 * XOSC32K, so the crystal turns ready or not ready together with its ENABLE bit, without a timer.
 */
#include "osc32kctrl.hpp"

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
constexpr Field kXoscEnable = bit(1);  // XOSC32K.ENABLE
}  // namespace

Osc32kctrl::Osc32kctrl(SimContext& ctx) : Peripheral(ctx, "OSC32KCTRL", kBase, 0x20) {
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 4, "INTENCLR", "INTENSET", 0x05);
    addRegister(pair.clear);
    addRegister(pair.set);
    addRegister(regdef(INTFLAG, 4, "INTFLAG", 0, Access::W1C, 0x05));
    // STATUS bit 0 (XOSC32KRDY) follows XOSC32K.ENABLE (bit 1).
    addRegister(regdef(STATUS, 4, "STATUS", 0, Access::ReadOnly, ~0u,
                       [this](uint32_t) { return kXoscEnable.get(reg(XOSC32K)); }));
    addRegister(regdef(RTCCTRL, 1, "RTCCTRL", 0, Access::ReadWrite, 0x07));
    // 0x2080 has bit 1 clear, so STATUS reads 0 until a program enables the crystal.
    addRegister(regdef(XOSC32K, 2, "XOSC32K", 0x2080));
    addRegister(regdef(CFDCTRL, 1, "CFDCTRL", 0, Access::ReadWrite, 0x07));
    addRegister(regdef(EVCTRL, 1, "EVCTRL", 0, Access::ReadWrite, 0x01));
    addRegister(regdef(OSCULP32K, 4, "OSCULP32K", 0));
}

}  // namespace zsim

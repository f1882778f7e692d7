// OSC32KCTRL: the 32 kHz oscillators and the RTC clock selection. The RTC is not used on the
// board, so this block only keeps its settings; the 32 kHz crystal reports ready once enabled.
#pragma once

#include "core/peripheral.hpp"

namespace zsim {

class Osc32kctrl : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40001400;
    enum : uint32_t {
        INTENCLR = 0x00,
        INTENSET = 0x04,
        INTFLAG = 0x08,
        STATUS = 0x0C,
        RTCCTRL = 0x10,
        XOSC32K = 0x14,
        CFDCTRL = 0x16,
        EVCTRL = 0x17,
        OSCULP32K = 0x1C,
    };
    explicit Osc32kctrl(SimContext& ctx);
};

}  // namespace zsim

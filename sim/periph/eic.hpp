// EIC: external interrupt controller, 16 lines. The board connects pin inputs to lines
// (setLineInput); while the controller is enabled, a line's configured sense sets its flag, and
// NVIC line 12 + n is pending while flag n and its enable are both set.
#pragma once

#include <array>

#include "core/peripheral.hpp"

namespace zsim {

class Eic : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40002800;
    static constexpr unsigned kLines = 16;
    static constexpr int kIrqLine0 = 12;
    enum : uint32_t {
        CTRLA = 0x00,
        NMICTRL = 0x01,
        NMIFLAG = 0x02,
        SYNCBUSY = 0x04,
        EVCTRL = 0x08,
        INTENCLR = 0x0C,
        INTENSET = 0x10,
        INTFLAG = 0x14,
        ASYNCH = 0x18,
        CONFIG0 = 0x1C,
        CONFIG1 = 0x20,
        DEBOUNCEN = 0x30,
        DPRESCALER = 0x34,
        PINSTATE = 0x38,
    };
    enum : uint8_t { CTRLA_SWRST = 0x01, CTRLA_ENABLE = 0x02, CTRLA_CKSEL = 0x10 };
    enum Sense : uint8_t { None = 0, Rise = 1, Fall = 2, Both = 3, High = 4, Low = 5 };

    explicit Eic(SimContext& ctx);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(input_);
    }

    // The level the pin routed to line n presents to the controller.
    void setLineInput(unsigned line, bool high);
    bool lineInput(unsigned line) const { return input_[line]; }
    bool enabled() const { return reg(CTRLA) & CTRLA_ENABLE; }
    Sense sense(unsigned line) const;

private:
    void edge(unsigned line, bool before, bool now);
    // Level-sensed lines keep their flag set while the level lasts.
    void applyLevels();
    void updateLines();
    std::array<bool, kLines> input_{};
};

}  // namespace zsim

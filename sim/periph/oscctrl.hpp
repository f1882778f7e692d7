// OSCCTRL: crystal oscillators, DFLL and DPLLs. Only what the board sets up behaves: an
// enabled crystal oscillator reports ready after its start-up time; the DFLL runs from reset.
#pragma once

#include "core/peripheral.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"

namespace zsim {

class Oscctrl : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40001000;
    static constexpr int kIrqLine0 = 2;  // lines 2..6: XOSC0, XOSC1, DFLL, DPLL0, DPLL1
    enum : uint32_t {
        EVCTRL = 0x00,
        INTENCLR = 0x04,
        INTENSET = 0x08,
        INTFLAG = 0x0C,
        STATUS = 0x10,
        XOSCCTRL0 = 0x14,
        XOSCCTRL1 = 0x18,
        DFLLCTRLA = 0x1C,
        DFLLCTRLB = 0x20,
        DFLLVAL = 0x24,
        DFLLMUL = 0x28,
        DFLLSYNC = 0x2C,
        DPLL0 = 0x30,
        DPLL1 = 0x44,
    };
    // STATUS / INTFLAG bits.
    enum : uint32_t { XOSCRDY0 = 1u << 0, XOSCRDY1 = 1u << 1, DFLLRDY = 1u << 8 };
    // XOSCCTRL: bit 1 ENABLE, bit 2 XTALEN, bits 23:20 STARTUP.
    enum : uint32_t { XOSCCTRL_ENABLE = 1u << 1 };

    explicit Oscctrl(SimContext& ctx);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(ready_[0], ready_[1]);
    }

    // Start-up time of a crystal oscillator for a STARTUP field value: 2^n periods of the
    // 32 kHz ultra-low-power oscillator, about 31 us for 0.
    static SimTime startupTime(uint32_t startupField);

private:
    void xoscWritten(unsigned n, uint32_t value, uint32_t old);
    void updateLines();
    Timer ready_[2] = {Timer{ctx_.sched}, Timer{ctx_.sched}};  // XOSC0, XOSC1 start-up
};

}  // namespace zsim

// TC: basic timer/counter in 16-bit mode, counting the 24 MHz generic clock through its
// prescaler. One class for every instance (TC0, TC1: base address and interrupt line differ).
//
// While enabled the counter runs from 0 up to its top (CC0 in the match-frequency and
// match-PWM waveforms, 0xFFFF otherwise) and wraps to 0; each wrap sets OVF, and the compare
// flags MC0/MC1 are set once per period for compare values inside the range. The interrupt
// line is high while INTFLAG & INTENSET is not 0.
#pragma once

#include "core/peripheral.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"
#include "periph/clock_tree.hpp"

namespace zsim {

class Tc : public Peripheral {
public:
    struct Instance {
        const char* name;
        uint32_t base;
        int irqLine;
    };
    static constexpr Instance kTC0{"TC0", 0x40003800, 107};
    static constexpr Instance kTC1{"TC1", 0x40003C00, 108};
    static constexpr uint32_t kClockHz = clocks::kGclk1Hz;

    enum : uint32_t {
        CTRLA = 0x00,
        CTRLBCLR = 0x04,
        CTRLBSET = 0x05,
        EVCTRL = 0x06,
        INTENCLR = 0x08,
        INTENSET = 0x09,
        INTFLAG = 0x0A,
        STATUS = 0x0B,
        WAVE = 0x0C,
        DRVCTRL = 0x0D,
        DBGCTRL = 0x0F,
        SYNCBUSY = 0x10,
        COUNT = 0x14,
        CC0 = 0x1C,
        CC1 = 0x1E,
        CCBUF0 = 0x30,
        CCBUF1 = 0x32,
    };
    enum : uint32_t { CTRLA_SWRST = 1u << 0, CTRLA_ENABLE = 1u << 1 };
    enum : uint8_t { OVF = 0x01, ERR = 0x02, MC0 = 0x10, MC1 = 0x20 };

    Tc(SimContext& ctx, const Instance& instance);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(wrapTimer_, periodStart_, stoppedCount_);
    }

    bool running() const { return reg(CTRLA) & CTRLA_ENABLE; }
    unsigned prescaler() const;
    uint32_t top() const;
    // Length of one counter period (top + 1 counts) in simulated time.
    SimTime period() const;
    // Counter value now.
    uint32_t count() const;
    int irqLine() const { return irqLine_; }

private:
    void ctrlaWritten(uint32_t value, uint32_t old);
    void ctrlbWritten(uint32_t bits, bool set);
    void start();
    void stop();
    // Replans the next wrap from the counter's present value (after COUNT, CC0 or WAVE change).
    void replan();
    void wrap();
    void updateLine();
    SimTime ticksPerCount() const;

    int irqLine_;
    Timer wrapTimer_{ctx_.sched};
    SimTime periodStart_ = 0;    // time the counter was last at 0
    uint32_t stoppedCount_ = 0;  // counter value while stopped
};

}  // namespace zsim

// TCC: timer/counter for control applications, the buzzer's PWM on the badge (TCC1).
//
// The counter runs at 24 MHz / prescaler from 0 up to PER in normal-PWM waveform. The model
// does not step the counter; it keeps a timeline of the tone on one waveform output: an entry
// whenever the output starts or stops carrying the PWM, or the PWM's frequency or duty cycle
// changes while it sounds. The output sounds while the counter is enabled and the board routes
// the waveform output to the buzzer pin (setOutputRouted / routingChanged).
#pragma once

#include <functional>
#include <vector>

#include "core/peripheral.hpp"
#include "periph/clock_tree.hpp"

namespace zsim {

struct ToneEvent {
    SimTime time;
    bool on;
    double frequencyHz;  // for "off": the tone that stopped
    double duty;         // fraction of the period the compare output is high
};

class Tcc : public Peripheral {
public:
    struct Instance {
        const char* name;
        uint32_t base;
        int irqLine0;  // OVF/other line; the compare channels follow
        unsigned channels;
    };
    static constexpr Instance kTCC1{"TCC1", 0x41018000, 92, 4};
    static constexpr uint32_t kClockHz = clocks::kGclk1Hz;

    enum : uint32_t {
        CTRLA = 0x00,
        CTRLBCLR = 0x04,
        CTRLBSET = 0x05,
        SYNCBUSY = 0x08,
        FCTRLA = 0x0C,
        FCTRLB = 0x10,
        WEXCTRL = 0x14,
        DRVCTRL = 0x18,
        DBGCTRL = 0x1E,
        EVCTRL = 0x20,
        INTENCLR = 0x24,
        INTENSET = 0x28,
        INTFLAG = 0x2C,
        STATUS = 0x30,
        COUNT = 0x34,
        PATT = 0x38,
        WAVE = 0x3C,
        PER = 0x40,
        CC0 = 0x44,
        PATTBUF = 0x64,
        PERBUF = 0x6C,
        CCBUF0 = 0x70,
    };
    enum : uint32_t { CTRLA_SWRST = 1u << 0, CTRLA_ENABLE = 1u << 1 };

    // `toneChannel`: the compare channel whose waveform output the board listens to.
    Tcc(SimContext& ctx, const Instance& instance, unsigned toneChannel);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(sounding_, lastFreq_, lastDuty_, timeline_);
    }

    bool enabled() const { return reg(CTRLA) & CTRLA_ENABLE; }
    unsigned prescaler() const;
    // PWM frequency and duty of the tone channel from the present settings.
    double frequencyHz() const;
    double duty() const;
    bool sounding() const { return sounding_; }
    const std::vector<ToneEvent>& timeline() const { return timeline_; }

    // The board says whether the waveform output reaches the buzzer (pin multiplexer).
    void setOutputRouted(std::function<bool()> routed) { routed_ = std::move(routed); }
    void routingChanged() { refresh(); }

private:
    void ctrlaWritten(uint32_t value, uint32_t old);
    void ctrlbWritten(uint32_t bits, bool set);
    // Compares the tone now with the last one recorded and adds a timeline entry if it changed.
    void refresh();
    void updateLines();

    unsigned channels_, toneChannel_;
    int irqLine0_;
    std::function<bool()> routed_;
    bool sounding_ = false;
    double lastFreq_ = 0, lastDuty_ = 0;
    std::vector<ToneEvent> timeline_;
};

}  // namespace zsim

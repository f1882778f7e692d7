// ADC0: the analogue-to-digital converter, single-ended conversions started by software.
//
// Clock. The converter runs from its 24 MHz generic clock divided by CTRLA.PRESCALER (0 = /2,
// 1 = /4 ... 7 = /256): CLK_ADC.
//
// Conversion time. One sample takes the sampling time (SAMPCTRL.SAMPLEN + 1 cycles of CLK_ADC,
// or 4 cycles with SAMPCTRL.OFFCOMP) plus one cycle per result bit (12; 10 or 8 in those
// resolutions). A conversion with averaging takes 2^AVGCTRL.SAMPLENUM samples back to back. With
// the badge's set-up (prescaler /4: 6 MHz, SAMPLEN 1, 128 samples of 12 bits):
//     128 x (2 + 12) = 1792 cycles of 6 MHz = 298.67 us (143,360 ticks of 480 MHz).
//
// Results. CTRLB.RESSEL 1 (16-bit) is the averaging mode: 2^SAMPLENUM samples of 12 bits are
// summed, the sum is shifted right by SAMPLENUM - 4 when more than 16 samples are taken (so it
// fits 16 bits) and then by AVGCTRL.ADJRES; 128 samples with ADJRES 4 give the mean on the 12-bit
// scale, 0..4095. RESSEL 0, 2, 3 take one sample of 12, 10 or 8 bits (AVGCTRL is not used).
// CTRLB.LEFTADJ moves a 12/10/8-bit result to the top of the 16-bit register. A sample of an
// input at V volts is floor(V / Vref x 2^bits), limited to 0..2^bits - 1 (a level exactly on
// a step, as a ratio of the supply often is, gives that step's code); the reference is the
// analogue supply, 3.3 V (REFCTRL.REFSEL 3; other references are reported and converted against
// the supply too). The analogue level of the input is taken once, when the conversion starts,
// and holds for all of its samples: a change during a conversion shows in the next one.
//
// Inputs. The positive input is INPUTCTRL.MUXPOS: AIN0..AIN15, internal sources 0x18..0x1F. The
// negative input must be ground (MUXNEG 0x18) and DIFFMODE off; anything else is reported and
// converted against ground. The board supplies each input's level (setAnalogSource): volts, or
// kFloating for an input that nothing drives. A floating input reads a noisy but deterministic
// value about mid-scale: every conversion draws an offset of up to +/-0.1 V and every sample a
// further +/-0.05 V around 1.65 V from a fixed-seed generator, so an averaged 12-bit result
// lies within 2048 +/- 200. AIN8 is pin PA08 and AIN9 is PA09: such a pin reaches the converter
// only with its multiplexer on and function B selected; a conversion of it otherwise is
// reported (once until the pin is routed again) and reads as floating. Without a PORT (tests
// of the converter alone) the pins are not checked.
//
// Flow. SWTRIG.START starts one conversion (a start during a conversion starts it again);
// RESRDY (INTFLAG bit 0) is set when it ends, through the scheduler, with RESULT and RESS
// written; a result that ends while RESRDY is still set also sets OVERRUN (bit 1). The window
// monitor (CTRLB.WINMODE 1: result > WINLT, 2: result < WINUT, 3: WINLT < result < WINUT,
// 4: result <= WINLT or result >= WINUT) sets WINMON (bit 2). INTFLAG is write-one-to-clear.
// A start while the converter is disabled is reported and never completes; disabling the
// converter or SWTRIG.FLUSH abandons a running conversion. CTRLB.FREERUN starts the next
// conversion as soon as one ends. No interrupt line is modelled (the badge uses none).
//
// Synchronisation. A write to CTRLA.SWRST or CTRLA.ENABLE, INPUTCTRL, CTRLB, REFCTRL, AVGCTRL,
// SAMPCTRL, WINLT, WINUT or SWTRIG sets its SYNCBUSY bit (0 SWRST, 1 ENABLE, 2 INPUTCTRL,
// 3 CTRLB, 4 REFCTRL, 5 AVGCTRL, 6 SAMPCTRL, 7 WINLT, 8 WINUT, 11 SWTRIG) for kSyncTime (six
// cycles of the 24 MHz clock, 250 ns); a scheduled event clears it. A written value takes
// effect at once, except that a conversion starts when SWTRIG's synchronisation ends. The
// software reset restores every register (CALIB included) at once and CTRLA.SWRST and
// SYNCBUSY.SWRST read 1 until it is done; writes meanwhile are reported and ignored. The
// prescaler is enable-protected: changing it while enabled is reported and ignored.
//
// CALIB (bits 2:0, 6:4, 10:8) is stored; it does not change results.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "core/peripheral.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"
#include "periph/clock_tree.hpp"
#include "periph/port.hpp"

namespace zsim {

// The level at an analogue input: volts, or nothing when no source sets it (floating).
using AnalogLevel = std::optional<double>;
inline constexpr AnalogLevel kFloating = std::nullopt;
// The board's analogue signals: the level at converter input `ain` (the MUXPOS value: 0..15
// for AIN0..AIN15, 0x18..0x1F for the internal sources).
using AnalogSource = std::function<AnalogLevel(unsigned ain)>;

// One finished conversion.
struct AdcConversion {
    SimTime started = 0;  // when the synchronised start reached the converter
    SimTime ended = 0;    // when RESRDY was set
    unsigned positive = 0;
    unsigned negative = 0;
    AnalogLevel level;  // what the input carried (kFloating also for an unrouted pin)
    uint16_t result = 0;
};

class Adc : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x43001C00;
    static constexpr uint32_t kSize = 0x4C;
    static constexpr uint32_t kClockHz = clocks::kGclk1Hz;
    static constexpr double kSupplyVolts = 3.3;  // analogue supply = reference 3
    static constexpr SimTime kSyncTime = cyclesAt(6, kClockHz);
    static constexpr size_t kHistoryLimit = 4096;

    enum : uint32_t {
        CTRLA = 0x00,
        INPUTCTRL = 0x04,
        CTRLB = 0x06,
        REFCTRL = 0x08,
        AVGCTRL = 0x0A,
        SAMPCTRL = 0x0B,
        WINLT = 0x0C,
        WINUT = 0x0E,
        SWTRIG = 0x14,
        INTFLAG = 0x2E,
        SYNCBUSY = 0x30,
        RESULT = 0x40,
        RESS = 0x44,
        CALIB = 0x48,
    };
    enum : uint32_t { CTRLA_SWRST = 1u << 0, CTRLA_ENABLE = 1u << 1 };
    enum : uint32_t { SWTRIG_FLUSH = 1u << 0, SWTRIG_START = 1u << 1 };
    enum : uint8_t { RESRDY = 0x01, OVERRUN = 0x02, WINMON = 0x04 };
    enum : uint32_t {
        SYNC_SWRST = 1u << 0,
        SYNC_ENABLE = 1u << 1,
        SYNC_INPUTCTRL = 1u << 2,
        SYNC_CTRLB = 1u << 3,
        SYNC_REFCTRL = 1u << 4,
        SYNC_AVGCTRL = 1u << 5,
        SYNC_SAMPCTRL = 1u << 6,
        SYNC_WINLT = 1u << 7,
        SYNC_WINUT = 1u << 8,
        SYNC_SWTRIG = 1u << 11,
    };
    static constexpr unsigned kMuxNegGnd = 0x18;
    static constexpr unsigned kRefSupply = 3;
    static constexpr uint8_t kAnalogFunction = 1;  // multiplexer function B

    // `port` (optional) lets the converter check that AIN8/AIN9's pins are routed to it.
    explicit Adc(SimContext& ctx, const Port* port = nullptr);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(resetting_, generation_, syncUntil_, conversionTimer_, running_, history_, completed_,
               unroutedReported_, reportedOnce_, noiseState_);
    }

    void setAnalogSource(AnalogSource source) { source_ = std::move(source); }
    // The pin behind an analogue input, where the board's wiring gives it (AIN8, AIN9).
    static std::optional<Pin> pinOf(unsigned ain);

    bool enabled() const { return reg(CTRLA) & CTRLA_ENABLE; }
    bool converting() const { return conversionTimer_.pending(); }
    // CLK_ADC, and the length of one conversion with the present configuration.
    uint32_t adcClockHz() const;
    SimTime conversionTime() const;
    uint16_t calibration() const { return uint16_t(reg(CALIB)); }

    // Finished conversions, oldest first (at most kHistoryLimit kept), and their total count.
    const std::deque<AdcConversion>& history() const { return history_; }
    uint64_t completed() const { return completed_; }

private:
    // A plain register whose writes are refused during a software reset; with `syncBit`, its
    // writes are synchronised (the bit is set for kSyncTime).
    RegDef storage(uint32_t offset, uint8_t width, const char* name, uint32_t mask,
                   uint32_t syncBit = 0, Access access = Access::ReadWrite);
    // Reports a write during a software reset and restores the register; true if refused.
    bool refuseDuringReset(uint32_t offset, uint32_t old, const char* name);
    void startSync(uint32_t bits, std::function<void()> done = {});
    void softwareReset();
    void reportOnce(unsigned key, ProblemKind kind, const std::string& what);
    void ctrlaWritten(uint32_t value, uint32_t old);
    void swtrigWritten(uint32_t bits);
    void startConversion();
    void abandonConversion();
    void finishConversion();
    AnalogLevel sampleInput(unsigned positive);
    unsigned resultBits() const;
    uint16_t convert(AnalogLevel level);
    bool windowMatch(uint16_t result) const;
    double noise(double span);

    const Port* port_;
    AnalogSource source_;
    bool resetting_ = false;
    uint64_t generation_ = 0;  // events of an earlier generation were voided by a reset
    std::array<SimTime, 12> syncUntil_{};
    Timer conversionTimer_{ctx_.sched};
    AdcConversion running_;
    std::deque<AdcConversion> history_;
    uint64_t completed_ = 0;
    uint32_t unroutedReported_ = 0;  // per AIN: reported since the pin was last routed
    uint32_t reportedOnce_ = 0;
    uint32_t noiseState_ = 0x2545F491u;
};

}  // namespace zsim

/*
 * Register writes drive timed conversions here. A synchronised write raises its SYNCBUSY bits and
 * a scheduled event lowers them; for SWTRIG that event goes on to startConversion(), which samples
 * the input and works out the result straight away. The timer then only holds the result back
 * until finishConversion() publishes it, sets the flags and, in free-running mode, starts over. A
 * reset cancels the timer and moves generation_ on, so synchronisation events scheduled before it
 * do nothing when they fire.
 */
#include "adc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {

// CTRLB.RESSEL and WINMODE, AVGCTRL.SAMPLENUM and ADJRES, INPUTCTRL.MUXPOS and MUXNEG,
// REFCTRL.REFSEL, SAMPCTRL.SAMPLEN.
constexpr Field kResolution{3, 2}, kWindowMode{8, 3}, kSampleNum{0, 4}, kAdjustResult{4, 3};
constexpr Field kMuxPos{0, 5}, kMuxNeg{8, 5}, kRefSel{0, 4}, kSampleLength{0, 6};

// CTRLA: 0 SWRST, 1 ENABLE, 4:3 DUALSEL, 5 SLAVEEN, 6 RUNSTDBY, 7 ONDEMAND, 10:8 PRESCALER,
// 15 R2R.
constexpr uint32_t kCtrlaMask = 0x87FB;
constexpr uint32_t kPrescalerMask = 0x0700;
// INPUTCTRL: 4:0 MUXPOS, 7 DIFFMODE, 12:8 MUXNEG, 15 DSEQSTOP.
constexpr uint32_t kDiffMode = 1u << 7;
// CTRLB: 0 LEFTADJ, 1 FREERUN, 2 CORREN, 4:3 RESSEL, 10:8 WINMODE, 11 WINSS.
constexpr uint32_t kLeftAdj = 1u << 0, kFreeRun = 1u << 1, kCorrEn = 1u << 2;
enum : unsigned { RESSEL_12BIT = 0, RESSEL_16BIT = 1, RESSEL_10BIT = 2, RESSEL_8BIT = 3 };
// SAMPCTRL: 5:0 SAMPLEN, 7 OFFCOMP.
constexpr uint32_t kOffComp = 1u << 7;

// Keys of the configuration problems reported once each.
enum : unsigned { ONCE_REFERENCE, ONCE_NEGATIVE, ONCE_CORRECTION, ONCE_SAMPLENUM };

struct AnalogPin {
    unsigned ain;
    Pin pin;
};
constexpr AnalogPin kAnalogPins[] = {{8, Pin{0, 8}}, {9, Pin{0, 9}}};

constexpr double kFloatingMidVolts = Adc::kSupplyVolts / 2;
// Drawn once and shared by the samples of a conversion, so averaging does not remove it, while the
// per-sample noise largely averages out.
constexpr double kFloatingWanderVolts = 0.1;  // per conversion
constexpr double kFloatingNoiseVolts = 0.05;  // per sample

}  // namespace

Adc::Adc(SimContext& ctx, const Port* port) : Peripheral(ctx, "ADC0", kBase, kSize), port_(port) {
    addRegister(
        regdef(CTRLA, 2, "CTRLA", 0, Access::ReadWrite, kCtrlaMask, {},
               [this](uint32_t v, uint32_t old, uint32_t, uint32_t) { ctrlaWritten(v, old); }));
    addRegister(storage(INPUTCTRL, 2, "INPUTCTRL", 0x9F9F, SYNC_INPUTCTRL));
    addRegister(storage(CTRLB, 2, "CTRLB", 0x0F1F, SYNC_CTRLB));
    addRegister(storage(REFCTRL, 1, "REFCTRL", 0x8F, SYNC_REFCTRL));
    addRegister(storage(AVGCTRL, 1, "AVGCTRL", 0x7F, SYNC_AVGCTRL));
    addRegister(storage(SAMPCTRL, 1, "SAMPCTRL", 0xBF, SYNC_SAMPCTRL));
    addRegister(storage(WINLT, 2, "WINLT", 0xFFFF, SYNC_WINLT));
    addRegister(storage(WINUT, 2, "WINUT", 0xFFFF, SYNC_WINUT));
    addRegister(regdef(SWTRIG, 1, "SWTRIG", 0, Access::Strobe, 0x03, {},
                       [this](uint32_t bits, uint32_t, uint32_t, uint32_t) {
                           if (resetting_) {
                               report("SWTRIG written during the software reset; ignored");
                               return;
                           }
                           swtrigWritten(bits);
                       }));
    addRegister(storage(INTFLAG, 1, "INTFLAG", 0x07, 0, Access::W1C));
    addRegister(regdef(SYNCBUSY, 4, "SYNCBUSY", 0, Access::ReadOnly));
    addRegister(regdef(RESULT, 2, "RESULT", 0, Access::ReadOnly));
    addRegister(regdef(RESS, 2, "RESS", 0, Access::ReadOnly));
    // CALIB: 2:0 BIASCOMP, 6:4 BIASR2R, 10:8 BIASREFBUF.
    addRegister(storage(CALIB, 2, "CALIB", 0x0777));
}

// The handler does not use the value; other methods read the register when they need it. A change
// during a conversion cannot alter its result or length, both fixed at the start, but
// finishConversion() reads the window settings and FREERUN as they stand at the end.
RegDef Adc::storage(uint32_t offset, uint8_t width, const char* name, uint32_t mask,
                    uint32_t syncBit, Access access) {
    return regdef(offset, width, name, 0, access, mask, {},
                  [this, offset, name, syncBit](uint32_t, uint32_t old, uint32_t, uint32_t) {
                      if (refuseDuringReset(offset, old, name)) return;
                      if (syncBit) startSync(syncBit);
                  });
}

// The new value is already in the register when a handler runs, so refusing a write means putting
// `old` back. Callers must return on true, before they start a synchronisation or act on the
// value.
bool Adc::refuseDuringReset(uint32_t offset, uint32_t old, const char* name) {
    if (!resetting_) return false;
    reg(offset) = old;
    report(std::string(name) + " written during the software reset; ignored");
    return true;
}

void Adc::reportOnce(unsigned key, ProblemKind kind, const std::string& what) {
    if (reportedOnce_ & (1u << key)) return;
    reportedOnce_ |= 1u << key;
    report(kind, what);
}

// The new generation voids synchronisation events still in the queue, which could otherwise start
// a conversion after the reset. The history, the completed count and the noise state carry on.
void Adc::reset() {
    abandonConversion();
    ++generation_;
    Peripheral::reset();
    resetting_ = false;
    syncUntil_.fill(0);
}

std::optional<Pin> Adc::pinOf(unsigned ain) {
    for (const AnalogPin& p : kAnalogPins)
        if (p.ain == ain) return p.pin;
    return std::nullopt;
}

// syncUntil_ holds the latest end for each bit, so writes can overlap: with CTRLB written at 0 and
// 100 ns, the event at 250 ns finds the end moved to 350 ns and leaves the bit set, and the second
// event clears it. `done` runs for both calls, after the clearing step.
void Adc::startSync(uint32_t bits, std::function<void()> done) {
    const SimTime until = ctx_.sched.now() + kSyncTime;
    reg(SYNCBUSY) |= bits;
    for (unsigned b = 0; b < syncUntil_.size(); ++b)
        if (bits & (1u << b)) syncUntil_[b] = until;
    ctx_.sched.at(until, [this, bits, gen = generation_, done = std::move(done)] {
        if (gen != generation_) return;
        // A later write of the same register keeps its bit until its own synchronisation ends.
        for (unsigned b = 0; b < syncUntil_.size(); ++b)
            if ((bits & (1u << b)) && ctx_.sched.now() >= syncUntil_[b])
                reg(SYNCBUSY) &= ~(1u << b);
        if (done) done();
    });
}

// The order matters: reset() clears resetting_ and moves the generation on, so the flag, the SWRST
// bit and the event must come after it, or they would be wiped out or voided.
void Adc::softwareReset() {
    reset();
    resetting_ = true;
    reg(CTRLA) = CTRLA_SWRST;
    startSync(SYNC_SWRST, [this] {
        reg(CTRLA) &= ~CTRLA_SWRST;
        resetting_ = false;
    });
}

void Adc::ctrlaWritten(uint32_t v, uint32_t old) {
    if (refuseDuringReset(CTRLA, old, "CTRLA")) return;
    if (v & CTRLA_SWRST) {
        softwareReset();
        return;
    }
    // The old ENABLE bit decides, so one write may set the prescaler and enable together, while
    // one that disables and changes the prescaler keeps the old prescaler: 0x0102 followed by
    // 0x0200 leaves 0x0100.
    if ((old & CTRLA_ENABLE) && ((v ^ old) & kPrescalerMask)) {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "CTRLA written (0x%04X) while enabled changes the prescaler; ignored", v);
        report(buf);
        v = (v & ~kPrescalerMask) | (old & kPrescalerMask);
        reg(CTRLA) = v;
    }
    if ((v ^ old) & CTRLA_ENABLE) {
        startSync(SYNC_ENABLE);
        // A start still waiting for its synchronisation is not cancelled here; its event checks
        // enabled() for itself.
        if (!(v & CTRLA_ENABLE)) abandonConversion();
    }
}

void Adc::swtrigWritten(uint32_t bits) {
    if (!(bits & (SWTRIG_FLUSH | SWTRIG_START))) return;
    // Flush goes before start, so writing both bits drops the running conversion and begins a new
    // one. ENABLE is looked at when the synchronisation ends, not at the write.
    startSync(SYNC_SWTRIG, [this, bits] {
        if (bits & SWTRIG_FLUSH) abandonConversion();
        if (!(bits & SWTRIG_START)) return;
        if (!enabled()) {
            report("conversion started while the converter is disabled: it never completes");
            return;
        }
        startConversion();
    });
}

uint32_t Adc::adcClockHz() const {
    return kClockHz / (2u << ((reg(CTRLA) & kPrescalerMask) >> 8));
}

unsigned Adc::resultBits() const {
    switch (kResolution.get(reg(CTRLB))) {
        case RESSEL_10BIT:
            return 10;
        case RESSEL_8BIT:
            return 8;
        default:
            return 12;  // 12-bit, and the 12-bit samples of the averaging mode
    }
}

// Counts CLK_ADC cycles, then converts them to cycles of the undivided clock. One 8-bit sample
// with SAMPLEN 0, OFFCOMP off and prescaler 0 takes 1 + 8 = 9 cycles, which is 18 cycles of 24
// MHz, or 750 ns.
SimTime Adc::conversionTime() const {
    const bool averaging = kResolution.get(reg(CTRLB)) == RESSEL_16BIT;
    const unsigned sampleNum = std::min(reg(AVGCTRL) & 0x0Fu, 10u);
    const uint64_t samples = averaging ? (1ull << sampleNum) : 1;
    const uint32_t sampling = (reg(SAMPCTRL) & kOffComp) ? 4 : kSampleLength.get(reg(SAMPCTRL)) + 1;
    const uint64_t adcCycles = samples * (sampling + resultBits());
    const uint64_t divider = kClockHz / adcClockHz();
    return cyclesAt(adcCycles * divider, kClockHz);
}

// Gives a value between -span and +span and advances the state. The state must not be 0, since the
// generator would then stay at 0; from a non-zero start it does not get there.
double Adc::noise(double span) {
    // xorshift32: a fixed sequence, so runs repeat exactly.
    uint32_t x = noiseState_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noiseState_ = x;
    return span * (2.0 * (double(x) / 4294967295.0) - 1.0);
}

AnalogLevel Adc::sampleInput(unsigned positive) {
    if (const auto pin = pinOf(positive); pin && port_) {
        const auto fn = port_->muxFunction(*pin);
        const uint32_t bit = 1u << positive;
        if (!fn || *fn != kAnalogFunction) {
            if (!(unroutedReported_ & bit)) {
                unroutedReported_ |= bit;
                char buf[160];
                if (fn)
                    std::snprintf(buf, sizeof buf,
                                  "AIN%u converted while %s has multiplexer function %u, not B: "
                                  "the input floats",
                                  positive, pin->name().c_str(), unsigned(*fn));
                else
                    std::snprintf(buf, sizeof buf,
                                  "AIN%u converted while %s has its multiplexer off: the input "
                                  "floats",
                                  positive, pin->name().c_str());
                report(buf);
            }
            return kFloating;
        }
        // A conversion that finds the pin routed re-arms the report; routing the pin without
        // converting does not.
        unroutedReported_ &= ~bit;
    }
    return source_ ? source_(positive) : kFloating;
}

uint16_t Adc::convert(AnalogLevel level) {
    const unsigned bits = resultBits();
    const uint32_t full = 1u << bits;
    auto code = [&](double volts) {
        // The small bias keeps a level that sits exactly on a step (as a ratio of the supply
        // often does) from falling to the code below through rounding of the arithmetic.
        const double c = std::floor(volts / kSupplyVolts * double(full) + 1e-6);
        // Full scale is clamped: 3.3 V gives 4096 at 12 bits and becomes 4095, while 1.65 V gives
        // 2048.
        return uint32_t(std::clamp(c, 0.0, double(full - 1)));
    };
    const unsigned ressel = kResolution.get(reg(CTRLB));
    const unsigned sampleNum = std::min(reg(AVGCTRL) & 0x0Fu, 10u);
    const uint64_t samples = ressel == RESSEL_16BIT ? (1ull << sampleNum) : 1;

    uint64_t sum = 0;
    if (level) {
        sum = samples * code(*level);
    } else {
        const double wander = noise(kFloatingWanderVolts);
        for (uint64_t i = 0; i < samples; ++i)
            sum += code(kFloatingMidVolts + wander + noise(kFloatingNoiseVolts));
    }

    // The automatic shift keeps the sum within 16 bits: 128 samples of 4095 add up to 524160, and
    // a shift of 7 - 4 = 3 gives 65520; ADJRES 4 then gives 4095. LEFTADJ plays no part in this
    // mode.
    if (ressel == RESSEL_16BIT) {
        const unsigned autoShift = sampleNum > 4 ? sampleNum - 4 : 0;
        const unsigned adjres = kAdjustResult.get(reg(AVGCTRL));
        return uint16_t((sum >> autoShift) >> adjres);
    }
    const uint32_t single = uint32_t(sum);
    return uint16_t((reg(CTRLB) & kLeftAdj) ? single << (16 - bits) : single);
}

// Reached from SWTRIG and, in free-running mode, from finishConversion(). A restart overwrites
// running_ and re-arms the timer, so the conversion it replaces never reaches RESULT or the
// history.
void Adc::startConversion() {
    const uint32_t input = reg(INPUTCTRL);
    running_ = AdcConversion{};
    running_.started = ctx_.sched.now();
    running_.positive = kMuxPos.get(input);
    running_.negative = kMuxNeg.get(input);

    if (kRefSel.get(reg(REFCTRL)) != kRefSupply)
        reportOnce(ONCE_REFERENCE, ProblemKind::Unmodelled,
                   "reference " + std::to_string(kRefSel.get(reg(REFCTRL))) +
                       " is not modelled; converting against the analogue supply");
    if (running_.negative != kMuxNegGnd || (input & kDiffMode)) {
        char buf[112];
        std::snprintf(buf, sizeof buf,
                      "INPUTCTRL 0x%04X: only single-ended conversions against ground are "
                      "modelled; converting against ground",
                      input);
        reportOnce(ONCE_NEGATIVE, ProblemKind::Unmodelled, buf);
    }
    if (reg(CTRLB) & kCorrEn)
        reportOnce(ONCE_CORRECTION, ProblemKind::Unmodelled,
                   "CTRLB.CORREN (gain and offset correction) is not modelled");
    if (kSampleNum.get(reg(AVGCTRL)) > 10)
        reportOnce(ONCE_SAMPLENUM, ProblemKind::Misuse,
                   "AVGCTRL.SAMPLENUM above 10 is reserved; taking 1024 samples");

    running_.level = sampleInput(running_.positive);
    running_.result = convert(running_.level);
    conversionTimer_.after(conversionTime(), [this] { finishConversion(); });
}

void Adc::abandonConversion() {
    conversionTimer_.cancel();
}

// Compares the value as stored in RESULT, after the averaging shifts or LEFTADJ, so the limits
// must be on that scale. With limits 1000 and 3000, mode 4 matches exactly 1000 and mode 3 does
// not; modes 0 and 5 to 7 never match.
bool Adc::windowMatch(uint16_t r) const {
    const uint32_t lo = reg(WINLT), hi = reg(WINUT);
    switch (kWindowMode.get(reg(CTRLB))) {
        case 1:
            return r > lo;
        case 2:
            return r < hi;
        case 3:
            return r > lo && r < hi;
        case 4:
            return r <= lo || r >= hi;
        default:
            return false;
    }
}

void Adc::finishConversion() {
    running_.ended = ctx_.sched.now();
    const uint16_t r = running_.result;
    reg(RESULT) = r;
    reg(RESS) = r;
    uint32_t flags = RESRDY;
    // Has to look at INTFLAG before the new RESRDY is merged in, or each result would count as an
    // overrun. The new result replaces the earlier one either way.
    if (reg(INTFLAG) & RESRDY) flags |= OVERRUN;
    if (windowMatch(r)) flags |= WINMON;
    reg(INTFLAG) |= flags;
    if (history_.size() >= kHistoryLimit) history_.pop_front();
    history_.push_back(running_);
    ++completed_;
    // Comes last because startConversion() overwrites running_, which has to be in the history by
    // then. The timer is no longer pending, so it can be armed again.
    if ((reg(CTRLB) & kFreeRun) && enabled()) startConversion();
}

}  // namespace zsim

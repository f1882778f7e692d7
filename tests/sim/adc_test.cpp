// ADC0 on its own: the library's set-up and its synchronisation waits, conversion time from the
// clock and the sampling configuration, results for given input voltages, the result-ready
// flag, a start while disabled, the pin routing of AIN8/AIN9, floating inputs, the window
// monitor and the software reset.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "periph/adc.hpp"
#include "periph/port.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

using A = Adc;

// PORT group A: PMUX register 4 (PA08 in bits 3:0, PA09 in 7:4), PINCFG of PA08 and PA09.
constexpr uint32_t kPmux4 = 0x34, kPinCfg8 = 0x48, kPinCfg9 = 0x49;

// One converter on a fake clock and bus, with helpers that act as a driver would: they write
// registers, then let scheduled events run until a flag or busy bit changes. Simulated time moves
// only when a helper or test advances it. The analog callback holds this object's address, so a
// Rig must stay where it was constructed.
struct Rig {
    // Members are built in this order: the port needs the context, and the converter needs both
    // the context and the port's address.
    fake::Context f;
    Port port{f.ctx};
    Adc adc{f.ctx, &port};
    std::map<unsigned, AnalogLevel> levels;  // per input; missing = floating

    Rig() {
        routeAnalogPins();
        // The map is searched whenever the converter asks for a level, so a test may set or change
        // an entry after construction, even after enabling.
        adc.setAnalogSource([this](unsigned ain) {
            auto it = levels.find(ain);
            return it == levels.end() ? kFloating : it->second;
        });
    }

    uint32_t read(uint32_t off, unsigned size) { return adc.busRead(off, size); }
    void write(uint32_t off, unsigned size, uint32_t v) { adc.busWrite(off, size, v); }

    // Runs scheduled events until `done` holds; false if it does not within `limit`.
    bool waitFor(const std::function<bool()>& done, SimTime limit = ms(20)) {
        // Time goes from event to event, so on success the clock stands exactly at the event that
        // made the condition true, which lets the timing tests measure with it. An event at the
        // limit itself still runs. On failure the clock has moved to the limit. The condition is
        // tested first, so one that already holds costs no time.
        const SimTime end = f.sched.now() + limit;
        while (!done()) {
            const SimTime next = f.sched.nextTime();
            if (next == kNever || next > end) {
                f.sched.runUntil(end);
                return done();
            }
            f.sched.runUntil(next);
        }
        return true;
    }
    // True once none of the busy bits in the mask is set. The default mask waits for all
    // registers; a single bit waits for one write while others may still be pending.
    bool syncIdle(uint32_t mask = ~0u, SimTime limit = us(10)) {
        return waitFor([&] { return (read(A::SYNCBUSY, 4) & mask) == 0; }, limit);
    }

    // The library's set-up: reset, calibration, clock, sampling, reference, input, resolution,
    // averaging, flags; no synchronisation wait between the calibration and the flags.
    void initialise(uint16_t calib = 0x0635) {
        write(A::CTRLA, 2, 0x0001);
        // This wait cannot be dropped: writes made while the reset is running are refused, so the
        // calibration would be lost. A failed ASSERT in these helpers leaves only the helper, and
        // the calling test goes on.
        ASSERT_TRUE(syncIdle(A::SYNC_SWRST));
        write(A::CALIB, 2, calib);
        // Prescaler field 1 divides 24 MHz by 4, giving a 6 MHz converter clock. It has to be set
        // before enabling, because the field is protected afterwards.
        write(A::CTRLA, 2, 0x0100);
        write(A::SAMPCTRL, 1, 0x01);
        write(A::REFCTRL, 1, 0x03);
        write(A::INPUTCTRL, 2, 0x1809);
        write(A::CTRLB, 2, 0x0008);
        // With the 16-bit mode set in CTRLB, this averages 128 samples back onto the 12-bit scale.
        // For a level at step 1000 the sum is 128000; the automatic shift by 3 gives 16000, and
        // the adjustment by 4 more gives 1000.
        write(A::AVGCTRL, 1, 0x47);
        write(A::INTFLAG, 1, 0x07);
        ASSERT_TRUE(syncIdle());
    }
    void enable() {
        // Read-modify-write keeps the prescaler: 0x0100 becomes 0x0102.
        write(A::CTRLA, 2, read(A::CTRLA, 2) | 0x0002);
        ASSERT_TRUE(syncIdle());
    }
    // PA08 / PA09 to the converter: multiplexer on, function B.
    void routeAnalogPins() {
        port.busWrite(kPinCfg8, 1, 0x01);
        port.busWrite(kPinCfg9, 1, 0x01);
        // One nibble per pin: 1 is function B, 0 is function A. So 0x11 routes both pins, and 0x10
        // would take only PA08 away from the converter.
        port.busWrite(kPmux4, 1, 0x11);
    }
    void select(uint16_t inputctrl) {
        write(A::INPUTCTRL, 2, inputctrl);
        ASSERT_TRUE(syncIdle(A::SYNC_INPUTCTRL));
    }
    void start() {
        // Bit 1 starts a conversion; bit 0 is the flush. The wait covers the start's
        // synchronisation only, so on return the conversion is normally still running.
        write(A::SWTRIG, 1, read(A::SWTRIG, 1) | 0x02);
        ASSERT_TRUE(syncIdle(A::SYNC_SWTRIG));
    }
    // The status query: true once per result, clearing the flag it reports.
    bool statusGet() {
        if (!(read(A::INTFLAG, 1) & 0x01)) return false;
        // Flags are cleared by writing one. Writing just bit 0 leaves overrun and the window flag
        // standing for a later check.
        write(A::INTFLAG, 1, 0x01);
        return true;
    }
    // Select, start, poll the status, read the result. Nothing when the flag never comes.
    std::optional<uint16_t> convert(uint16_t inputctrl, SimTime limit = ms(20)) {
        // Result ready must be clear on entry. If it is still set from an earlier conversion, the
        // first poll succeeds at once and the old RESULT is returned.
        select(inputctrl);
        start();
        if (!waitFor([&] { return statusGet(); }, limit)) return std::nullopt;
        return uint16_t(read(A::RESULT, 2));
    }
};

// A level `code` steps of the 12-bit scale above ground (3.3 V supply).
double volts(double code) {
    // Tests pass half steps such as 1000.5, about 0.806 V, so the level lies in the middle of step
    // 1000 and rounding in the floating-point arithmetic cannot push it into a neighbour.
    return code * 3.3 / 4096;
}

TEST(AdcSetup, LibraryInitialisationSettlesDisabledWithCalibrationStored) {
    Rig r;
    r.initialise(0x0635);
    EXPECT_EQ(r.read(A::CTRLA, 2), 0x0100u);
    EXPECT_FALSE(r.adc.enabled());
    EXPECT_EQ(r.read(A::CALIB, 2), 0x0635u);
    EXPECT_EQ(r.read(A::INPUTCTRL, 2), 0x1809u);
    EXPECT_EQ(r.read(A::CTRLB, 2), 0x0008u);
    EXPECT_EQ(r.read(A::REFCTRL, 1), 0x03u);
    EXPECT_EQ(r.read(A::AVGCTRL, 1), 0x47u);
    EXPECT_EQ(r.read(A::SAMPCTRL, 1), 0x01u);
    EXPECT_EQ(r.read(A::INTFLAG, 1), 0u);
    EXPECT_EQ(r.read(A::SYNCBUSY, 4), 0u);
    r.enable();
    EXPECT_EQ(r.read(A::CTRLA, 2), 0x0102u);
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
}

// Each register gets a fresh rig, so SYNCBUSY must equal exactly the one expected bit. The SWTRIG
// row shows that a start goes through synchronisation even while the converter is disabled.
TEST(AdcSetup, SynchronisedWritesShowBusyUntilAScheduledEventClearsThem) {
    struct Case {
        uint32_t offset;
        unsigned size;
        uint32_t value;
        uint32_t bit;
    };
    const Case cases[] = {
        {A::CTRLA, 2, 0x0001, A::SYNC_SWRST},
        {A::CTRLA, 2, 0x0002, A::SYNC_ENABLE},
        {A::INPUTCTRL, 2, 0x1808, A::SYNC_INPUTCTRL},
        {A::CTRLB, 2, 0x0008, A::SYNC_CTRLB},
        {A::REFCTRL, 1, 0x03, A::SYNC_REFCTRL},
        {A::AVGCTRL, 1, 0x47, A::SYNC_AVGCTRL},
        {A::SAMPCTRL, 1, 0x01, A::SYNC_SAMPCTRL},
        {A::WINLT, 2, 100, A::SYNC_WINLT},
        {A::WINUT, 2, 200, A::SYNC_WINUT},
        {A::SWTRIG, 1, 0x02, A::SYNC_SWTRIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bit);
        Rig r;
        r.f.runFor(us(3));
        const SimTime t0 = r.f.sched.now();
        r.write(c.offset, c.size, c.value);
        EXPECT_EQ(r.read(A::SYNCBUSY, 4), c.bit);
        EXPECT_NE(r.f.sched.nextTime(), kNever) << "nothing scheduled to clear the busy bit";
        ASSERT_TRUE(r.syncIdle(~0u, us(1)));
        // Simulated time must have passed: a busy bit that cleared on being read, without an
        // event, would fail here.
        EXPECT_GT(r.f.sched.now(), t0);
        EXPECT_LE(r.f.sched.now() - t0, us(1));
    }
}

TEST(AdcSetup, SoftwareResetRestoresEveryRegisterAndRefusesWritesMeanwhile) {
    Rig r;
    r.initialise();
    r.enable();
    r.write(A::WINLT, 2, 0x1234);
    ASSERT_TRUE(r.syncIdle());
    r.write(A::CTRLA, 2, 0x0001);
    EXPECT_EQ(r.read(A::CTRLA, 2) & 1, 1u) << "SWRST reads 1 until the reset is done";
    // Refused with one report. The zero expected from INPUTCTRL below also proves that this value
    // was not applied later, when the reset ended.
    r.write(A::INPUTCTRL, 2, 0x1808);  // too early
    EXPECT_EQ(r.f.diag.reports.size(), 1u) << r.f.diag.text();
    ASSERT_TRUE(r.syncIdle());
    for (uint32_t off : {A::CTRLA, A::INPUTCTRL, A::CTRLB, A::WINLT, A::CALIB, A::RESULT})
        EXPECT_EQ(r.read(off, 2), 0u) << "offset " << off;
    for (uint32_t off : {A::REFCTRL, A::AVGCTRL, A::SAMPCTRL, A::INTFLAG})
        EXPECT_EQ(r.read(off, 1), 0u) << "offset " << off;
}

TEST(AdcSetup, PrescalerIsProtectedWhileEnabled) {
    Rig r;
    r.initialise();
    r.enable();
    // Tries to change the prescaler field from 1 to 3 with the enable bit kept. The whole field
    // must stay at 1, so the clock remains 24 MHz / 4.
    r.write(A::CTRLA, 2, 0x0302);
    EXPECT_EQ(r.read(A::CTRLA, 2), 0x0102u);
    EXPECT_EQ(r.f.diag.reports.size(), 1u);
    EXPECT_EQ(r.adc.adcClockHz(), 6'000'000u);
}

// Conversion time: per sample the sampling cycles plus one cycle per bit, times the samples,
// in cycles of 24 MHz / prescaler.
struct TimingCase {
    const char* name;
    uint16_t ctrla;  // prescaler field, enable added by the test
    uint8_t sampctrl;
    uint16_t ctrlb;
    uint8_t avgctrl;
    double micros;
};
// GoogleTest picks this up to print the parameter by name in place of its raw bytes.
void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class AdcTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(AdcTiming, ResultReadyAfterTheConversionTimeOfTheConfiguration) {
    const TimingCase& c = GetParam();
    Rig r;
    r.levels[9] = volts(1000.5);
    r.write(A::CTRLA, 2, c.ctrla);
    r.write(A::SAMPCTRL, 1, c.sampctrl);
    r.write(A::REFCTRL, 1, 0x03);
    r.write(A::CTRLB, 2, c.ctrlb);
    r.write(A::AVGCTRL, 1, c.avgctrl);
    r.write(A::INPUTCTRL, 2, 0x1809);
    // Enable comes last, since the prescaler can no longer be changed after it.
    r.write(A::CTRLA, 2, c.ctrla | 0x0002);
    ASSERT_TRUE(r.syncIdle());
    EXPECT_NEAR(toSeconds(r.adc.conversionTime()) * 1e6, c.micros, 1e-3);

    // Taken just before the trigger, so the measured time includes the start's synchronisation.
    // The history entry checked at the end covers the conversion alone and must match without that
    // allowance.
    const SimTime written = r.f.sched.now();
    r.write(A::SWTRIG, 1, 0x02);
    ASSERT_TRUE(r.waitFor([&] { return r.read(A::INTFLAG, 1) & A::RESRDY; }));
    const double tookUs = toSeconds(r.f.sched.now() - written) * 1e6;
    EXPECT_GE(tookUs, c.micros);
    EXPECT_LE(tookUs, c.micros + 0.5) << "start synchronisation should be well under 0.5 us";
    ASSERT_EQ(r.adc.history().size(), 1u);
    EXPECT_NEAR(toSeconds(r.adc.history()[0].ended - r.adc.history()[0].started) * 1e6, c.micros,
                1e-3);
}

// SAMPLEN n costs n + 1 sampling cycles, and offset compensation (0x80) costs 4. So 16 samples
// with SAMPLEN 3 take 16 x (4 + 12) = 256 cycles, 85.33 us at 3 MHz, and the 10-bit case takes 4 +
// 10 = 14 cycles at 1.5 MHz, 9.33 us.
INSTANTIATE_TEST_SUITE_P(
    Configurations, AdcTiming,
    ::testing::Values(
        // The badge: /4 (6 MHz), SAMPLEN 1, 128 samples: 128 x 14 cycles = 298.67 us.
        TimingCase{"badge_128x12bit_div4", 0x0100, 0x01, 0x0008, 0x47, 1792.0 / 6.0},
        TimingCase{"single_12bit_div2", 0x0000, 0x00, 0x0000, 0x00, 13.0 / 12.0},
        TimingCase{"16x12bit_div8_samplen3", 0x0200, 0x03, 0x0008, 0x04, 16.0 * 16 / 3.0},
        TimingCase{"single_8bit_div4", 0x0100, 0x00, 0x0018, 0x00, 9.0 / 6.0},
        TimingCase{"single_10bit_offcomp_div16", 0x0300, 0x80, 0x0010, 0x00, 14.0 * 16 / 24.0}));

// Results for a level on the input, with the badge's averaging and with other resolutions.
struct ResultCase {
    const char* name;
    uint16_t ctrlb;
    uint8_t avgctrl;
    double volts;
    uint16_t result;
};
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class AdcResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(AdcResult, ConvertsTheInputLevel) {
    const ResultCase& c = GetParam();
    Rig r;
    r.initialise();
    // Replaces the resolution and averaging chosen by the set-up, while the converter is still
    // disabled.
    r.write(A::CTRLB, 2, c.ctrlb);
    r.write(A::AVGCTRL, 1, c.avgctrl);
    r.enable();
    r.levels[9] = c.volts;
    const auto result = r.convert(0x1809);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(r.read(A::RESS, 2), c.result);
}

// Levels outside the supply range clamp to 0 or 4095; 3.3 V itself would be step 4096 and reads
// 4095. Lower resolutions drop low bits: 1000 >> 2 = 250 for 10 bits and 1000 >> 4 = 62 for 8.
// Left adjustment moves the result to the top of 16 bits, hence << 8 for 8 bits and << 4 for 12.
INSTANTIATE_TEST_SUITE_P(
    Levels, AdcResult,
    ::testing::Values(
        // The badge's mean of 128 samples on the 12-bit scale.
        ResultCase{"ground", 0x0008, 0x47, 0.0, 0},
        ResultCase{"one_step", 0x0008, 0x47, volts(1.5), 1},
        ResultCase{"step_1000", 0x0008, 0x47, volts(1000.5), 1000},
        ResultCase{"half_supply", 0x0008, 0x47, 1.65, 2048},
        ResultCase{"top_step", 0x0008, 0x47, volts(4094.5), 4094},
        ResultCase{"supply", 0x0008, 0x47, 3.3, 4095},
        ResultCase{"above_supply", 0x0008, 0x47, 5.0, 4095},
        ResultCase{"below_ground", 0x0008, 0x47, -0.3, 0},
        // Other averaging: 16 samples summed (no shift), 1 sample, 128 with ADJRES 0 (>> 3).
        ResultCase{"sum_of_16", 0x0008, 0x04, volts(1000.5), 16000},
        ResultCase{"single_in_16bit_mode", 0x0008, 0x00, volts(1000.5), 1000},
        ResultCase{"128_without_adjust", 0x0008, 0x07, volts(1000.5), 16000},
        // Single conversions: 12, 10, 8 bits; left-adjusted 8 and 12 bits.
        ResultCase{"12bit", 0x0000, 0x47, volts(1000.5), 1000},
        ResultCase{"10bit", 0x0010, 0x00, volts(1000.5), 250},
        ResultCase{"8bit", 0x0018, 0x00, volts(1000.5), 62},
        ResultCase{"8bit_left", 0x0019, 0x00, volts(1000.5), 62 << 8},
        ResultCase{"12bit_left", 0x0001, 0x00, volts(1000.5), 1000 << 4}));

TEST(AdcFlow, ResultReadyIsReportedOncePerConversionAndClearedByWritingOne) {
    Rig r;
    r.initialise();
    r.enable();
    r.levels[9] = volts(700.5);
    r.select(0x1809);
    r.start();
    EXPECT_FALSE(r.statusGet()) << "result ready before the conversion time";
    ASSERT_TRUE(r.waitFor([&] { return r.read(A::INTFLAG, 1) & A::RESRDY; }));
    r.write(A::INTFLAG, 1, 0x00);  // a 0 changes nothing
    EXPECT_EQ(r.read(A::INTFLAG, 1), A::RESRDY);
    EXPECT_TRUE(r.statusGet());
    EXPECT_FALSE(r.statusGet()) << "a second query before the next conversion";
    EXPECT_EQ(r.read(A::RESULT, 2), 700u);
    EXPECT_EQ(r.read(A::RESULT, 2), 700u) << "RESULT keeps the last result";
    r.f.runFor(ms(5));
    EXPECT_EQ(r.read(A::INTFLAG, 1), 0u) << "no conversion without a start";

    // A result that ends while result ready is still set also sets overrun.
    r.start();
    ASSERT_TRUE(r.waitFor([&] { return r.read(A::INTFLAG, 1) & A::RESRDY; }));
    r.start();
    // Result ready is still set from the second conversion, so waiting for the flag would return
    // immediately; the count of completed conversions shows when the third has ended.
    ASSERT_TRUE(r.waitFor([&] { return r.adc.completed() == 3; }));
    EXPECT_EQ(r.read(A::INTFLAG, 1), A::RESRDY | A::OVERRUN);
    r.write(A::INTFLAG, 1, 0x01);
    EXPECT_EQ(r.read(A::INTFLAG, 1), A::OVERRUN) << "writing 0x01 clears result ready only";
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
}

TEST(AdcFlow, StartWhileDisabledNeverCompletes) {
    Rig r;
    r.initialise();  // configured, not enabled
    r.levels[9] = 1.0;
    r.select(0x1809);
    // The trigger write is accepted and its busy bit clears, so a driver sees no error here. Only
    // the later poll for a result fails, which is why the model must report the start.
    r.start();  // the start's synchronisation ends
    EXPECT_FALSE(r.waitFor([&] { return r.statusGet(); }, ms(100)));
    EXPECT_EQ(r.f.sched.nextTime(), kNever) << "nothing left that could set result ready";
    EXPECT_EQ(r.adc.completed(), 0u);
    ASSERT_EQ(r.f.diag.reports.size(), 1u);
    EXPECT_NE(r.f.diag.reports[0].find("disabled"), std::string::npos) << r.f.diag.text();
}

TEST(AdcFlow, DisablingOrFlushingAbandonsARunningConversion) {
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "disable");
        Rig r;
        r.initialise();
        r.enable();
        r.levels[9] = 1.0;
        r.select(0x1809);
        r.start();
        // About a third of the way into a conversion of 298.67 us, so there is something to
        // abandon.
        r.f.runFor(us(100));
        if (flush)
            r.write(A::SWTRIG, 1, 0x01);
        else
            r.write(A::CTRLA, 2, r.read(A::CTRLA, 2) & ~0x0002u);
        EXPECT_FALSE(r.waitFor([&] { return r.statusGet(); }, ms(5)));
        EXPECT_EQ(r.adc.completed(), 0u);
    }
}

TEST(AdcFlow, FreeRunningStartsTheNextConversionAtTheEndOfEach) {
    Rig r;
    r.initialise();
    r.write(A::CTRLB, 2, 0x000A);  // 16-bit averaging, free-running
    r.enable();
    r.levels[9] = 1.0;
    r.select(0x1809);
    r.start();
    // Ten conversions end after 2986.7 us and the eleventh would need 3285 us, so the count is
    // exact only if each one follows the last with almost no gap.
    r.f.runFor(ms(3) + us(10));
    EXPECT_EQ(r.adc.completed(), 10u);  // 3 ms / 298.67 us
}

TEST(AdcInputs, AnalogPinsMustBeRoutedToTheConverter) {
    Rig r;
    r.initialise();
    r.enable();
    r.levels[8] = volts(300.5);
    r.levels[9] = volts(3000.5);
    // The rig's constructor has already routed both pins, so the test first undoes that. Both
    // levels lie far from mid-scale, so a floating reading cannot be mistaken for either.
    r.port.busWrite(kPinCfg8, 1, 0x00);
    r.port.busWrite(kPinCfg9, 1, 0x00);
    // Multiplexer off: reported once, the input floats.
    const auto unrouted = r.convert(0x1809);
    ASSERT_TRUE(unrouted);
    EXPECT_NEAR(*unrouted, 2048, 200);
    r.convert(0x1809);
    EXPECT_EQ(r.f.diag.reports.size(), 1u) << r.f.diag.text();
    // Routed with function B: the board's level.
    r.routeAnalogPins();
    EXPECT_EQ(r.convert(0x1809), 3000);
    EXPECT_EQ(r.convert(0x1808), 300);
    // PA08 on function A: floats again, reported again.
    r.port.busWrite(kPmux4, 1, 0x10);
    const auto wrongFunction = r.convert(0x1808);
    ASSERT_TRUE(wrongFunction);
    EXPECT_NEAR(*wrongFunction, 2048, 200);
    ASSERT_EQ(r.f.diag.reports.size(), 2u) << r.f.diag.text();
    EXPECT_NE(r.f.diag.reports[1].find("PA08"), std::string::npos);
    EXPECT_EQ(r.convert(0x1809), 3000) << "PA09 is still routed";
}

TEST(AdcInputs, FloatingInputsReadNoisyMidScaleValuesThatRepeatRunToRun) {
    auto run = [] {
        Rig r;
        r.initialise();
        r.enable();
        std::vector<uint16_t> results;
        // A conversion that never completes is stored as 0, which then fails the mid-scale check.
        // Input 3 is not one of the two pins routed by the rig, and reading it must raise no
        // report.
        for (int i = 0; i < 50; ++i) results.push_back(r.convert(0x1803).value_or(0));
        EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
        return results;
    };
    const auto first = run();
    unsigned distinct = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_NEAR(first[i], 2048, 200) << "conversion " << i;
        // Counts changes from one conversion to the next, at most 49 for 50 results, and not the
        // number of different values.
        if (i && first[i] != first[i - 1]) ++distinct;
    }
    EXPECT_GT(distinct, 40u) << "a floating input should wander from conversion to conversion";
    EXPECT_EQ(run(), first) << "the noise must be the same in every run";
}

// Mode 1 flags results above the lower threshold, mode 2 those below the upper one, mode 3 those
// strictly between them. Mode 4 is the exact opposite of mode 3, so the thresholds themselves are
// flagged there and not in the other modes.
TEST(AdcInputs, WindowMonitorFlagsResultsByMode) {
    struct Case {
        unsigned mode;
        uint16_t result;
        bool flagged;
    };
    // Thresholds 1000 and 2000.
    const Case cases[] = {
        {0, 1500, false}, {1, 1001, true}, {1, 1000, false}, {2, 1999, true},
        {2, 2000, false}, {3, 1500, true}, {3, 1000, false}, {3, 2000, false},
        {4, 1000, true},  {4, 2000, true}, {4, 1500, false}, {4, 2500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " result " << c.result);
        Rig r;
        r.initialise();
        r.write(A::WINLT, 2, 1000);
        r.write(A::WINUT, 2, 2000);
        r.write(A::CTRLB, 2, 0x0008);
        // The mode field starts at bit 8, so mode 3 gives 0x0308. OR-ing it in keeps the 16-bit
        // averaging that the expected results depend on.
        r.write(A::CTRLB, 2, r.read(A::CTRLB, 2) | (c.mode << 8));
        r.enable();
        r.levels[9] = volts(c.result + 0.5);
        // The conversion helper clears only result ready, so the window flag is still there to be
        // read on the next line.
        ASSERT_EQ(r.convert(0x1809), c.result);
        EXPECT_EQ((r.read(A::INTFLAG, 1) & A::WINMON) != 0, c.flagged);
    }
}

}  // namespace
}  // namespace zsim

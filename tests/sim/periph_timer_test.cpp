// TC0/TC1 overflow timing and interrupt line, TCC1 tone timeline.
#include <gtest/gtest.h>

#include <cmath>

#include "periph/tc.hpp"
#include "periph/tcc.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

struct TcSetup {
    const char* name;
    Tc::Instance instance;
    uint32_t ctrla;
    uint16_t cc0;
    double periodSeconds;  // documented overflow period
    SimTime periodTicks;   // (CC0 + 1) counts of 24 MHz / prescaler, in 1/480 MHz ticks
};

void PrintTo(const TcSetup& s, std::ostream* os) {
    *os << s.name;
}

// TC1: 24001 counts of 24 MHz. TC0: 11719 counts of 24 MHz / 1024.
const TcSetup kSetups[] = {
    {"TC1", Tc::kTC1, 0x00000010, 24000, 1.0000417e-3, 24001ull * 20},
    {"TC0", Tc::kTC0, 0x00000710, 11718, 0.5000107, 11719ull * 1024 * 20},
};

class PeriphTc : public ::testing::TestWithParam<TcSetup> {
protected:
    fake::Context f;
    Tc tc{f.ctx, GetParam().instance};

    // The timer library's set-up, then the start.
    void initialiseAndStart() {
        tc.busWrite(Tc::CTRLA, 4, 0x1);
        ASSERT_EQ(tc.busRead(Tc::SYNCBUSY, 4), 0u);
        ASSERT_EQ(tc.busRead(Tc::CTRLA, 4) & 1, 0u);
        tc.busWrite(Tc::CTRLA, 4, GetParam().ctrla);
        tc.busWrite(Tc::WAVE, 1, 3);
        tc.busWrite(Tc::CC0, 2, GetParam().cc0);
        tc.busWrite(Tc::INTFLAG, 1, 0x33);
        tc.busWrite(Tc::INTENSET, 1, 0x01);
        tc.busWrite(Tc::CTRLA, 4, tc.busRead(Tc::CTRLA, 4) | 0x2);
        ASSERT_EQ(tc.busRead(Tc::SYNCBUSY, 4), 0u);
    }
    // The handler: read flags, clear them.
    uint8_t serve() {
        const uint8_t flags = uint8_t(tc.busRead(Tc::INTFLAG, 1));
        tc.busWrite(Tc::INTFLAG, 1, 0x33);
        return flags;
    }
};

TEST_P(PeriphTc, OverflowsEveryPeriodFromTheStart) {
    const TcSetup& s = GetParam();
    f.runFor(us(7));  // started at some time after zero
    const SimTime start = f.sched.now();
    initialiseAndStart();
    EXPECT_EQ(tc.period(), s.periodTicks);
    EXPECT_NEAR(toSeconds(s.periodTicks), s.periodSeconds, s.periodSeconds * 1e-7);

    const int line = s.instance.irqLine;
    f.sched.runUntil(start + s.periodTicks - 1);
    EXPECT_FALSE(f.irq.high(line));
    EXPECT_EQ(tc.busRead(Tc::INTFLAG, 1) & Tc::OVF, 0u);
    f.sched.runUntil(start + s.periodTicks);
    EXPECT_TRUE(f.irq.high(line));
    EXPECT_EQ(serve() & Tc::OVF, Tc::OVF);
    EXPECT_FALSE(f.irq.high(line));

    // Served every time, the overflows keep an exact period: no drift over 50 periods.
    for (int n = 2; n <= 50; ++n) {
        f.sched.runUntil(start + SimTime(n) * s.periodTicks);
        ASSERT_TRUE(f.irq.high(line)) << "period " << n;
        serve();
    }
    const auto rises = f.irq.rises(line);
    ASSERT_EQ(rises.size(), 50u);
    EXPECT_EQ(rises.back(), start + 50 * s.periodTicks);
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_P(PeriphTc, LineFollowsFlagAndEnable) {
    const TcSetup& s = GetParam();
    initialiseAndStart();
    const int line = s.instance.irqLine;
    tc.busWrite(Tc::INTENCLR, 1, 0x01);
    EXPECT_EQ(tc.busRead(Tc::INTENSET, 1), 0u);
    f.runFor(s.periodTicks);
    EXPECT_NE(tc.busRead(Tc::INTFLAG, 1) & Tc::OVF, 0u);  // the flag is set all the same
    EXPECT_FALSE(f.irq.high(line));
    tc.busWrite(Tc::INTENSET, 1, 0x01);
    EXPECT_TRUE(f.irq.high(line));
    EXPECT_EQ(tc.busRead(Tc::INTENSET, 1), 0x01u);
    tc.busWrite(Tc::INTFLAG, 1, 0x00);  // zeros clear nothing
    EXPECT_TRUE(f.irq.high(line));
    tc.busWrite(Tc::INTFLAG, 1, 0x01);
    EXPECT_FALSE(f.irq.high(line));
}

TEST_P(PeriphTc, SoftwareResetStopsTheCounter) {
    const TcSetup& s = GetParam();
    initialiseAndStart();
    f.runFor(s.periodTicks / 2);
    EXPECT_GT(tc.busRead(Tc::COUNT, 2), 0u);
    tc.busWrite(Tc::CTRLA, 4, 0x1);
    EXPECT_EQ(tc.busRead(Tc::CTRLA, 4), 0u);
    EXPECT_EQ(tc.busRead(Tc::CC0, 2), 0u);
    f.runFor(3 * s.periodTicks);
    EXPECT_TRUE(f.irq.rises(s.instance.irqLine).empty());
}

INSTANTIATE_TEST_SUITE_P(BothTimers, PeriphTc, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeriphTcCount, CounterRunsToTopAndWraps) {
    fake::Context f;
    Tc tc{f.ctx, Tc::kTC1};
    tc.busWrite(Tc::WAVE, 1, 3);
    tc.busWrite(Tc::CC0, 2, 99);  // 100 counts of 24 MHz
    tc.busWrite(Tc::CTRLA, 4, 0x2);
    f.runFor(cyclesAt(42, 24'000'000));
    EXPECT_EQ(tc.busRead(Tc::COUNT, 2), 42u);
    f.runFor(cyclesAt(100, 24'000'000));
    EXPECT_EQ(tc.busRead(Tc::COUNT, 2), 42u);
    EXPECT_NE(tc.busRead(Tc::INTFLAG, 1) & Tc::OVF, 0u);
    // Changing a protected field while running is refused.
    tc.busWrite(Tc::CTRLA, 4, 0x702);
    EXPECT_EQ(tc.busRead(Tc::CTRLA, 4), 0x2u);
    EXPECT_EQ(f.diag.reports.size(), 1u);
}

class PeriphTcc : public ::testing::Test {
protected:
    fake::Context f;
    Tcc tcc{f.ctx, Tcc::kTCC1, 1};
    bool routed = true;

    void SetUp() override {
        tcc.setOutputRouted([this] { return routed; });
        // The PWM library's set-up.
        tcc.busWrite(Tcc::CTRLA, 4, 0x1);
        ASSERT_EQ(tcc.busRead(Tcc::SYNCBUSY, 4), 0u);
        tcc.busWrite(Tcc::CTRLA, 4, 0x0);
        tcc.busWrite(Tcc::WEXCTRL, 4, 0);
        tcc.busWrite(Tcc::WEXCTRL, 4, tcc.busRead(Tcc::WEXCTRL, 4) | 0x40400F00);
        tcc.busWrite(Tcc::WAVE, 4, 2);
        tcc.busWrite(Tcc::CC0, 4, 0);
        tcc.busWrite(Tcc::CC0 + 4, 4, 16000);
        tcc.busWrite(Tcc::CC0 + 8, 4, 0);
        tcc.busWrite(Tcc::CC0 + 12, 4, 0);
        tcc.busWrite(Tcc::PER, 4, 24000);
    }
    void start() { tcc.busWrite(Tcc::CTRLA, 4, tcc.busRead(Tcc::CTRLA, 4) | 0x2); }
    void stop() { tcc.busWrite(Tcc::CTRLA, 4, tcc.busRead(Tcc::CTRLA, 4) & ~0x2u); }
};

TEST_F(PeriphTcc, ToneTimelineRecordsEachStartAndStop) {
    EXPECT_TRUE(tcc.timeline().empty());  // set up, silent
    f.runFor(ms(5));
    start();
    f.runFor(ms(40));
    start();  // starting a running PWM changes nothing
    stop();
    f.runFor(ms(50));
    stop();  // stopping a stopped one neither
    start();
    f.runFor(ms(50));
    stop();

    const auto& t = tcc.timeline();
    ASSERT_EQ(t.size(), 4u);
    const SimTime at[] = {ms(5), ms(45), ms(95), ms(145)};
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].time, at[i]) << i;
        EXPECT_EQ(t[i].on, i % 2 == 0) << i;
        EXPECT_NEAR(t[i].frequencyHz, 999.96, 0.005) << i;  // 24 MHz / 24001
        EXPECT_NEAR(t[i].duty, 16000.0 / 24001.0, 1e-9) << i;
    }
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(PeriphTcc, SoundsOnlyWhileTheOutputReachesTheBuzzer) {
    routed = false;
    start();
    tcc.routingChanged();
    EXPECT_TRUE(tcc.timeline().empty());
    f.runFor(ms(1));
    routed = true;
    tcc.routingChanged();
    ASSERT_EQ(tcc.timeline().size(), 1u);
    EXPECT_EQ(tcc.timeline()[0].time, ms(1));
    EXPECT_TRUE(tcc.timeline()[0].on);
    f.runFor(ms(1));
    routed = false;
    tcc.routingChanged();
    ASSERT_EQ(tcc.timeline().size(), 2u);
    EXPECT_FALSE(tcc.timeline()[1].on);
}

TEST_F(PeriphTcc, PeriodChangeWhileSoundingIsANewTone) {
    start();
    tcc.busWrite(Tcc::PER, 4, 11999);  // 2 kHz
    ASSERT_EQ(tcc.timeline().size(), 2u);
    EXPECT_TRUE(tcc.timeline()[1].on);
    EXPECT_NEAR(tcc.timeline()[1].frequencyHz, 2000.0, 1e-9);
    // Enable-protected settings are refused while running; the reset stops the tone.
    tcc.busWrite(Tcc::WEXCTRL, 4, 0);
    EXPECT_EQ(tcc.busRead(Tcc::WEXCTRL, 4), 0x40400F00u);
    EXPECT_EQ(f.diag.reports.size(), 1u);
    tcc.busWrite(Tcc::CTRLA, 4, 0x1);
    ASSERT_EQ(tcc.timeline().size(), 3u);
    EXPECT_FALSE(tcc.timeline()[2].on);
    EXPECT_EQ(tcc.busRead(Tcc::PER, 4), 0x00FFFFFFu);
}

}  // namespace
}  // namespace zsim

namespace zsim {
namespace {

// A report says which of the two it is: the firmware breaking a rule of the block (as it stands),
// or asking for something the model does not do ("not modelled: " in front).
TEST(PeriphTcProblems, MisuseAndWhatIsNotModelledAreToldApart) {
    {
        fake::Context f;
        Tc tc{f.ctx, Tc::kTC0};
        tc.busWrite(Tc::CTRLA, 4, 0x00000004);  // MODE 1: 8-bit counter
        ASSERT_EQ(f.diag.reports.size(), 1u) << f.diag.text();
        EXPECT_EQ(f.diag.reports[0],
                  "not modelled: TC0: CTRLA.MODE other than 16-bit is not modelled");
    }
    {
        fake::Context f;
        Tc tc{f.ctx, Tc::kTC0};
        tc.busWrite(Tc::CTRLA, 4, 0x00000002);  // enabled
        tc.busWrite(Tc::CTRLA, 4, 0x00000702);  // the prescaler changed while enabled
        ASSERT_EQ(f.diag.reports.size(), 1u) << f.diag.text();
        EXPECT_EQ(f.diag.reports[0],
                  "TC0: CTRLA written (0x00000702) while enabled changes protected fields; "
                  "ignored");
    }
}

}  // namespace
}  // namespace zsim

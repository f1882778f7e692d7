// Time keeping: TC0 and TC1 periods through their callbacks, the heartbeat, the buzzer PWM and the
// SysTick millisecond delay at both CPU clocks.
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::toSeconds;

constexpr double kTc0Period = 11719.0 * 1024.0 / 24e6;  // 0.5000107 s
constexpr double kTc1Period = 24001.0 / 24e6;           // 1.0000417 ms

using Timers = BadgeTest;

TEST_P(Timers, HeartbeatTogglesEveryHalfSecond) {
    boot();
    badge().runFor(ms(3200));
    std::vector<SimTime> toggles;
    bool last = true;  // PB01 starts high
    for (const auto& c : badge().outputTrace()) {
        // The trace starts with PORT_Initialize taking the pin over; the heartbeat comes later.
        if (c.pin != zsim::pins::PB01 || c.time < ms(1)) continue;
        EXPECT_NE(c.high, last) << "PB01 written without a change";
        last = c.high;
        toggles.push_back(c.time);
    }
    ASSERT_GE(toggles.size(), 6u);
    for (size_t i = 1; i < toggles.size(); ++i)
        EXPECT_NEAR(toSeconds(toggles[i] - toggles[i - 1]), kTc0Period, 5e-6);
    // The first overflow comes one period after TC0 was started, early in main.
    EXPECT_NEAR(toSeconds(toggles[0]), kTc0Period, 0.05);
    // colon_flag follows the heartbeat: 0 at reset, toggled with every overflow.
    EXPECT_EQ(read8(addressOf("colon_flag")), toggles.size() % 2);
    // A status without the overflow bit (a compare match) makes either callback do nothing.
    const auto heartbeat = badge().level("PB01");
    const uint8_t colon = read8(addressOf("colon_flag"));
    const uint32_t ticks = readVar32("tick_poweron");
    call("TC0_CH0_TimerInterruptHandler", {0x30, 0});
    call("TC1_CH0_TimerInterruptHandler", {0x30, 0});
    EXPECT_EQ(badge().level("PB01"), heartbeat);
    EXPECT_EQ(read8(addressOf("colon_flag")), colon);
    EXPECT_EQ(readVar32("tick_poweron"), ticks);
}

TEST_P(Timers, OneMillisecondTickCountsAt999Point96Hertz) {
    boot();
    badge().runFor(ms(100));
    // From one entry of TC1's handler to another some 5000 ticks later: the mean period to
    // within a few nanoseconds, well apart from the 41.7 ns that one count of TC1 makes.
    auto nextTick = [&](SimTime& at) {
        EXPECT_EQ(badge().runUntilSymbol("TC1_TimerInterruptHandler", ms(5)), StopReason::Symbol);
        at = badge().now();
        return readVar32("tick_poweron");
    };
    SimTime t0 = 0, t1 = 0;
    const uint32_t first = nextTick(t0);
    badge().runFor(ms(5000));
    const uint32_t ticks = nextTick(t1) - first;
    EXPECT_NEAR(double(ticks), 5000.0 / (kTc1Period * 1e3), 2.0);
    EXPECT_NEAR(toSeconds(t1 - t0) / ticks, kTc1Period, 5e-9);
}

TEST_P(Timers, BuzzerPwmIsAbout1kHzWhileStarted) {
    boot();
    call("TCC1_PWMStart");
    call("TCC1_PWMStart");  // starting a running PWM changes nothing
    badge().runFor(ms(10));
    call("TCC1_PWMStop");
    call("TCC1_PWMStop");
    const auto& tl = badge().buzzerTimeline();
    ASSERT_EQ(tl.size(), 2u);
    EXPECT_TRUE(tl[0].on);
    EXPECT_NEAR(tl[0].frequencyHz, 24e6 / 24001.0, 0.01);  // 999.96 Hz
    EXPECT_NEAR(tl[0].duty, 16000.0 / 24001.0, 1e-4);
    EXPECT_FALSE(tl[1].on);
    EXPECT_NEAR(toSeconds(tl[1].time - tl[0].time), 0.010, 0.001);
}

struct DelayCase {
    uint32_t cpuDiv;
    uint32_t delayMs;
    double minMs, maxMs;
};

using Delay = BadgeTest;

TEST_P(Delay, LastsItsTicksAtTheCpuClock) {
    boot();
    const DelayCase cases[] =
        {
            {2, 0, 0.0, 0.05},       {2, 1, 0.0, 1.05}, {2, 10, 9.0, 10.05},
            {2, 250, 249.0, 250.05}, {1, 5, 2.0, 2.55}, {1, 100, 49.5, 50.05},
            {2, 4294968, 0.0, 0.05},  // the product wraps: returns at once
        };
    for (const auto& c : cases) {
        SCOPED_TRACE("CPUDIV " + std::to_string(c.cpuDiv) + ", delay " + std::to_string(c.delayMs));
        badge().hardware().mclk.busWrite(0x05, 1, c.cpuDiv);
        const SimTime t0 = badge().now();
        call("SYSTICK_DelayMs", {c.delayMs}, ms(1000));
        const double took = zsim::toMs(badge().now() - t0);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
    }
    badge().hardware().mclk.busWrite(0x05, 1, 2);
}

TEST_P(Delay, ReturnsAtOnceWhileSysTickIsStopped) {
    boot();
    call("SYSTICK_TimerInitialize");  // stopped, no callback
    const SimTime t0 = badge().now();
    call("SYSTICK_DelayMs", {100});
    EXPECT_LT(zsim::toMs(badge().now() - t0), 0.05);
    EXPECT_EQ(read32(0xE000E010), 6u);  // CTRL: processor clock, tick exception, not running
    EXPECT_EQ(read32(0xE000E014), 23999u);
}

TAG7_BOTH_IMAGES(Timers);
TAG7_BOTH_IMAGES(Delay);

}  // namespace
}  // namespace tag7test

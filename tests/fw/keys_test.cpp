// The 1 ms tick: key debouncing (a press is 51 consecutive low samples, one flag per press), the
// beep it asks for, the idle timer with the display-wake outputs, the rest timer.
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::Key;

// One contact action on a key: low (pressed) or high for a while.
struct Phase {
    bool pressed;
    double msLong;
};

struct KeyCase {
    const char* name;
    Key key;
    std::vector<Phase> phases;
    int beeps;
};

class Keys : public BadgeTest {
protected:
    // Beeps that started after `since`.
    std::vector<zsim::ToneEvent> beepsSince(SimTime since) {
        std::vector<zsim::ToneEvent> on;
        for (const auto& e : badge().buzzerTimeline())
            if (e.on && e.time >= since) on.push_back(e);
        return on;
    }
};

TEST_P(Keys, OneBeepPerRecognisedPress) {
    const KeyCase cases[] = {
        {"SW1 held 50 ms", Key::SW1, {{true, 50}}, 0},
        {"SW1 held 53 ms", Key::SW1, {{true, 53}}, 1},
        {"SW2 held 10 s", Key::SW2, {{true, 10000}}, 1},
        {"SW3 held 80 ms", Key::SW3, {{true, 80}}, 1},
        {"bounce restarts the count", Key::SW1, {{true, 30}, {false, 2}, {true, 30}}, 0},
        {"bounce then a full press", Key::SW2, {{true, 30}, {false, 2}, {true, 60}}, 1},
        {"two presses", Key::SW3, {{true, 80}, {false, 100}, {true, 80}}, 2},
    };
    boot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        badge().runFor(ms(200));
        const SimTime start = badge().now();
        SimTime t = start;
        for (const auto& p : c.phases) {
            const SimTime len = SimTime(p.msLong * zsim::kTicksPerMs);
            if (p.pressed) badge().press(c.key, len, t);
            t += len;
        }
        badge().runUntil(t + ms(200));
        const auto beeps = beepsSince(start);
        EXPECT_EQ(int(beeps.size()), c.beeps);
        for (const auto& b : beeps) EXPECT_NEAR(b.frequencyHz, 999.96, 0.01);
    }
}

TEST_P(Keys, PressWithContactBounceBeeps40MsOnce) {
    boot();
    badge().runFor(ms(100));
    const SimTime at = badge().now() + ms(10);
    badge().press(Key::SW1, ms(120), at, zsim::KeyBounce{6, us(300)});
    badge().runFor(ms(400));
    const auto& tl = badge().buzzerTimeline();
    ASSERT_EQ(tl.size(), 2u);
    EXPECT_TRUE(tl[0].on);
    EXPECT_FALSE(tl[1].on);
    EXPECT_NEAR(zsim::toMs(tl[1].time - tl[0].time), 40.0, 1.0);
    // 51 low samples after the contact settles, the flag on the next tick, then the key step of
    // the main loop's next pass (a pass that draws the clock face takes about 25 ms).
    const double after = zsim::toMs(tl[0].time - at);
    EXPECT_GT(after, 51.0);
    EXPECT_LT(after, 85.0);
}

TEST_P(Keys, IdleTimerSwitchesTheWakeOutputsOffAndAKeyWakes) {
    boot();
    const SimTime t16 = badge().now();  // the idle counter is reset right after the banner
    auto fallOf = [&](zsim::Pin pin) -> std::optional<SimTime> {
        for (const auto& c : badge().outputTrace())
            if (c.pin == pin && !c.high && c.time > t16) return c.time;
        return std::nullopt;
    };
    badge().runFor(ms(10500));
    const auto pa21 = fallOf(zsim::pins::PA21), pb13 = fallOf(zsim::pins::PB13);
    ASSERT_TRUE(pa21 && pb13);
    // 10002 ticks of 1.0000417 ms after the reset of the counter, and the idle step in the
    // next main-loop pass (one pass may be busy redrawing the clock face).
    EXPECT_NEAR(zsim::toSeconds(*pa21 - t16), 10002 * 24001.0 / 24e6 + 0.05, 0.06);
    EXPECT_LT(*pa21, *pb13);
    EXPECT_EQ(read8(addressOf("lcd_idle_flag")), 2);  // blanked
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    // A key wakes the outputs; the tick keeps them on afterwards.
    badge().press(Key::SW2, ms(80), badge().now());
    badge().runFor(ms(300));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);
    EXPECT_EQ(badge().level("PB13"), zsim::PinLevel::High);
    EXPECT_EQ(read8(addressOf("lcd_idle_flag")), 0);
    EXPECT_LT(readVar32("lcd_tick_cnt"), 400u);
    // The rest timer does not count while the rest wake is disarmed.
    EXPECT_EQ(read8(addressOf("wakeup_flag")), 1);
    EXPECT_EQ(badge().read32(addressOf("accel7_tick_cnt")) & 0xFFFF, 0u);
}

TAG7_BOTH_IMAGES(Keys);

}  // namespace
}  // namespace tag7test

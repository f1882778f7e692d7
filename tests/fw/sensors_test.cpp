// Touch, temperature and motion on the real images: the touch decision and wake, the
// temperature on the engineer screen, the rest wake, and a badge without its accelerometer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fw_support.hpp"
#include "screen_compare.hpp"

namespace tag7test {
namespace {

using zsim::Key;

// Screen positions whose touch reads exactly `count` on the panel's inputs: AIN9 follows y
// (4096 counts over 160 rows), AIN8 follows x (over 128 columns); the middle of a count's step.
double yForCount(int count) {
    return (count + 0.5) * 160.0 / 4096.0 - 0.5;
}
double xForCount(int count) {
    return (count + 0.5) * 128.0 / 4096.0 - 0.5;
}

class Sensors : public BadgeTest {
protected:
    void start(zsim::BadgeOptions o = {}) {
        if (!o.clock.time) o.clock.time = zsim::parseClockTime("2024-06-18 14:37:20");
        powerOn(o);
        boot();
    }
    void tap(Key key) {
        badge().pressNow(key, ms(80));
        badge().runFor(ms(500));
    }
    uint8_t lcdSm() { return read8(addressOf("lcd_sm")); }
    uint16_t adcX() { return badge().read16(addressOf("ADC_X_Res")); }
    uint16_t adcY() { return badge().read16(addressOf("ADC_Y_Res")); }
    ::testing::AssertionResult line(unsigned y, const std::string& text, uint16_t fg = 0xFFFF) {
        for (size_t i = 0; i < text.size(); ++i) {
            auto r = screenMatchesGlyph(badge(), 8 * i, y, text[i], fg, 0x0000);
            if (!r) return r << " (in \"" << text << "\")";
        }
        return ::testing::AssertionSuccess();
    }
    bool clockScreenShown() {
        return bool(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x32"));
    }
};

TEST_P(Sensors, TouchDecisionWindowBoundsAreInclusive) {
    start();
    // At the first pass the start-up has released the panel's pins PA08 to PA11: port pins,
    // input buffer off, no pull (the pin set-up had PA08 and PA09 on the converter).
    for (uint32_t pin = 8; pin <= 11; ++pin) EXPECT_EQ(read8(0x41008040 + pin), 0) << "PA" << pin;
    badge().runFor(ms(3000));
    struct Case {
        int y, x;  // counts on AIN9 and AIN8
        bool touched;
    };
    const Case cases[] = {
        {2000, 2000, true},  {1101, 2000, true},  {2899, 2000, true},  {2000, 1301, true},
        {2000, 2599, true},  {1100, 2000, false}, {2900, 2000, false}, {2000, 1300, false},
        {2000, 2600, false}, {1101, 1301, true},  {2899, 2599, true},  {1100, 2600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ADC_Y_Res " + std::to_string(c.y) + ", ADC_X_Res " + std::to_string(c.x));
        badge().touchPanel().touch(xForCount(c.x), yForCount(c.y));
        badge().runFor(ms(60));
        EXPECT_EQ(adcY(), c.y);
        EXPECT_EQ(adcX(), c.x);
        EXPECT_EQ(badge().level("PB02"), c.touched ? zsim::PinLevel::Low : zsim::PinLevel::High);
        badge().touchPanel().release();
        badge().runFor(ms(60));
        EXPECT_EQ(badge().level("PB02"), zsim::PinLevel::High);  // after the first untouched pass
        EXPECT_FALSE(adcY() >= 1101 && adcY() <= 2899 && adcX() >= 1301 && adcX() <= 2599);
    }
}

TEST_P(Sensors, TouchWakesOntoTheClockButKeepsTheEngineerScreen) {
    start();
    badge().runFor(ms(3000));
    // From a page.
    tap(Key::SW1);
    ASSERT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_2"));
    badge().touchPanel().touchAt(64, 80, badge().now(), ms(100));
    badge().runFor(ms(400));
    EXPECT_TRUE(clockScreenShown());
    // From the dark display.
    badge().runFor(ms(11000));
    ASSERT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    badge().touchPanel().touchAt(64, 80, badge().now(), ms(100));
    badge().runFor(ms(400));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);
    EXPECT_EQ(read8(addressOf("lcd_idle_flag")), 0);
    EXPECT_TRUE(clockScreenShown());
    EXPECT_EQ(badge().buzzerTimeline().size(), 2u);  // only SW1 beeped
    // The engineer screen stays, and its idle timer restarts.
    tap(Key::SW3);
    badge().runFor(ms(200));
    badge().touchPanel().touchAt(64, 80, badge().now(), ms(100));
    badge().runFor(ms(400));
    EXPECT_TRUE(line(0, " Engineer Mode", 0x07E0));
    EXPECT_LT(readVar32("lcd_tick_cnt"), 500u);
    // Left through idle, the engineer screen is over: a touch brings up the clock.
    badge().runFor(ms(11000));
    ASSERT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    badge().touchPanel().touchAt(64, 80, badge().now(), ms(100));
    badge().runFor(ms(400));
    EXPECT_TRUE(clockScreenShown());
}

TEST_P(Sensors, EngineerScreenShowsTheReadings) {
    struct Case {
        double celsius;
        std::string line;
        int whole;
    };
    const Case cases[] = {
        {25.0625, "Temp. :+25.6 'C", 25},
        {0.0, "Temp. :+ 0.0 'C", 0},
        {0.5, "Temp. :+ 0.50'C", 0},
        {-5.25, "Temp. :- 5.25'C", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        zsim::BadgeOptions o;
        o.temperature = c.celsius;
        start(o);
        badge().accelerometer().setAcceleration(0.5, -0.25, -1.0);
        badge().touchPanel().touch(xForCount(1500), yForCount(2500));
        badge().runFor(ms(3000));
        tap(Key::SW3);
        badge().runFor(ms(300));
        EXPECT_EQ(read8(addressOf("THERMIK_Result")), c.whole);
        EXPECT_TRUE(line(32, c.line));
        EXPECT_TRUE(line(48, "Date 2024/06/18"));
        // The time line shows the time read in one of the last passes: the chip's second now
        // or the one before.
        const int second = badge().clockChip().time().second;
        auto timeLine = [](int s) {
            char text[16];
            std::snprintf(text, sizeof text, "Time 14:37:%02d", s);
            return std::string(text);
        };
        EXPECT_TRUE(line(64, timeLine(second)) || line(64, timeLine(second - 1)))
            << line(64, timeLine(second)).message();
        EXPECT_TRUE(line(80, "ADC_X_Res= 1500"));
        EXPECT_TRUE(line(96, "ADC_Y_Res= 2500"));
        EXPECT_TRUE(line(112, "X_axis=  128"));
        EXPECT_TRUE(line(128, "Y_axis=  -64"));
        EXPECT_TRUE(line(144, "Z_axis= -256"));
    }
    // The screen stays open and every line follows its reading, one line per pass; the
    // sensor's alarm flags beside the temperature change nothing.
    badge().thermometer().setTemperature(30.5);
    badge().thermometer().setAlarmFlags(0x7);
    badge().accelerometer().setAcceleration(-0.25, 0.5, -0.5);
    badge().touchPanel().touch(xForCount(2000), yForCount(1200));
    badge().runFor(ms(300));
    EXPECT_TRUE(line(32, "Temp. :+30.50'C"));
    EXPECT_TRUE(line(80, "ADC_X_Res= 2000"));
    EXPECT_TRUE(line(96, "ADC_Y_Res= 1200"));
    EXPECT_TRUE(line(112, "X_axis=  -64"));
    EXPECT_TRUE(line(128, "Y_axis=  128"));
    EXPECT_TRUE(line(144, "Z_axis= -128"));
}

TEST_P(Sensors, RestWakeFiresOncePerMovement) {
    start();
    // The start-up rebooted the accelerometer (CTRL_REG2 := 0x80) before reading its identity.
    const auto bus1 = badge().bus1().summaries();
    const auto reboot = std::find(bus1.begin(), bus1.end(), "S 0x0E W A 1DA 80A P");
    EXPECT_NE(reboot, bus1.end());
    EXPECT_NE(std::find_if(reboot, bus1.end(),
                           [](const std::string& s) { return s.rfind("S 0x0E W A 0FA", 0) == 0; }),
              bus1.end());
    // Lying flat since power-up: the rest wake is disarmed, the display goes dark and stays so.
    badge().runFor(ms(12000));
    ASSERT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    EXPECT_EQ(badge().level("PB03"), zsim::PinLevel::High);
    // Picked up and laid down again: after more than a second at rest the display wakes.
    const SimTime moved = badge().now();
    badge().accelerometer().shake(moved, ms(400));
    badge().runFor(ms(900));
    EXPECT_EQ(badge().level("PB03"), zsim::PinLevel::Low);  // at rest, wake armed
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    badge().runFor(ms(800));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);
    EXPECT_EQ(badge().level("PB03"), zsim::PinLevel::High);
    EXPECT_TRUE(clockScreenShown());
    std::optional<SimTime> woke;
    for (const auto& c : badge().outputTrace())
        if (c.pin == zsim::pins::PA21 && c.high && c.time > moved && !woke) woke = c.time;
    ASSERT_TRUE(woke.has_value());
    EXPECT_GT(zsim::toMs(*woke - (moved + ms(400))), 1000.0);
    EXPECT_LT(zsim::toMs(*woke - (moved + ms(400))), 1150.0);
    // Still lying there: no second wake; the display goes dark again 10 s later.
    badge().runFor(ms(12000));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    // The rest window in counts (256 per g), bounds included: PB03 is low while the badge is
    // at rest with the wake armed, high after a reading outside (which arms it again).
    struct Tilt {
        int x, y, z;
        bool atRest;
    };
    const Tilt tilts[] = {{39, 0, -256, true},   {40, 0, -256, false},  {-39, 0, -256, true},
                          {-40, 0, -256, false}, {0, 39, -256, true},   {0, 40, -256, false},
                          {0, -39, -256, true},  {0, -40, -256, false}, {0, 0, -289, true},
                          {0, 0, -290, false},   {0, 0, -211, true},    {0, 0, -210, false}};
    badge().accelerometer().shake(badge().now(), ms(200));
    badge().runFor(ms(300));
    for (const auto& t : tilts) {
        SCOPED_TRACE("X " + std::to_string(t.x) + ", Y " + std::to_string(t.y) + ", Z " +
                     std::to_string(t.z));
        badge().accelerometer().setAcceleration(t.x / 256.0, t.y / 256.0, t.z / 256.0);
        badge().runFor(ms(60));
        EXPECT_EQ(badge().level("PB03"), t.atRest ? zsim::PinLevel::Low : zsim::PinLevel::High);
    }
}

TEST_P(Sensors, RestWakeWhileAwakeOnlyRestartsTheIdleTimerAndATouchDisarmsIt) {
    start();
    badge().runFor(ms(3000));
    tap(Key::SW1);
    const SimTime moved = badge().now();
    badge().accelerometer().shake(moved, ms(300));
    badge().runFor(ms(1600));
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_2"));  // the page stays
    EXPECT_LT(readVar32("lcd_tick_cnt"), 500u);
    // Moved again, then touched while the wake is armed (PB03 low): the touch disarms it, so
    // no rest wake restarts the idle timer a second after the movement and the display goes
    // dark 10 s after the touch.
    badge().runFor(ms(11000));
    ASSERT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    badge().accelerometer().shake(badge().now(), ms(300));
    badge().runFor(ms(400));
    ASSERT_EQ(badge().level("PB03"), zsim::PinLevel::Low);
    const SimTime touched = badge().now();
    badge().touchPanel().touchAt(64, 80, touched, ms(50));
    badge().runFor(ms(200));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);  // the touch woke it
    badge().runUntil(touched + ms(10400));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
    badge().runFor(ms(1500));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
}

TEST_P(Sensors, MissingOrWrongAccelerometerIsReportedAndTheBadgeStaysUsable) {
    struct Case {
        const char* what;
        bool fitted;
        std::optional<uint8_t> identity;
    };
    for (const Case c :
         {Case{"missing", false, std::nullopt}, Case{"wrong identity", true, 0x2A}}) {
        SCOPED_TRACE(c.what);
        zsim::BadgeOptions o;
        o.clock.time = zsim::parseClockTime("2024-06-18 14:37:20");
        o.accelerometerFitted = c.fitted;
        o.accelerometerIdentity = c.identity;
        powerOn(o);
        boot();  // the text is drawn, in red on green, before the first pass puts up the logo
        for (size_t i = 0; i < 12; ++i)
            EXPECT_TRUE(screenMatchesGlyph(badge(), 8 * i, 144, "accel7_ERROR"[i], 0xF800, 0x07E0));
        badge().runFor(ms(3000));
        EXPECT_TRUE(clockScreenShown());
        tap(Key::SW1);
        EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_2"));
        tap(Key::SW2);
        EXPECT_TRUE(clockScreenShown());
    }
}

TAG7_BOTH_IMAGES(Sensors);

}  // namespace
}  // namespace tag7test

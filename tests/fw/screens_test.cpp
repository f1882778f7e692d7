// What a person holding the badge sees: the power-on logo, the clock screen with its name, the
// picture pages, the engineer screen, the dark display and every wake that exists without touch,
// motion and USB, compared with the pictures and the font stored in the image.
#include "fw_support.hpp"
#include "screen_compare.hpp"

namespace tag7test {
namespace {

using zsim::Key;

constexpr uint16_t kFace = 0x2DDE;  // clock face and name colour

class Screens : public BadgeTest {
protected:
    void startAt(const std::string& time, std::vector<uint8_t> eeprom = {}) {
        zsim::BadgeOptions o;
        o.clock.time = zsim::parseClockTime(time);
        o.clock.running = true;
        o.clock.eeprom = std::move(eeprom);
        powerOn(o);
        boot();
    }
    // Presses a key for 80 ms and lets the main loop draw what it asked for.
    void tap(Key key) {
        badge().pressNow(key, ms(80));
        badge().runFor(ms(500));
    }
    uint8_t lcdSm() { return read8(addressOf("lcd_sm")); }
    // The CPU clock as the last drawn picture left it: divider and flash wait states.
    void expectNormalClock() {
        EXPECT_EQ(read8(0x40000805), 2);
        EXPECT_EQ(badge().read16(0x41004000), 0x0004);
    }
    void expectRaisedClock() {
        EXPECT_EQ(read8(0x40000805), 1);
        EXPECT_EQ(badge().read16(0x41004000), 0x0104);
    }
    // The clock screen's name row drawn from x.
    ::testing::AssertionResult nameAt(unsigned x, const std::string& name) {
        return screenMatchesText(badge(), x, 120, name, kFace, 0x0000);
    }
};

TEST_P(Screens, PowerOnShowsTheLogoThenTheClockThenGoesDark) {
    startAt("2024-06-18 14:37:20");  // Tuesday
    badge().runFor(ms(100));
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x160"));
    expectNormalClock();
    badge().runFor(ms(1700));  // still the logo just before 2000 ticks
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x160"));
    EXPECT_EQ(lcdSm(), 27);

    badge().runFor(ms(600));
    EXPECT_EQ(lcdSm(), 25);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x32"));
    EXPECT_TRUE(nameAt(20, "ZORVIK-TAG7"));
    struct Cell {
        unsigned x, y;
        const char* image;
    };
    const Cell cells[] = {
        {4, 48, "__image_0b_2432"},           {28, 48, "__image_6b_2432"},
        {52, 48, "__image_slash_black_2432"}, {76, 48, "__image_1b_2432"},
        {100, 48, "__image_8b_2432"},         {4, 80, "__image_1b_2432"},
        {28, 80, "__image_4b_2432"},          {76, 80, "__image_3b_2432"},
        {100, 80, "__image_7b_2432"},         {4, 144, "__image_2b_1216"},
        {20, 144, "__image_0b_1216"},         {36, 144, "__image_2b_1216"},
        {52, 144, "__image_4b_1216"},         {92, 144, "__image_Tue_3616"},
    };
    for (const auto& c : cells) EXPECT_TRUE(screenMatchesImage(badge(), c.x, c.y, c.image));
    // The colon blinks with the half-second flag.
    const bool colon = screenMatchesImage(badge(), 52, 80, "__image_colon_black_2432");
    badge().runFor(ms(500));
    EXPECT_NE(bool(screenMatchesImage(badge(), 52, 80, "__image_colon_black_2432")), colon);
    EXPECT_TRUE(screenMatchesImage(badge(), 52, 80,
                                   colon ? "__image_block_2432" : "__image_colon_black_2432"));
    expectNormalClock();
    // The debug image tells the name length when the clock screen is entered.
    EXPECT_EQ(badge().consoleText(),
              std::string(kBanner) + (GetParam() == "debug" ? "11 \r\n" : ""));

    // A picture with the clear flag whitens the whole screen first.
    constexpr uint32_t kImage1Large = 1;
    call("showimage", {1, 4, 48, 24, 32, kImage1Large});
    EXPECT_TRUE(screenMatchesImage(badge(), 4, 48, "__image_1b_2432"));
    EXPECT_TRUE(screenAreaIs(badge(), 0, 80, 127, 159, 0xFFFF));

    // About 8 s after the clock screen first appeared the display goes dark.
    const SimTime shown = badge().now() - ms(600);
    badge().runFor(ms(9000));
    std::optional<SimTime> dark;
    for (const auto& c : badge().outputTrace())
        if (c.pin == zsim::pins::PA21 && !c.high && c.time > shown) dark = dark ? dark : c.time;
    ASSERT_TRUE(dark.has_value());
    EXPECT_NEAR(zsim::toSeconds(*dark - shown), 8.0, 0.7);
    EXPECT_TRUE(screenAreaIs(badge(), 0, 0, 127, 159, 0x0000));
    EXPECT_EQ(lcdSm(), 23);
    // While the display is dark a picture draws nothing, not even its white clear.
    constexpr uint32_t kImagePage1 = 34;
    call("showimage", {1, 0, 0, 128, 160, kImagePage1});
    EXPECT_TRUE(screenAreaIs(badge(), 0, 0, 127, 159, 0x0000));
}

TEST_P(Screens, NameIsCentred) {
    struct Case {
        std::vector<uint8_t> eeprom;
        unsigned x;
        std::string shown;
    };
    const std::vector<uint8_t> fifteen = {'F', 'i', 'f', 't', 'e', 'e', 'n', '-',
                                          'c', 'h', 'a', 'r', 's', '!', '!'};
    const Case cases[] = {
        {fifteen, 0, "Fifteen-chars!!"},
        {{'Q', 0}, 60, "Q"},
        {{'%', 'd', '%', 's', 0}, 48, "%d%s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        startAt("2024-06-18 14:37:20", c.eeprom);
        badge().runFor(ms(2500));
        EXPECT_TRUE(nameAt(c.x, c.shown));
        if (c.x > 0) {
            EXPECT_TRUE(screenAreaIs(badge(), 0, 120, c.x - 1, 135, 0x0000));
        }
        EXPECT_TRUE(screenAreaIs(badge(), c.x + 8 * c.shown.size(), 120, 127, 135, 0x0000));
    }
}

TEST_P(Screens, Sw1StepsThroughThePagesSw3OpensTheEngineerScreenSw2TheClock) {
    startAt("2024-06-18 14:37:20");
    badge().runFor(ms(2500));
    for (int page : {2, 3, 4, 5, 6, 7, 8, 9, 1, 2}) {
        SCOPED_TRACE("page " + std::to_string(page));
        tap(Key::SW1);
        EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_" + std::to_string(page)));
        expectNormalClock();
        EXPECT_EQ(lcdSm(), 23);
    }
    // Engineer screen: title, date and time lines, CPU clock raised.
    tap(Key::SW3);
    badge().runFor(ms(200));
    const std::string title = " Engineer Mode";
    for (size_t i = 0; i < title.size(); ++i)
        EXPECT_TRUE(screenMatchesGlyph(badge(), 8 * i, 0, title[i], 0x07E0, 0x0000));
    const std::string date = "Date 2024/06/18";
    for (size_t i = 0; i < date.size(); ++i)
        EXPECT_TRUE(screenMatchesGlyph(badge(), 8 * i, 48, date[i], 0xFFFF, 0x0000));
    expectRaisedClock();
    // The second SW3 press returns to the page last chosen, without stepping.
    tap(Key::SW3);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_2"));
    expectNormalClock();
    tap(Key::SW2);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x32"));
    EXPECT_TRUE(nameAt(20, "ZORVIK-TAG7"));
    EXPECT_EQ(lcdSm(), 25);
}

TEST_P(Screens, Sw3WithoutSw1ReturnsToPage1) {
    startAt("2024-06-18 14:37:20");
    badge().runFor(ms(2500));
    tap(Key::SW3);
    tap(Key::SW3);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_1"));
}

TEST_P(Screens, ThirteenthOfNovemberShowsTheAlternatePages) {
    startAt("2024-11-13 10:00:00");
    badge().runFor(ms(2500));
    tap(Key::SW1);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_2a"));
    tap(Key::SW1);
    tap(Key::SW1);
    tap(Key::SW1);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_5a"));
    tap(Key::SW1);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_6"));
}

TEST_P(Screens, KeysWakeTheDarkDisplayIntoTheirScreen) {
    struct Case {
        Key key;
        const char* what;
    };
    for (const Case c : {Case{Key::SW1, "SW1: the next page"}, Case{Key::SW2, "SW2: the clock"},
                         Case{Key::SW3, "SW3: the engineer screen"}}) {
        SCOPED_TRACE(c.what);
        startAt("2024-06-18 14:37:20");
        badge().runFor(ms(11000));
        ASSERT_EQ(read8(addressOf("lcd_idle_flag")), 2);
        ASSERT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
        tap(c.key);
        EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);
        EXPECT_EQ(badge().level("PB13"), zsim::PinLevel::High);
        if (c.key == Key::SW1) {
            EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_page_2"));
        }
        if (c.key == Key::SW2) {
            EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x32"));
        }
        if (c.key == Key::SW3) {
            EXPECT_TRUE(screenMatchesGlyph(badge(), 8, 0, 'E', 0x07E0, 0x0000));
        }
    }
}

TEST_P(Screens, ReportWakesTheDarkDisplayOntoTheClock) {
    startAt("2024-06-18 14:37:20");
    plugAndEnumerate();
    badge().runFor(ms(11000));
    ASSERT_EQ(read8(addressOf("lcd_idle_flag")), 2);
    // Not recognised: no beep, still the clock screen.
    ASSERT_EQ(sendReportOverUsb({'x'}).status, zsim::kUsbOk);
    badge().runFor(ms(300));
    EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);
    EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x32"));
    EXPECT_TRUE(screenMatchesImage(badge(), 100, 80, "__image_7b_2432"));
    EXPECT_EQ(read8(addressOf("lcd_idle_flag")), 0);
    EXPECT_TRUE(badge().buzzerTimeline().empty());
}

TEST_P(Screens, BeepIsShortWhileTheEngineerScreensRaisedClockLasts) {
    startAt("2024-06-18 14:37:20");
    badge().runFor(ms(2500));
    tap(Key::SW3);  // engineer screen: the CPU clock stays raised
    badge().runFor(ms(11000));
    ASSERT_EQ(read8(addressOf("lcd_idle_flag")), 2);  // left through idle, nothing drawn since
    expectRaisedClock();
    const SimTime t0 = badge().now();
    tap(Key::SW1);  // beeps before the page is drawn: SysTick ticks every 0.5 ms
    tap(Key::SW1);  // the page restored 24 MHz: a full 40 ms
    std::vector<zsim::ToneEvent> tones;
    for (const auto& e : badge().buzzerTimeline())
        if (e.time >= t0) tones.push_back(e);
    ASSERT_EQ(tones.size(), 4u);
    EXPECT_NEAR(zsim::toMs(tones[1].time - tones[0].time), 20.0, 0.6);
    EXPECT_NEAR(zsim::toMs(tones[3].time - tones[2].time), 40.0, 1.1);
    expectNormalClock();
}

TAG7_BOTH_IMAGES(Screens);

}  // namespace
}  // namespace tag7test

// The LCD driver as the controller sees it: reset and initialisation, windows, clearing and text
// in the 8 x 16 font, compared pixel by pixel with the font table in the image.
#include <algorithm>
#include <array>

#include "fw_support.hpp"
#include "screen_compare.hpp"

namespace tag7test {
namespace {

constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlack = 0x0000;

class Lcd : public BadgeTest {
protected:
    void bootAndClear(uint16_t colour = kBlack) {
        boot();
        call("LCD_Clear", {colour}, ms(500));
        badge().lcd().clearCommands();
    }
    // The glyph of `c` as the image holds it.
    std::array<uint8_t, 16> glyph(unsigned char c) {
        std::array<uint8_t, 16> g{};
        EXPECT_TRUE(badge().image().read(addressOf("asc2_1608") + (c - 32) * 16, g.data(), 16));
        return g;
    }
    // Whether the 8 x 16 cell at (x, y) shows glyph `c` opaque in fg on bg.
    ::testing::AssertionResult cellShows(unsigned x, unsigned y, unsigned char c, uint16_t fg,
                                         uint16_t bg) {
        return screenMatchesGlyph(badge(), x, y, char(c), fg, bg);
    }
    ::testing::AssertionResult areaIs(unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                                      uint16_t colour) {
        return screenAreaIs(badge(), x0, y0, x1, y1, colour);
    }
    void showString(unsigned x, unsigned y, const std::string& text) {
        call("LCD_ShowString", {x, y, scratchString(text)}, ms(2000));
    }
};

TEST_P(Lcd, InitSendsTheControllerSetUpInOrder) {
    boot();
    const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> expected = {
        {0xB1, {0x01, 0x2C, 0x2D}},
        {0xB2, {0x01, 0x2C, 0x2D}},
        {0xB3, {0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D}},
        {0xB4, {0x07}},
        {0xC0, {0xA2, 0x02, 0x84}},
        {0xC1, {0xC5}},
        {0xC2, {0x0A, 0x00}},
        {0xC3, {0x8A, 0x2A}},
        {0xC4, {0x8A, 0xEE}},
        {0xC5, {0x0E}},
        {0x36, {0xC0}},
        {0x3A, {0x55}},
        {0xB1, {0x00, 0x18}},
        {0xB6, {0x0A, 0xA2}},
        {0xF2, {0x00}},
        {0x26, {0x01}},
        {0xE0,
         {0x0F, 0x20, 0x1E, 0x09, 0x12, 0x0B, 0x50, 0xBA, 0x44, 0x09, 0x14, 0x05, 0x23, 0x21,
          0x00}},
        {0xE1,
         {0x00, 0x19, 0x19, 0x00, 0x12, 0x07, 0x2D, 0x28, 0x3F, 0x02, 0x0A, 0x08, 0x25, 0x2D,
          0x0F}},
        {0x11, {}},
        {0x29, {}},
    };
    const auto& log = badge().lcd().commands();
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        EXPECT_EQ(log[i].code, expected[i].first);
        EXPECT_EQ(log[i].params, expected[i].second);
    }
    // Reset held 20 ms, 20 ms before the first command; 120 ms after sleep-out to display-on.
    EXPECT_EQ(badge().lcd().resets(), 1u);
    std::optional<SimTime> resetLow, resetHigh;
    for (const auto& c : badge().outputTrace()) {
        if (c.pin != Badge::pin("PA14") || c.time < ms(1)) continue;
        if (!c.high && !resetLow) resetLow = c.time;
        if (c.high && resetLow && !resetHigh) resetHigh = c.time;
    }
    ASSERT_TRUE(resetLow && resetHigh);
    EXPECT_NEAR(zsim::toMs(*resetHigh - *resetLow), 20.0, 1.0);
    EXPECT_NEAR(zsim::toMs(log[0].time - *resetHigh), 20.0, 1.0);
    EXPECT_NEAR(zsim::toMs(log[19].time - log[18].time), 120.0, 1.5);
    EXPECT_TRUE(badge().lcd().displayOn());
}

// Text and points: the images link them with the screens that draw them, the services build of
// the debug image keeps them in any case.
using LcdText = Lcd;

TEST_P(Lcd, ClearFillsTheWholeScreenThroughOneWindow) {
    bootAndClear(kBlack);
    call("LCD_Clear", {0x1234}, ms(500));
    EXPECT_TRUE(areaIs(0, 0, 127, 159, 0x1234));
    const auto& log = badge().lcd().commands();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].params, (std::vector<uint8_t>{0, 2, 0, 129}));  // columns 0..127 + 2
    EXPECT_EQ(log[1].params, (std::vector<uint8_t>{0, 1, 0, 160}));  // rows 0..159 + 1
    EXPECT_EQ(log[2].dataBytes, 40960u);
}

TEST_P(LcdText, TextInTheFontWithItsColours) {
    bootAndClear();
    showString(0, 0, "ZORVIK-TAG7 Lx~");
    const std::string text = "ZORVIK-TAG7 Lx~";
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_TRUE(cellShows(8 * i, 0, text[i], kRed, kGreen));
    EXPECT_TRUE(areaIs(0, 16, 127, 159, kBlack));  // nothing else touched
    // The capital L of the font table.
    EXPECT_EQ(glyph('L'),
              (std::array<uint8_t, 16>{0x00, 0x00, 0x00, 0x07, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
                                       0x02, 0x02, 0x42, 0x7F, 0x00, 0x00}));
}

TEST_P(LcdText, StringsWrapAfter15CharactersAndClearRedPastTheLastRow) {
    struct Case {
        unsigned x, y;
        std::string text;
        std::vector<std::tuple<unsigned, unsigned, char>> cells;  // where characters land
        bool redClear;
    };
    const Case cases[] = {
        {0, 0, "ABCDEFGHIJKLMNOP", {{0, 0, 'A'}, {112, 0, 'O'}, {0, 16, 'P'}}, false},
        {113, 32, "Q", {{0, 48, 'Q'}}, false},
        {104, 144, "RST", {{0, 0, 'T'}}, true},  // R and S go with the red clear
        {0, 145, "U", {{0, 0, 'U'}}, true},
        {5, 7, "", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" from (" + std::to_string(c.x) + ", " +
                     std::to_string(c.y) + ")");
        bootAndClear();
        showString(c.x, c.y, c.text);
        for (const auto& [x, y, ch] : c.cells) EXPECT_TRUE(cellShows(x, y, ch, kRed, kGreen));
        if (c.redClear) {
            EXPECT_EQ(badge().lcd().pixel(127, 159), kRed);
            EXPECT_EQ(badge().lcd().pixel(60, 80), kRed);
        } else {
            EXPECT_EQ(badge().lcd().pixel(127, 159), kBlack);
        }
        if (c.text.empty()) {
            EXPECT_TRUE(badge().lcd().commands().empty());
        }
        badge().reset();
    }
}

TEST_P(LcdText, CharactersOutsideTheScreenAreClippedWhole) {
    bootAndClear();
    const uint32_t colourBefore = readVar32("POINT_COLOR");
    for (auto [x, y] :
         std::vector<std::pair<unsigned, unsigned>>{{113, 0}, {127, 10}, {0, 145}, {0, 159}}) {
        call("LCD_ShowChar", {x, y, 'A', 0});
        call("LCD_ShowChar", {x, y, 'A', 1});
    }
    EXPECT_TRUE(badge().lcd().commands().empty());
    EXPECT_EQ(readVar32("POINT_COLOR"), colourBefore);
    // The last cell that fits.
    call("LCD_ShowChar", {112, 144, 'W', 0});
    EXPECT_TRUE(cellShows(112, 144, 'W', kRed, kGreen));
}

TEST_P(LcdText, TransparentCharacterDrawsOnlyItsSetBits) {
    bootAndClear(0x001F);
    call("LCD_ShowChar", {40, 50, 'A', 1}, ms(100));
    EXPECT_TRUE(cellShows(40, 50, 'A', kRed, 0x001F));
    int points = 0;
    for (const auto& row : glyph('A')) points += __builtin_popcount(row);
    // Each set bit is one point: a window (two commands) and a memory write.
    EXPECT_EQ(badge().lcd().commands().size(), size_t(points) * 3);
}

TEST_P(LcdText, CodesOutsideTheFontDrawAQuestionMark) {
    bootAndClear();
    for (unsigned code : {0x1Fu, 0x7Fu, 0xFFu}) {
        SCOPED_TRACE(code);
        call("LCD_ShowChar", {16, 16, code, 0});
        EXPECT_TRUE(cellShows(16, 16, '?', kRed, kGreen));
        call("LCD_Clear", {kBlack}, ms(500));
    }
}

TEST_P(LcdText, DrawPointUsesThePointColourAndTheOffsets) {
    zsim::BadgeOptions o;
    o.traceLcdFramePins = true;
    powerOn(o);
    bootAndClear();
    const size_t traced = badge().outputTrace().size();
    call("LCD_DrawPoint", {0, 0});
    call("LCD_DrawPoint", {127, 159});
    // Every byte in a chip-select frame of its own: three commands, eight window bytes and one
    // pixel of two bytes per point.
    const auto& trace = badge().outputTrace();
    const auto frames = std::count_if(trace.begin() + traced, trace.end(), [](const auto& c) {
        return c.pin == Badge::pin("PA20") && c.high;
    });
    EXPECT_EQ(frames, 2 * 12);
    EXPECT_EQ(badge().lcd().pixel(0, 0), kRed);
    EXPECT_EQ(badge().lcd().pixel(127, 159), kRed);
    EXPECT_EQ(badge().lcd().pixel(1, 0), kBlack);
    const auto& log = badge().lcd().commands();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3].params, (std::vector<uint8_t>{0, 129, 0, 129}));
    EXPECT_EQ(log[4].params, (std::vector<uint8_t>{0, 160, 0, 160}));
}

TAG7_BOTH_IMAGES(Lcd);
INSTANTIATE_TEST_SUITE_P(Images, LcdText, ::testing::Values("services"));

}  // namespace
}  // namespace tag7test

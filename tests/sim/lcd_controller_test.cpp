// The LCD controller behind SERCOM5: the initialisation as it sees it, windows and memory writes
// landing on the 128 x 160 screen with the panel's offsets and the reversed address order, the
// reset line, what it reports when it is driven wrongly, and screenshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "board/png_writer.hpp"
#include "lcd_rig.hpp"

namespace zsim {
namespace {

using lcdtest::Cmd;
using lcdtest::kCs;
using lcdtest::kDc;
using lcdtest::kReset;
using lcdtest::Rig;

// RGB565: red in the top five bits, green in the middle six, blue in the low five.
constexpr uint16_t kBlack = 0x0000, kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F;

TEST(LcdController, InitialisationAsTheControllerSeesIt) {
    Rig r;
    r.initialise();
    EXPECT_EQ(r.f.diag.text(), "");
    const auto& log = r.lcd.commands();
    const auto& expected = lcdtest::initSequence();
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].code, expected[i].code);
        EXPECT_EQ(log[i].params, expected[i].params);
    }
    // Reset released 20 ms before the first command; display on 120 ms after sleep out.
    EXPECT_EQ(log.front().time, ms(40) + 8 * r.spi.sckPeriod());
    // The last two commands of the sequence are compared here, so a command added at the end of
    // the sequence would move this check to another pair.
    EXPECT_GE(log.back().time - log[log.size() - 2].time, ms(120));
    EXPECT_EQ(r.lcd.resets(), 1u);
    EXPECT_TRUE(r.lcd.displayOn());
    EXPECT_FALSE(r.lcd.sleeping());
    // Bits 7 and 6 of the address mode reverse the row and the column order. This is the state the
    // window tests below rely on to have 0,0 at the top left.
    EXPECT_EQ(r.lcd.addressMode(), 0xC0);
    EXPECT_EQ(r.lcd.pixelFormat(), 0x55);
    EXPECT_EQ(r.lcd.gammaCurve(), 0x01);
}

TEST(LcdController, WindowAndMemoryWriteLandAtTheScreenPixels) {
    struct Case {
        unsigned x1, y1, x2, y2;
    };
    // Two opposite corners as single pixels, a small block, a strip over the full width at the
    // bottom and one at the right edge. An offset that is wrong by one would push part of a corner
    // or edge window off the screen or leave a gap.
    const Case cases[] = {
        {0, 0, 0, 0}, {127, 159, 127, 159}, {10, 20, 12, 21}, {0, 150, 127, 159}, {120, 0, 127, 3}};
    Rig r;
    r.initialise();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2);
        // One rig serves all the cases, so the pixels of the case before must go or the check for
        // black outside the window would fail.
        r.lcd.fillMemory(kBlack);
        r.window(c.x1, c.y1, c.x2, c.y2);
        // The colour goes up by one with each pixel, so a swapped or shifted pixel shows. The
        // largest window has 1280 pixels, which keeps the values from 0x0841 upwards well clear of
        // a wrap to black.
        uint16_t colour = 0x0841;
        for (unsigned y = c.y1; y <= c.y2; ++y)
            for (unsigned x = c.x1; x <= c.x2; ++x) r.data16(colour++);
        // The screen is walked row by row from the left, the order in which the window was filled,
        // so counting up again gives the value expected at each pixel inside.
        colour = 0x0841;
        unsigned drawn = 0;
        for (unsigned y = 0; y < 160; ++y)
            for (unsigned x = 0; x < 128; ++x) {
                const bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
                if (inside) {
                    ASSERT_EQ(r.lcd.pixel(x, y), colour++) << "at " << x << "," << y;
                    ++drawn;
                } else {
                    ASSERT_EQ(r.lcd.pixel(x, y), kBlack) << "at " << x << "," << y;
                }
            }
        // Guards the table: a window reaching past the screen would be visited in part only. For
        // 10,20-12,21 the count is 3 * 2 = 6.
        EXPECT_EQ(drawn, (c.x2 - c.x1 + 1) * (c.y2 - c.y1 + 1));
    }
    EXPECT_EQ(r.f.diag.text(), "");
}

// In native order a memory column c shows at x = 129 - c and a row r at y = 160 - r: column 2, row
// 1 lands at 127,159 and column 3 at 126,159. The window is sent as raw commands because the test
// works in memory addresses, not screen positions.
TEST(LcdController, NativeAddressOrderShowsThePictureTurned) {
    Rig r;
    r.initialise();
    r.lcd.fillMemory(kBlack);
    r.send({0x36, {0x00}});
    // Column 2, row 1 is the visible corner nearest the memory's origin: without the reversal
    // it shows at the bottom right of the screen.
    r.send({0x2A, {0x00, 2, 0x00, 3}});
    r.send({0x2B, {0x00, 1, 0x00, 1}});
    r.command(0x2C);
    r.data16(kRed);
    r.data16(kGreen);
    EXPECT_EQ(r.lcd.pixel(127, 159), kRed);
    EXPECT_EQ(r.lcd.pixel(126, 159), kGreen);
    // Columns 0, 1 and 130, 131, rows 0 and 161 are outside the panel.
    r.send({0x2A, {0x00, 0, 0x00, 1}});
    r.send({0x2B, {0x00, 0, 0x00, 0}});
    r.command(0x2C);
    r.data16(kBlue);
    r.data16(kBlue);
    for (unsigned y = 0; y < 160; ++y)
        for (unsigned x = 0; x < 128; ++x) ASSERT_NE(r.lcd.pixel(x, y), kBlue);
    // Writing to memory that the panel does not show is no driving error, so nothing is reported.
    EXPECT_EQ(r.f.diag.text(), "");
}

// The window holds 2 x 2 pixels and six are sent. The fifth goes back to the first position, so
// 0x5555 replaces 0x1111 and 0x6666 replaces 0x2222, while the second row keeps the third and
// fourth.
TEST(LcdController, MemoryWriteWrapsInsideTheWindow) {
    Rig r;
    r.initialise();
    r.lcd.fillMemory(kBlack);
    r.window(5, 7, 6, 8);
    for (uint16_t v : {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666}) r.data16(v);
    EXPECT_EQ(r.lcd.pixel(5, 7), 0x5555);
    EXPECT_EQ(r.lcd.pixel(6, 7), 0x6666);
    EXPECT_EQ(r.lcd.pixel(5, 8), 0x3333);
    EXPECT_EQ(r.lcd.pixel(6, 8), 0x4444);
    EXPECT_EQ(r.lcd.pixel(7, 7), kBlack);
    EXPECT_EQ(r.lcd.pixel(5, 9), kBlack);
    // Counts writes, not distinct pixels: six here, though four positions changed. The fill above
    // does not count.
    EXPECT_EQ(r.lcd.pixelsWritten(), 6u);
}

TEST(LcdController, PixelBytesPairAcrossChipSelectFrames) {
    Rig r;
    r.initialise();
    r.lcd.fillMemory(kBlack);
    r.window(30, 40, 32, 40);
    // As stored pictures are sent: each byte in a frame of its own, high byte first.
    r.data8(0xAB);
    r.data8(0xCD);
    r.data16(0x1234);
    r.data8(0x56);
    r.data8(0x78);
    EXPECT_EQ(r.lcd.pixel(30, 40), 0xABCD);
    EXPECT_EQ(r.lcd.pixel(31, 40), 0x1234);
    EXPECT_EQ(r.lcd.pixel(32, 40), 0x5678);
    EXPECT_EQ(r.lcd.commands().back().code, 0x2C);
    // 1 + 1 + 2 + 1 + 1 bytes, all credited to the one memory write: chip select going high
    // between frames neither ends the command nor drops a half-received pixel.
    EXPECT_EQ(r.lcd.commands().back().dataBytes, 6u);
    EXPECT_EQ(r.f.diag.text(), "");
}

// Each case gets a fresh rig and must give exactly one report, so a mistake that also set off a
// second message would fail too.
TEST(LcdController, WrongDrivingIsReported) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> drive;
        const char* report;
    };
    auto resetOnly = [](Rig& r) {
        r.setUpSpi();
        r.resetController();
    };
    const Case cases[] = {
        {"pixels before the initialisation",
         [&](Rig& r) {
             resetOnly(r);
             // The window is accepted without a report; the complaint comes with the pixel and
             // names all three missing conditions at once.
             r.window(0, 0, 0, 0);
             r.data16(kRed);
         },
         "LCD: pixels written without sleep out, display on, 16-bit pixel format since the last "
         "reset"},
        {"byte while in reset",
         [](Rig& r) {
             r.setUpSpi();
             r.pinLow(kReset);
             r.delayMs(1);
             r.command(0x11);
         },
         "LCD: byte 0x11 while the controller is held in reset"},
        {"byte with chip select high",
         [](Rig& r) {
             r.initialise();
             r.pinLow(kDc);
             // Sent straight to the bus, without the select that a command would make around its
             // byte.
             r.bus(0x29);
         },
         "LCD: byte 0x29 with chip select high"},
        {"too soon after reset",
         [](Rig& r) {
             r.setUpSpi();
             // Chip select is already low here, so the early byte is reported for its timing
             // alone: 2 ms after the release, where 5 ms are needed.
             r.pinLow(kCs | kReset);
             r.delayMs(1);
             r.pinHigh(kReset);
             r.delayMs(2);
             r.command(0x11);
         },
         "LCD: byte 0x11 2.00 ms after reset release (the controller takes bytes 5 ms after it)"},
        {"parameters missing",
         [](Rig& r) {
             r.initialise();
             r.send({0x2A, {0x00, 0x05}});
             // The shortage can be known only when the next command arrives, so this one is needed
             // to bring out the report about 0x2A.
             r.command(0x2C);
         },
         "LCD: command 0x2A ended after 2 of 4 parameters"},
        {"parameters too many",
         [](Rig& r) {
             r.initialise();
             r.send({0x29, {0x01}});
         },
         "LCD: command 0x29 got more than 0 parameters"},
        {"unknown command",
         [](Rig& r) {
             r.initialise();
             r.command(0x21);
         },
         "LCD: unknown command 0x21"},
        {"pixel format other than 16 bits",
         [](Rig& r) {
             r.initialise();
             r.send({0x3A, {0x66}});
         },
         "not modelled: LCD: pixel format 0x66: only 16 bits per pixel (0x55) is modelled"},
        {"display on too early",
         [](Rig& r) {
             r.setUpSpi();
             r.resetController();
             r.command(0x11);
             // Sleep out and display on are 10 ms apart, short of the 100 ms needed.
             r.delayMs(10);
             r.command(0x29);
         },
         "LCD: display on 10.00 ms after sleep out (the controller needs 100 ms)"},
        {"memory write ending inside a pixel",
         [](Rig& r) {
             r.initialise();
             r.window(0, 0, 1, 0);
             r.data8(0xF8);
             // One byte of a pixel has gone out. The next command ends the memory write and shows
             // that the second byte never came; command 0x00 itself draws no report.
             r.command(0x00);
         },
         "LCD: memory write ended after the first byte of a pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.drive(r);
        EXPECT_EQ(r.f.diag.reports, std::vector<std::string>{c.report});
    }
}

TEST(LcdController, ResetLineResetsOnlyAfterTenMicroseconds) {
    Rig r;
    r.initialise();
    r.clear(kGreen);
    // A short glitch is filtered out.
    r.pinLow(kReset);
    r.f.runFor(us(5));
    r.pinHigh(kReset);
    r.f.runFor(ms(6));
    EXPECT_EQ(r.lcd.resets(), 1u);
    EXPECT_TRUE(r.lcd.displayOn());
    EXPECT_EQ(r.lcd.pixel(64, 80), kGreen);
    // Held low, the panel is dark; released after a proper pulse, the controller starts over:
    // asleep, display off, native order, memory undefined.
    r.pinLow(kReset);
    // Exactly the limit: a pulse of 10 us already counts as a reset, while the 5 us one above did
    // not.
    r.f.runFor(us(10));
    EXPECT_FALSE(r.lcd.displayOn());
    r.pinHigh(kReset);
    EXPECT_EQ(r.lcd.resets(), 2u);
    EXPECT_TRUE(r.lcd.sleeping());
    EXPECT_FALSE(r.lcd.displayEnabled());
    EXPECT_EQ(r.lcd.addressMode(), 0x00);
    // The contents after a reset are undefined, so the test does not expect a given pattern. It
    // asks that nearly all of the 20480 green pixels are gone and lets fewer than 100 match by
    // chance.
    unsigned green = 0;
    for (unsigned y = 0; y < 160; ++y)
        for (unsigned x = 0; x < 128; ++x) green += r.lcd.pixel(x, y) == kGreen;
    EXPECT_LT(green, 100u);
    EXPECT_EQ(r.f.diag.text(), "");
}

TEST(LcdController, ScreenshotShowsThePanel) {
    Rig r;
    r.initialise();
    r.clear(kBlue);
    // Each channel is widened to eight bits by repeating its top bits below. In 0x8410 red is 16,
    // giving 128 + 4 = 132, and green is 32, giving 128 + 2 = 130. In 0x0821 each channel is 1,
    // giving 8, 4 and 8.
    const struct {
        unsigned x, y;
        uint16_t colour;
        Rgb8 rgb;
    } points[] = {
        {0, 0, kRed, {255, 0, 0}},         {127, 0, kGreen, {0, 255, 0}},
        {0, 159, 0xFFFF, {255, 255, 255}}, {127, 159, 0x8410, {132, 130, 132}},
        {64, 80, 0x0821, {8, 4, 8}},
    };
    for (const auto& p : points) {
        r.window(p.x, p.y, p.x, p.y);
        r.data16(p.colour);
    }
    // The process id keeps test runs going on side by side from overwriting each other's picture.
    const std::string path =
        testing::TempDir() + "lcd_screenshot_" + std::to_string(::getpid()) + ".png";
    std::string error;
    ASSERT_TRUE(r.lcd.writePng(path, 1, &error)) << error;
    auto img = readPng(path, &error);
    ASSERT_TRUE(img) << error;
    ASSERT_EQ(img->width, 128u);
    ASSERT_EQ(img->height, 160u);
    auto at = [&](unsigned x, unsigned y) {
        // Rows follow each other without padding, three bytes a pixel: 127,0 starts at byte 381
        // and 0,1 at byte 384.
        const uint8_t* p = &img->rgb[(size_t(y) * img->width + x) * 3];
        return Rgb8{p[0], p[1], p[2]};
    };
    for (const auto& p : points) EXPECT_EQ(at(p.x, p.y), p.rgb) << p.x << "," << p.y;
    // A pixel next to a drawn corner still has the background, so the one-pixel windows did not
    // spill over.
    EXPECT_EQ(at(1, 1), (Rgb8{0, 0, 255}));

    // Scaled, and dark once the display is off.
    r.command(0x28);
    // Scale 2 doubles both sides. The memory still holds the picture, but the file shows what the
    // panel shows, which is black with the display off.
    ASSERT_TRUE(r.lcd.writePng(path, 2, &error)) << error;
    img = readPng(path, &error);
    ASSERT_TRUE(img) << error;
    ASSERT_EQ(img->width, 256u);
    ASSERT_EQ(img->height, 320u);
    for (uint8_t v : img->rgb) ASSERT_EQ(v, 0);
    std::remove(path.c_str());

    // A file that cannot be created gives false and an error text, not an exception.
    EXPECT_FALSE(r.lcd.writePng("/nonexistent-dir/x.png", 1, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zsim

// How the trace files put things: console lines with their times, and the screen area of an LCD
// window under the controller's address modes.
#include <gtest/gtest.h>

#include "board/lcd_controller.hpp"
#include "board/trace_files.hpp"

namespace zsim {
namespace {

// Builds the input for the console cases: one SerialByte per character, character i stamped first
// + i * step. With the defaults, character 4 falls at 1000 + 4 * 87 = 1348 us, which is where the
// second line of the first case gets its 1.348000 ms. Empty text gives no bytes.
std::vector<SerialByte> sent(const std::string& text, SimTime first = ms(1),
                             SimTime step = us(87)) {
    std::vector<SerialByte> bytes;
    // The cast to uint8_t keeps a character such as 0xFF at 255 even where char is signed.
    for (size_t i = 0; i < text.size(); ++i)
        bytes.push_back({first + i * step, uint8_t(text[i]), 115200, "8N1"});
    return bytes;
}

TEST(TimedConsole, LinesEndAtLineFeedsWithTheTimeOfTheirFirstByte) {
    struct Case {
        const char* what;
        std::string sent;
        std::string file;  // with first byte at 1 ms, a byte every 87 us
    };
    // Only a CR directly before the LF is dropped; a CR elsewhere is escaped like other control
    // bytes. An empty line still takes its time from its first byte: the LF at index 2 of the
    // third case gives 1000 + 2 * 87 = 1174 us, printed with no space after "ms".
    const Case cases[] = {
        {"CR LF line ends", "ab\r\ncd\r\n", "    1.000000 ms ab\n    1.348000 ms cd\n"},
        {"a last line without its end", "ab\nc", "    1.000000 ms ab\n    1.261000 ms c\n"},
        {"empty lines", "\r\n\n", "    1.000000 ms\n    1.174000 ms\n"},
        {"a carriage return inside a line", "a\rb\n", "    1.000000 ms a\\x0Db\n"},
        {"control and high bytes", "\t\x1b[2J\xff\n", "    1.000000 ms \\x09\\x1B[2J\\xFF\n"},
        {"nothing sent", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(timedConsoleText(sent(c.sent)), c.file) << c.what;
}

TEST(OutputTraces, PinChangesAndTonesOneLineEachInMicroseconds) {
    // The extra 479 on the second time is less than a microsecond and must not show in the output.
    // The pin built from port 0 and number 14 has to print as PA14.
    EXPECT_EQ(pinTraceText({{us(500012), pins::PB01, false}, {ms(1500) + 479, Pin{0, 14}, true}}),
              "500012 PB01 0\n1500000 PA14 1\n");
    // The frequency is printed with two decimals on both the on and the off line; the last field,
    // 0.5, does not appear.
    EXPECT_EQ(buzzerTraceText({{ms(1500), true, 2730.0, 0.5}, {ms(1580), false, 2730.0, 0.5}}),
              "1500000 on 2730.00\n1580000 off 2730.00\n");
    EXPECT_EQ(pinTraceText({}), "");
}

TEST(LcdScreenArea, WindowsLandOnTheScreenAsTheAddressModeTurnsThem) {
    struct Case {
        const char* what;
        std::array<uint16_t, 4> window;  // columns, rows
        uint8_t mode;
        std::optional<ScreenArea> area;
    };
    // With 0xC0, x = column - 2 and y = row - 1, so columns 22 to 29 become 20 to 27. With 0x00
    // both axes run backwards: x = 129 - column and y = 160 - row, so columns 2 to 9 become 120 to
    // 127 and rows 1 to 16 become 144 to 159. 0x40 takes x from the first rule and y from the
    // second.
    const Case cases[] = {
        {"whole visible area, rows and columns reversed",
         {2, 129, 1, 160},
         0xC0,
         ScreenArea{0, 127, 0, 159}},
        {"one cell, reversed", {22, 29, 121, 136}, 0xC0, ScreenArea{20, 27, 120, 135}},
        {"native order: the panel turned by 180 degrees",
         {2, 9, 1, 16},
         0x00,
         ScreenArea{120, 127, 144, 159}},
        {"only columns reversed", {2, 9, 1, 16}, 0x40, ScreenArea{0, 7, 144, 159}},
        {"the whole memory, clipped to the panel",
         {0, 131, 0, 161},
         0xC0,
         ScreenArea{0, 127, 0, 159}},
        {"the hidden columns only", {0, 1, 1, 160}, 0xC0, std::nullopt},
        {"the hidden last row only", {2, 129, 161, 161}, 0xC0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = LcdController::screenArea(c.window, c.mode);
        // A mismatch ends the test here, because the comparisons below dereference both optionals.
        // When both are empty there is nothing more to compare.
        ASSERT_EQ(a.has_value(), c.area.has_value()) << c.what;
        if (!a) continue;
        EXPECT_EQ(a->x0, c.area->x0) << c.what;
        EXPECT_EQ(a->x1, c.area->x1) << c.what;
        EXPECT_EQ(a->y0, c.area->y0) << c.what;
        EXPECT_EQ(a->y1, c.area->y1) << c.what;
    }
}

}  // namespace
}  // namespace zsim

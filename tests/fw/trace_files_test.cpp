// The trace files a person debugging the firmware asks zorvik-sim for, written while the real
// debug image runs: the LCD controller's commands, register writes of chosen blocks, and the
// console with times. Each is checked against what the simulated hardware took.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "board/trace_files.hpp"
#include "fw_support.hpp"

namespace tag7test {
namespace {

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// "   12.345678 ms rest": the time in ms and the rest.
std::pair<double, std::string> splitTime(const std::string& line) {
    const size_t ms = line.find(" ms");
    EXPECT_NE(ms, std::string::npos) << line;
    if (ms == std::string::npos) return {0, line};
    return {std::atof(line.substr(0, ms).c_str()),
            ms + 4 <= line.size() ? line.substr(ms + 4) : std::string()};
}

std::string tempFile(const std::string& name) {
    return ::testing::TempDir() + "tag7_trace_" + name;
}

TEST(TraceFiles, LcdTraceShowsTheSetUpAndTheLogosFullScreenWindow) {
    Badge badge(imagePath("debug"));
    const std::string path = tempFile("lcd.txt");
    {
        zsim::LcdTraceFile trace(path, badge.lcd());
        ASSERT_TRUE(trace.good());
        badge.runFor(ms(300));  // the logo is drawn from about 200 ms
        trace.finish();
    }
    ASSERT_TRUE(badge.problems().empty()) << badge.describeProblems();
    const auto lines = fileLines(path);
    ASSERT_GE(lines.size(), 7u);

    // In this order, with their parameters (the tests of the LCD driver check the same set-up
    // command by command).
    const char* const kExpected[] = {
        "0x36 MADCTL C0",
        "0x3A COLMOD 55",
        "0x11 SLPOUT",
        "0x29 DISPON",
        "0x2A CASET 00 02 00 81",
        "0x2B RASET 00 01 00 A0",
        "0x2C RAMWR 40960 bytes, columns 2..129, rows 1..160, screen x 0..127, y 0..159",
    };
    size_t next = 0;
    double last = 0, slpout = 0, dispon = 0;
    uint64_t pixelBytes = 0;
    for (const std::string& l : lines) {
        const auto [t, rest] = splitTime(l);
        EXPECT_GE(t, last) << l;
        last = t;
        if (next < std::size(kExpected) && rest == kExpected[next]) ++next;
        if (rest == "0x11 SLPOUT") slpout = t;
        if (rest == "0x29 DISPON") dispon = t;
        unsigned bytes = 0;
        if (std::sscanf(rest.c_str(), "0x2C RAMWR %u bytes", &bytes) == 1) pixelBytes += bytes;
    }
    EXPECT_EQ(next, std::size(kExpected)) << "missing: " << kExpected[next];
    // Every pixel the controller took is in the file (two bytes each).
    EXPECT_EQ(pixelBytes, 2 * badge.lcd().pixelsWritten());
    EXPECT_TRUE(badge.lcd().displayOn());
    // The controller needs 100 ms from sleep-out to display-on; the times say so.
    EXPECT_GE(dispon - slpout, 100.0);
    // The last command's time is when its command byte came, before its last pixel.
    EXPECT_LE(splitTime(lines.back()).first, zsim::toMs(badge.lcd().lastPixelTime()));
}

TEST(TraceFiles, WriteTraceHasTheWritesOfTheNamedBlocksWithValuesAndFunctions) {
    Badge badge(imagePath("debug"));
    const std::string path = tempFile("writes.txt");
    {
        zsim::WriteTraceFile trace(path, badge.machine(), badge.hardware().blocks(),
                                   {"gclk", "SERCOM5"});
        ASSERT_TRUE(trace.good());
        ASSERT_EQ(badge.runUntilConsole("Start to Init ZORVIK-TAG7..\r\n", ms(100)),
                  StopReason::Condition);
        trace.finish();
    }
    const auto lines = fileLines(path);
    ASSERT_FALSE(lines.empty());
    std::map<std::string, uint32_t> lastGclk;  // register name -> last value written
    bool sawSercom5 = false;
    for (const std::string& l : lines) {
        const auto [t, rest] = splitTime(l);
        char block[16], reg[16], symbol[64];
        unsigned offset, size, value, pc;
        ASSERT_EQ(std::sscanf(rest.c_str(), "%15s %15s +0x%x %u 0x%x pc 0x%x %63s", block, reg,
                              &offset, &size, &value, &pc, symbol),
                  7)
            << l;
        const std::string b = block, s = symbol;
        ASSERT_TRUE(b == "GCLK" || b == "SERCOM5") << l;
        // The PC lies in the function named, a driver of that block or the clock set-up.
        const std::string fn = s.substr(0, s.find('+'));
        const auto sym = badge.image().find(fn);
        ASSERT_TRUE(sym) << l;
        EXPECT_GE(pc, sym->value & ~1u) << l;
        EXPECT_LT(pc, (sym->value & ~1u) + sym->size) << l;
        EXPECT_TRUE(fn.rfind(b == "GCLK" ? "GCLK" : "SERCOM5_", 0) == 0 ||
                    (b == "GCLK" && fn.rfind("CLOCK_", 0) == 0))
            << l;
        if (b == "GCLK" && size == 4) lastGclk[reg] = value;
        if (b == "SERCOM5") sawSercom5 = true;
        EXPECT_LE(t, zsim::toMs(badge.now()));
    }
    EXPECT_TRUE(sawSercom5);
    // The generator and peripheral-channel set-up: what was written last is what the
    // registers hold.
    ASSERT_TRUE(lastGclk.count("GENCTRL1") && lastGclk.count("PCHCTRL23"));
    EXPECT_EQ(lastGclk["GENCTRL1"], badge.hardware().gclk.genctrl(1));
    EXPECT_EQ(lastGclk["PCHCTRL23"], badge.hardware().gclk.pchctrl(23));
}

TEST(TraceFiles, TimedConsoleGivesEachLineWithTheTimeOfItsFirstByte) {
    Badge badge(imagePath("debug"));
    ASSERT_EQ(badge.runUntilConsole(kBanner, ms(100)), StopReason::Condition);
    const auto& bytes = badge.consoleBytes();
    std::istringstream text(zsim::timedConsoleText(bytes));
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    const auto [t0, l0] = splitTime(lines[0]);
    const auto [t1, l1] = splitTime(lines[1]);
    EXPECT_EQ(l0, "Power On");
    EXPECT_EQ(l1, "Start to Init ZORVIK-TAG7..");
    // "Power On\r\n" is ten bytes: the second line starts with the eleventh.
    EXPECT_NEAR(t0, zsim::toMs(bytes[0].time), 1e-6);
    EXPECT_NEAR(t1, zsim::toMs(bytes[10].time), 1e-6);
    EXPECT_GT(t1, t0);
}

}  // namespace
}  // namespace tag7test

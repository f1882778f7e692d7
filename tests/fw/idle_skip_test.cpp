// Skipping time in polling loops is an optimisation of the simulator only: the badge must do
// exactly the same with it as without it, and two runs must do exactly the same. A person powers
// the badge on, watches the logo and the clock, presses SW1 for a picture page and touches the
// screen, while a chip on the clock chip's bus holds SDA for a while; every trace of the run is
// compared line by line.
#include <sstream>

#include "fw_support.hpp"

namespace tag7test {
namespace {

struct Recording {
    std::vector<std::string> console, pins, i2c, buzzer, screens;
    uint64_t instructions = 0;
    SimTime skipped = 0;
};

std::string line(const char* fmt, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

Recording record(bool idleSkip) {
    zsim::BadgeOptions o;
    o.idleSkip = idleSkip;
    o.traceLcdFramePins = true;
    o.clock.time = zsim::parseClockTime("2024-06-18 14:37:20");
    Badge badge(imagePath("debug"), o);
    badge.bus1().setTraceLimit(1'000'000);
    badge.bus2().setTraceLimit(1'000'000);
    badge.press(zsim::Key::SW1, ms(80), ms(4000));
    badge.touchPanel().touchAt(64, 80, ms(4600), ms(150));

    Recording r;
    for (const SimTime t : {ms(1000), ms(3000), ms(3500), ms(4400), ms(5000)}) {
        EXPECT_EQ(badge.runUntil(t), StopReason::TimeLimit) << badge.describeProblems();
        // A chip caught in the middle of a read holds SDA until the main loop clocks it free.
        if (t == ms(3000)) badge.bus1().holdSdaLow(9);
        std::string screen = line("%.6f ms:", zsim::toMs(badge.now()));
        for (unsigned y = 0; y < 160; ++y)
            for (unsigned x = 0; x < 128; ++x) screen += line(" %04X", badge.lcd().pixel(x, y));
        r.screens.push_back(std::move(screen));
    }
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();

    for (const auto& b : badge.consoleBytes())
        r.console.push_back(line("%llu %02X", (unsigned long long)b.time, unsigned(b.value)));
    for (const auto& c : badge.outputTrace())
        r.pins.push_back(
            line("%llu %s %d", (unsigned long long)c.time, c.pin.name().c_str(), int(c.high)));
    for (zsim::I2cBus* bus : {&badge.bus1(), &badge.bus2()}) {
        std::ostringstream text;
        bus->writeTrace(text);
        std::istringstream lines(text.str());
        for (std::string l; std::getline(lines, l);) r.i2c.push_back(l);
        EXPECT_EQ(bus->droppedEntries(), 0u);
    }
    for (const auto& e : badge.buzzerTimeline())
        r.buzzer.push_back(
            line("%llu %d %.6f", (unsigned long long)e.time, int(e.on), e.frequencyHz));
    r.instructions = badge.machine().stats().instructions;
    r.skipped = badge.machine().stats().idleSkippedTime;
    return r;
}

// The first line where two traces part, or nothing.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "(end)", y = i < b.size() ? b[i] : "(end)";
        if (x != y)
            return "line " + std::to_string(i) + ": " + x.substr(0, 80) + " | " + y.substr(0, 80);
    }
    return {};
}

void expectSame(const Recording& a, const Recording& b) {
    EXPECT_EQ(firstDifference(a.console, b.console), "") << "console";
    EXPECT_EQ(firstDifference(a.pins, b.pins), "") << "pins";
    EXPECT_EQ(firstDifference(a.i2c, b.i2c), "") << "I2C";
    EXPECT_EQ(firstDifference(a.buzzer, b.buzzer), "") << "buzzer";
    EXPECT_EQ(firstDifference(a.screens, b.screens), "") << "screens";
}

TEST(IdleSkip, SkippingOnOrOffAndTwoRunsGiveTheSameTraces) {
    const Recording skipping = record(true);
    const Recording again = record(true);
    const Recording running = record(false);
    // The run did things worth comparing: the banner, the clock chip read, LCD frames, pages.
    EXPECT_GT(skipping.console.size(), 30u);
    EXPECT_GT(skipping.i2c.size(), 100u);
    EXPECT_GT(skipping.pins.size(), 100'000u);
    EXPECT_GT(skipping.skipped, ms(500)) << "the skipping run skipped";
    EXPECT_EQ(running.skipped, 0u);
    EXPECT_LT(skipping.instructions, running.instructions);
    expectSame(skipping, again);
    expectSame(skipping, running);
}

}  // namespace
}  // namespace tag7test

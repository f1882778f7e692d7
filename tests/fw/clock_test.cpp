// The clock chip as the badge uses it: the start-up clock check, the name load from its EEPROM,
// reports that set the name or the date and time, and the weekday computation.
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::ClockChipWrite;
using Target = ClockChipWrite::Target;

const char* const kDefaultName = "ZORVIK-TAG7";

// Packs a two-digit number, one decimal digit per nibble, as the chip's registers hold it: 31
// gives 3 << 4 | 1 = 0x31. It holds for 0 to 99, so callers reduce a year with % 100 first.
uint8_t bcd(int v) {
    return uint8_t(((v / 10) << 4) | (v % 10));
}

class Clock : public BadgeTest {
protected:
    // Power on with the chip in a given state and run the whole start-up.
    void startWith(std::optional<std::string> time, bool running, std::vector<uint8_t> eeprom) {
        // powerOn() builds a new badge, so a loop may call this once per case: neither RAM, EEPROM
        // nor the write log carries over. Without a time, the default of the options stands.
        zsim::BadgeOptions o;
        if (time) o.clock.time = zsim::parseClockTime(*time);
        o.clock.running = running;
        o.clock.eeprom = std::move(eeprom);
        powerOn(o);
        boot();
    }
    // Keeps the order of the chip's log, which the tests comparing whole register sequences rely
    // on.
    std::vector<ClockChipWrite> writes(Target target) {
        std::vector<ClockChipWrite> out;
        for (const auto& w : badge().clockChip().writes())
            if (w.target == target) out.push_back(w);
        return out;
    }
    std::vector<std::pair<int, int>> registerWrites() {
        std::vector<std::pair<int, int>> out;
        for (const auto& w : writes(Target::Register)) out.emplace_back(w.address, w.value);
        return out;
    }
    // Reads 16 bytes, room for 15 characters and the terminator, and stops at the first zero.
    std::string showText() { return cString("show_text", 16); }
};

TEST_P(Clock, WeekdayOfDates) {
    boot();
    struct Case {
        int year, month, day, weekday;
    };
    // Weekdays count from 1 for Sunday to 7 for Saturday: 1 January 2000, a Saturday, gives 7. The
    // dates cover both century rules: 2000 has a 29 February, while 2100 has none and its 1 March
    // is a Monday, 2.
    for (const Case c :
         {Case{2019, 11, 13, 4}, Case{2000, 2, 29, 3}, Case{2100, 3, 1, 2}, Case{2000, 1, 1, 7},
          Case{2019, 12, 31, 3}, Case{2024, 2, 29, 5}, Case{2024, 3, 1, 6}, Case{1900, 1, 1, 2},
          Case{2026, 12, 26, 7}, Case{2099, 12, 31, 5}}) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(int(call("RtccWeekDay", {uint32_t(c.year), uint32_t(c.month), uint32_t(c.day)})),
                  c.weekday);
        EXPECT_EQ(zsim::weekdayOf(c.year, c.month, c.day), c.weekday);  // the chip model agrees
    }
}

TEST_P(Clock, RunningClockIsKeptAndTheStoredNameShown) {
    startWith("2024-06-18 14:37:50", true, {'A', 'l', 'i', 'c', 'e', 0});
    const auto regs = registerWrites();
    ASSERT_EQ(regs.size(), 2u) << ::testing::PrintToString(regs);
    EXPECT_EQ(regs[0], std::make_pair(7, 0x40));  // square wave on
    EXPECT_EQ(regs[1].first, 0);                  // seconds back with the start bit
    // Second 50 with the start bit is 0x50 | 0x80 = 0xD0; the two checks take the halves apart.
    EXPECT_EQ(regs[1].second & 0x80, 0x80);
    EXPECT_EQ(regs[1].second & 0x7F, 0x50);
    EXPECT_TRUE(writes(Target::Eeprom).empty());
    EXPECT_EQ(showText(), "Alice");
    // Seconds are left out because the clock runs on during start-up. Starting at second 50 leaves
    // ten seconds before the minute changes, more than the two 3 s limits of boot() together.
    const auto t = badge().clockChip().time();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 37);
}

TEST_P(Clock, StoppedClockOrSw3HeldSetsTheBuildDateAndForgetsTheName) {
    for (bool sw3 : {false, true}) {
        SCOPED_TRACE(sw3 ? "SW3 held at power-up" : "oscillator stopped");
        zsim::BadgeOptions o;
        o.clock.time = zsim::parseClockTime("2024-06-18 14:37:50");
        // In the SW3 pass the oscillator runs, so only the held button can cause the reset of date
        // and name.
        o.clock.running = sw3;
        o.clock.eeprom = {'A', 'l', 'i', 'c', 'e', 0};
        powerOn(o);
        // The pin has to be low before boot() runs the firmware, and stays low until the main loop
        // is reached.
        if (sw3) badge().drive("PB00", false);
        boot();
        if (sw3) badge().release("PB00");
        const std::string date = buildDate();
        // buildDate() gives an empty string when it finds no date; stopping here keeps the
        // substr() calls below in range.
        ASSERT_EQ(date.size(), 11u);
        static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
        // Each month takes three letters, so "Mar" is found at 6 and 6 / 3 + 1 = 3.
        const int month = int(kMonths.find(date.substr(0, 3))) / 3 + 1;
        // The compiler pads a one-digit day with a space, which stoi() skips.
        const int day = std::stoi(date.substr(4, 2)), year = std::stoi(date.substr(7, 4));
        // The clock is set to 09:00:00 on the build date. Seconds come last because their bit 7
        // starts the oscillator, once the other fields are in place. For Saturday 26 December 2026
        // the date registers get 0x26, 0x12 and 0x26, and register 3 gets 7 | 0x08 = 0x0F.
        const std::vector<std::pair<int, int>> expected = {
            {7, 0x40},
            {6, bcd(year % 100)},
            {5, bcd(month) & 0x1F},
            {4, bcd(day) & 0x3F},
            {2, 0x09},
            {1, 0x00},
            {3, (zsim::weekdayOf(year, month, day) & 7) | 0x08},
            {0, 0x80},
        };
        EXPECT_EQ(registerWrites(), expected);
        // One 0xFF in the first byte is enough: the name load takes that as erased, whatever
        // follows.
        const auto ee = writes(Target::Eeprom);
        ASSERT_EQ(ee.size(), 1u);
        EXPECT_EQ(ee[0].address, 0);
        EXPECT_EQ(ee[0].value, 0xFF);
        // The name is forgotten before the clock is set.
        EXPECT_LT(ee[0].time, badge().clockChip().writes().back().time);
        EXPECT_EQ(showText(), kDefaultName);
        const auto t = badge().clockChip().time();
        EXPECT_EQ(t.year, year);
        EXPECT_EQ(t.hour, 9);
        badge().runFor(ms(5));  // the oscillator takes a moment to start
        EXPECT_TRUE(badge().clockChip().oscillatorRunning());
    }
}

TEST_P(Clock, NameLoad) {
    struct Case {
        const char* what;
        std::vector<uint8_t> eeprom;
        std::string shown;
    };
    // Holds sixteen letters, one more than fits, so the P must be dropped.
    const std::vector<uint8_t> fifteen = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                                          'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
    const Case cases[] = {
        {"stored name", {'B', 'o', 'b', 0, 'x'}, "Bob"},
        {"erased", {0xFF, 'x'}, kDefaultName},
        {"zero first byte", {0x00, 'x'}, kDefaultName},
        {"15 characters and more", fifteen, "ABCDEFGHIJKLMNO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWith("2024-06-18 14:37:50", true, c.eeprom);
        EXPECT_EQ(showText(), c.shown);
        EXPECT_EQ(read8(addressOf("show_text") + 15), 0);
    }
}

TEST_P(Clock, DateReportWritesTheRegistersInOrder) {
    startWith("2024-06-18 14:37:50", true, {'A', 'l', 'i', 'c', 'e', 0});
    // Drops the register writes of start-up, leaving only those the report causes.
    badge().clockChip().clearWrites();
    receiveReportInCall(hidReport("Dec 31 2019", "23:59:58"));
    EXPECT_EQ(call("getSystemDateTime"), 1u);
    // 31 December 2019 is a Tuesday, so register 3 gets 3 | 0x08 = 0x0B; second 58 with the start
    // bit is 0x58 | 0x80 = 0xD8.
    const std::vector<std::pair<int, int>> expected = {{6, 0x19}, {5, 0x12}, {4, 0x31}, {2, 0x23},
                                                       {1, 0x59}, {3, 0x0B}, {0, 0xD8}};
    EXPECT_EQ(registerWrites(), expected);
    EXPECT_TRUE(writes(Target::Eeprom).empty());  // empty name: default shown, nothing stored
    EXPECT_EQ(showText(), kDefaultName);
    // The chip runs on into the new year.
    call("SYSTICK_DelayMs", {2500}, ms(3000));
    // 2.5 s after 23:59:58 the clock has passed midnight, so the carry must run through day, month
    // and year.
    const auto t = badge().clockChip().time();
    EXPECT_EQ(t.year, 2020);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
}

TEST_P(Clock, ReportsThatAreNotApplied) {
    struct Case {
        const char* what;
        std::vector<uint8_t> report;
        uint32_t result;
        size_t registerWrites;
    };
    // Each carries a name: a report that is not applied changes nothing, not even the name.
    const Case cases[] = {
        {"year not beginning 20", hidReport("Dec 31 1999", "23:59:58", "Bob"), 0, 0},
        {"neither kind", hidReport("hello", "", "Bob"), 0, 0},
        {"month letters of no month", hidReport("dec 31 2019", "23:59:58", "Bob"), 0, 0},
        {"day with a leading space", hidReport("Mar  5 2021", "07:08:09", "Bob"), 1, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startWith("2024-06-18 14:37:50", true, {'A', 'l', 'i', 'c', 'e', 0});
        badge().clockChip().clearWrites();
        receiveReportInCall(c.report);
        EXPECT_EQ(call("getSystemDateTime"), c.result);
        EXPECT_EQ(registerWrites().size(), c.registerWrites);
        // An applied name costs fifteen writes whatever its length; "Bob" has only three letters.
        EXPECT_EQ(writes(Target::Eeprom).size(), c.result ? 15u : 0u);
        EXPECT_EQ(showText(), c.result ? "Bob" : "Alice");
        // The last case is the counterpart that is applied: the space counts as zero tens, so the
        // day register, third in the sequence, gets 0x05.
        if (c.registerWrites) {
            EXPECT_EQ(registerWrites().at(2), std::make_pair(4, 0x05));
        }
    }
}

TEST_P(Clock, NameReportIsStoredWithAPauseAfterEveryByte) {
    for (int cpuDiv : {2, 1}) {
        SCOPED_TRACE(cpuDiv == 1 ? "CPU clock raised" : "CPU clock normal");
        startWith("2024-06-18 14:37:50", true, {'A', 'l', 'i', 'c', 'e', 0});
        // "##" wins over "20" at offset 7.
        auto r = hidReport("##HELLO");
        // "##HELLO" fills offsets 0 to 6, so these two characters extend the name to "HELLO20" and
        // also sit where a date report has the "20" of its year.
        r[7] = '2';
        r[8] = '0';
        receiveReportInCall(r);
        badge().clockChip().clearWrites();
        // Divider 1 instead of 2 doubles the CPU clock, which would halve a pause counted in CPU
        // cycles. It is changed only around the call, after the report has arrived.
        badge().hardware().mclk.busWrite(0x05, 1, cpuDiv);
        EXPECT_EQ(call("getSystemDateTime"), 1u);
        badge().hardware().mclk.busWrite(0x05, 1, 2);
        EXPECT_TRUE(registerWrites().empty());
        const auto ee = writes(Target::Eeprom);
        ASSERT_EQ(ee.size(), 15u);
        for (size_t i = 1; i < ee.size(); ++i)
            EXPECT_GE(zsim::toMs(ee[i].time - ee[i - 1].time), 5.0) << "byte " << i;
        // Every byte arrived (a write inside the chip's write cycle would have been lost).
        const std::string stored(badge().clockChip().eeprom().begin(),
                                 badge().clockChip().eeprom().begin() + 15);
        // Seven letters and eight zeros make up the fifteen bytes, so nothing of an older, longer
        // name remains.
        EXPECT_EQ(stored, std::string("HELLO20") + std::string(8, '\0'));
        EXPECT_EQ(showText(), "HELLO20");
    }
}

TEST_P(Clock, ReportInTheMainLoopBeepsTwiceAndShowsTheClock) {
    startWith("2024-06-18 14:37:50", true, {});
    plugAndEnumerate();
    badge().runFor(ms(3000));  // past the logo
    // Tones from before the report, such as any at start-up, are filtered out by this time.
    const SimTime t0 = badge().now();
    ASSERT_EQ(sendReportOverUsb(hidReport("##Carol")).status, zsim::kUsbOk);
    badge().runFor(ms(1000));
    std::vector<zsim::ToneEvent> beeps;
    for (const auto& e : badge().buzzerTimeline())
        if (e.time >= t0) beeps.push_back(e);
    // Two beeps are four events, on and off in turn, about 50 ms apart.
    ASSERT_EQ(beeps.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(beeps[i].on, i % 2 == 0);
    EXPECT_NEAR(zsim::toMs(beeps[1].time - beeps[0].time), 50.0, 1.0);
    EXPECT_NEAR(zsim::toMs(beeps[2].time - beeps[1].time), 50.0, 1.0);
    EXPECT_EQ(read8(addressOf("appData") + hidDataReceivedOffset()), 0);  // flag cleared
    EXPECT_EQ(showText(), "Carol");
    EXPECT_EQ(read8(addressOf("lcd_sm")), 25);  // clock screen, updating
}

// A TEST_P suite runs only once instantiated; this runs each test above on the debug and the
// production image.
TAG7_BOTH_IMAGES(Clock);

}  // namespace
}  // namespace tag7test

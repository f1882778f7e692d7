// The clock and calendar chip on I2C bus 1, driven through the bus object as a master drives
// it: time set and read back in BCD, carries through the calendar, the oscillator start and
// running bits, the leap-year bit, the EEPROM with its pages and write cycle, the square wave
// on the multi-function pin, and the board-state file that carries the chip over a power cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "board/board_state.hpp"
#include "board/clock_chip.hpp"
#include "i2c_rig.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

using Regs = std::array<uint8_t, 8>;
using Bytes = std::vector<uint8_t>;
using Osc = ClockChipState::Oscillator;

constexpr uint8_t kRtc = ClockChip::kRegisterAddress, kEeprom = ClockChip::kEepromAddress;
constexpr SimTime kSecond = kTicksPerSecond;

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}
std::string hex(const Regs& r) {
    return hex(r.data(), r.size());
}
std::string hex(const Bytes& b) {
    return hex(b.data(), b.size());
}

// A master on the bus, one wire event per call, the way an interrupt-driven library runs its
// transfers: after a refused address it keeps the bus and begins the next transfer with a
// repeated start.
struct Rig {
    fake::Context f;
    I2cBus bus{f.ctx, "sercom2"};
    ClockChip chip;
    bool holdsBus = false;

    explicit Rig(const ClockChipOptions& options = {}) : chip(f.ctx, options) { bus.attach(chip); }

    bool begin(uint8_t addr, bool read) {
        const bool repeated = holdsBus;
        holdsBus = true;
        return bus.start(f.sched.now(), addr, false, read, repeated) == I2cResult::Ack;
    }
    void end() {
        bus.stop();
        holdsBus = false;
    }
    // S, addr+W, bytes..., P. False when the address or a byte was not acknowledged (no stop).
    bool write(uint8_t addr, const Bytes& bytes) {
        if (!begin(addr, false)) return false;
        for (uint8_t b : bytes)
            if (bus.write(b) != I2cResult::Ack) return false;
        end();
        return true;
    }
    // S, addr+W, first, Sr, addr+R, n bytes (N after the last), P.
    Bytes writeRead(uint8_t addr, uint8_t first, size_t n) {
        Bytes out;
        if (!begin(addr, false) || bus.write(first) != I2cResult::Ack) return out;
        if (!begin(addr, true)) return out;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = 0;
            bus.read(b);
            bus.acknowledgeRead(i + 1 < n);
            out.push_back(b);
        }
        end();
        return out;
    }
    // The badge's single-register accesses.
    void setReg(uint8_t reg, uint8_t value) { ASSERT_TRUE(write(kRtc, {reg, value})); }
    uint8_t reg(uint8_t r) {
        const Bytes b = writeRead(kRtc, r, 1);
        return b.empty() ? 0xEE : b[0];
    }
    // All eight registers in one burst.
    Regs regs() {
        const Bytes b = writeRead(kRtc, 0, 8);
        Regs r{};
        std::copy_n(b.begin(), std::min<size_t>(8, b.size()), r.begin());
        return r;
    }
    // Registers 0..6 in one burst, seconds with ST set, then the oscillator's start-up.
    void setRunning(const std::array<uint8_t, 7>& r) {
        Bytes b{0x00};
        b.insert(b.end(), r.begin(), r.end());
        b[1] |= ClockChip::SECONDS_ST;
        ASSERT_TRUE(write(kRtc, b));
        f.runFor(ClockChip::kOscillatorStartup);
        ASSERT_TRUE(chip.oscillatorRunning());
    }
    void run(SimTime dt) { f.runFor(dt); }
};

// ---- Time keeping -----------------------------------------------------------------------------

TEST(ClockChip, DateSetInTheBadgesOrderReadsBackAndStartsTheOscillator) {
    Rig r;
    EXPECT_EQ(hex(r.regs()), "00 00 00 01 01 21 00 80");  // first power-up, year 00 is leap
    // "Dec 31 2019", "23:59:58": 6, 5, 4, 2, 1, 3, then seconds with ST.
    const std::pair<uint8_t, uint8_t> set[] = {{6, 0x19}, {5, 0x12}, {4, 0x31}, {2, 0x23},
                                               {1, 0x59}, {3, 0x0B}, {0, 0xD8}};
    for (auto [reg, value] : set) {
        r.setReg(reg, value);
        r.run(us(50));
    }
    EXPECT_EQ(hex(r.regs()), "D8 59 23 0B 31 12 19 80");  // not running yet
    r.run(ClockChip::kOscillatorStartup);
    EXPECT_EQ(hex(r.regs()), "D8 59 23 2B 31 12 19 80");
    EXPECT_EQ(r.chip.time(), (ClockTime{2019, 12, 31, 23, 59, 58, 3}));

    // The record of writes keeps the order and the bytes as sent.
    ASSERT_EQ(r.chip.writes().size(), std::size(set));
    for (size_t i = 0; i < std::size(set); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.chip.writes()[i].target, ClockChipWrite::Target::Register);
        EXPECT_EQ(r.chip.writes()[i].address, set[i].first);
        EXPECT_EQ(r.chip.writes()[i].value, set[i].second);
        EXPECT_EQ(r.chip.writes()[i].time, us(50) * i);
    }
}

struct CarryCase {
    const char* name;
    std::array<uint8_t, 7> start;  // registers 0..6 (ST added)
    uint64_t seconds;
    Regs expected;  // registers 0..7 as read
};

TEST(ClockChip, CountingCarriesThroughTheCalendar) {
    // Register 3: weekday | 0x08 (battery) | 0x20 (running); register 5: month | 0x20 in leap
    // years.
    const CarryCase cases[] = {
        {"year end into a leap year",
         {0x59, 0x59, 0x23, 0x0B, 0x31, 0x12, 0x19},
         1,
         {0x80, 0x00, 0x00, 0x2C, 0x01, 0x21, 0x20, 0x80}},
        {"28 February to 29 in a leap year",
         {0x59, 0x59, 0x23, 0x0E, 0x28, 0x02, 0x20},
         1,
         {0x80, 0x00, 0x00, 0x2F, 0x29, 0x22, 0x20, 0x80}},
        {"29 February to 1 March, Saturday to Sunday",
         {0x59, 0x59, 0x23, 0x0F, 0x29, 0x02, 0x20},
         1,
         {0x80, 0x00, 0x00, 0x29, 0x01, 0x23, 0x20, 0x80}},
        {"28 February to 1 March in a common year",
         {0x59, 0x59, 0x23, 0x09, 0x28, 0x02, 0x21},
         1,
         {0x80, 0x00, 0x00, 0x2A, 0x01, 0x03, 0x21, 0x80}},
        {"end of a 30-day month",
         {0x59, 0x59, 0x23, 0x0D, 0x30, 0x04, 0x20},
         1,
         {0x80, 0x00, 0x00, 0x2E, 0x01, 0x25, 0x20, 0x80}},
        {"30th of a 31-day month",
         {0x59, 0x59, 0x23, 0x0C, 0x30, 0x01, 0x19},
         1,
         {0x80, 0x00, 0x00, 0x2D, 0x31, 0x01, 0x19, 0x80}},
        {"year 99 to 00",
         {0x59, 0x59, 0x23, 0x0D, 0x31, 0x12, 0x99},
         1,
         {0x80, 0x00, 0x00, 0x2E, 0x01, 0x21, 0x00, 0x80}},
        {"units carry into tens",
         {0x59, 0x09, 0x09, 0x0B, 0x15, 0x06, 0x19},
         1,
         {0x80, 0x10, 0x09, 0x2B, 0x15, 0x06, 0x19, 0x80}},
        {"hour 09 to 10",
         {0x59, 0x59, 0x09, 0x0B, 0x15, 0x06, 0x19},
         1,
         {0x80, 0x00, 0x10, 0x2B, 0x15, 0x06, 0x19, 0x80}},
        {"a day, an hour, a minute and a second",
         {0x00, 0x00, 0x23, 0x0B, 0x31, 0x12, 0x19},
         90061,
         {0x81, 0x01, 0x00, 0x2D, 0x02, 0x21, 0x20, 0x80}},
        {"ten seconds",
         {0x55, 0x59, 0x23, 0x0B, 0x31, 0x12, 0x19},
         10,
         {0x85, 0x00, 0x00, 0x2C, 0x01, 0x21, 0x20, 0x80}},
        {"12-hour form, 11:59:59 PM to 12:00:00 AM",
         {0x59, 0x59, 0x71, 0x0B, 0x31, 0x12, 0x19},
         1,
         {0x80, 0x00, 0x52, 0x2C, 0x01, 0x21, 0x20, 0x80}},
        {"12-hour form, 11:59:59 AM to 12:00:00 PM",
         {0x59, 0x59, 0x51, 0x0B, 0x31, 0x12, 0x19},
         1,
         {0x80, 0x00, 0x72, 0x2B, 0x31, 0x12, 0x19, 0x80}},
        {"12-hour form, 12:59:59 PM to 1:00:00 PM",
         {0x59, 0x59, 0x72, 0x0B, 0x31, 0x12, 0x19},
         1,
         {0x80, 0x00, 0x61, 0x2B, 0x31, 0x12, 0x19, 0x80}},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.setRunning(c.start);
        r.run(c.seconds * kSecond - 1);
        EXPECT_NE(hex(r.regs()), hex(c.expected)) << "counted early";
        r.run(1);
        EXPECT_EQ(hex(r.regs()), hex(c.expected));
    }
}

TEST(ClockChip, SecondsCountOncePerSimulatedSecondFromTheOscillatorStart) {
    Rig r;
    r.run(ms(3));
    r.setReg(0, 0x80);  // ST: the oscillator starts
    r.run(ClockChip::kOscillatorStartup - 1);
    EXPECT_EQ(r.reg(3) & 0x20, 0) << "running bit before the start-up time";
    r.run(1);
    EXPECT_EQ(r.reg(3) & 0x20, 0x20);
    for (uint8_t expected : {0x80, 0x81, 0x82, 0x83}) {
        EXPECT_EQ(r.reg(0), expected);
        r.run(kSecond - 1);
        EXPECT_EQ(r.reg(0), expected) << "a second is one second long";
        r.run(1);
    }

    // Writing the seconds restarts the sub-second divider: the next count is a full second
    // after the write.
    r.run(kSecond * 7 / 10);
    r.setReg(0, 0x80 | 0x30);
    r.run(kSecond - 1);
    EXPECT_EQ(r.reg(0), 0xB0);
    r.run(1);
    EXPECT_EQ(r.reg(0), 0xB1);

    // Other registers written while running take effect at once; the count goes on.
    r.run(kSecond / 2);
    r.setReg(1, 0x42);
    EXPECT_EQ(r.reg(1), 0x42);
    r.run(kSecond / 2);
    EXPECT_EQ(hex(r.regs()).substr(0, 5), "B2 42");
}

TEST(ClockChip, StoppedOscillatorKeepsTheTime) {
    // Set without ST (the chip's oscillator was never started), and stopped while running.
    Rig r;
    ASSERT_TRUE(r.write(kRtc, {0x00, 0x58, 0x59, 0x23, 0x0B, 0x31, 0x12, 0x19}));
    r.run(10 * kSecond);
    EXPECT_EQ(hex(r.regs()), "58 59 23 0B 31 12 19 80");
    EXPECT_FALSE(r.chip.oscillatorRunning());

    r.setReg(0, 0x80 | 0x58);
    r.run(ClockChip::kOscillatorStartup + kSecond);
    EXPECT_EQ(r.reg(0), 0xD9);
    r.run(kSecond / 2);
    r.setReg(0, 0x59);  // ST = 0: stops at once
    EXPECT_EQ(r.reg(3) & 0x20, 0);
    r.run(60 * kSecond);
    EXPECT_EQ(hex(r.regs()), "59 59 23 0B 31 12 19 80");

    // A chip built stopped at a given time holds it as well.
    Rig s({ClockTime{2021, 6, 15, 8, 30, 0}, false, {}});
    s.run(5 * kSecond);
    EXPECT_EQ(hex(s.regs()), "00 30 08 0B 15 06 21 80");  // 15 June 2021 was a Tuesday
}

TEST(ClockChip, ReadOnlyAndMaskedBits) {
    Rig r;
    struct Case {
        uint8_t reg, written, read;
    };
    // With the oscillator stopped: the running bit reads 0 whatever was written; the
    // power-fail flag cannot be set by a write; the leap-year bit comes from the year.
    const Case cases[] = {
        {1, 0xFF, 0x7F}, {2, 0x80 | 0x12, 0x12}, {3, 0xFF, 0x0F}, {3, 0x2B, 0x0B},
        {4, 0xF1, 0x31}, {5, 0x32, 0x32},        {7, 0x43, 0x43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register " << int(c.reg) << " := " << int(c.written));
        r.setReg(c.reg, c.written);
        EXPECT_EQ(r.reg(c.reg), c.read);
    }
    // Leap-year bit by year, the month written with bit 5 set.
    for (auto [year, leap] : {std::pair{0x00, true},
                              {0x19, false},
                              {0x20, true},
                              {0x24, true},
                              {0x96, true},
                              {0x98, false},
                              {0x99, false}}) {
        SCOPED_TRACE(year);
        r.setReg(6, uint8_t(year));
        r.setReg(5, 0x32);
        EXPECT_EQ(r.reg(5), leap ? 0x32 : 0x12);
    }
}

TEST(ClockChip, BurstReadIsTakenAtItsStart) {
    Rig r({ClockTime{2019, 12, 31, 23, 59, 59, 3}, true, {}});
    r.run(kSecond - us(10));
    // The burst starts 10 us before midnight and ends after it: all eight from one moment.
    ASSERT_TRUE(r.begin(kRtc, false));
    ASSERT_EQ(r.bus.write(0), I2cResult::Ack);
    ASSERT_TRUE(r.begin(kRtc, true));
    Regs got{};
    for (size_t i = 0; i < 8; ++i) {
        r.bus.read(got[i]);
        r.bus.acknowledgeRead(i < 7);
        r.run(us(3));
    }
    r.end();
    EXPECT_EQ(hex(got), "D9 59 23 2B 31 12 19 80");
    EXPECT_EQ(hex(r.regs()), "80 00 00 2C 01 21 20 80");
}

TEST(ClockChip, WeekdayOfKnownDates) {
    struct Case {
        int y, m, d, wd;
    };
    for (const Case& c : {Case{2019, 11, 13, 4},
                          {2000, 2, 29, 3},
                          {2100, 3, 1, 2},
                          {2000, 1, 1, 7},
                          {2019, 12, 31, 3},
                          {2024, 2, 29, 5}}) {
        EXPECT_EQ(weekdayOf(c.y, c.m, c.d), c.wd) << c.y << "-" << c.m << "-" << c.d;
    }
    ASSERT_TRUE(parseClockTime("2019-12-31 23:59:58"));
    EXPECT_EQ(*parseClockTime("2019-12-31 23:59:58"), (ClockTime{2019, 12, 31, 23, 59, 58, 0}));
    EXPECT_EQ(*parseClockTime("2024-02-29T07:05"), (ClockTime{2024, 2, 29, 7, 5, 0, 0}));
    for (const char* bad : {"2023-02-29 00:00", "1999-01-01 00:00", "2019-13-01 00:00",
                            "2019-12-31 24:00", "2019-12-31", "2019-12-31 23:59:58x"})
        EXPECT_FALSE(parseClockTime(bad)) << bad;
    EXPECT_EQ(formatClockTime({2020, 1, 2, 3, 4, 5, 0}), "2020-01-02 03:04:05");
}

TEST(ClockChip, UnmodelledRegistersAreReported) {
    Rig r;
    EXPECT_EQ(r.reg(8), 0x00);
    ASSERT_TRUE(r.write(kRtc, {0x20, 0x55}));
    ASSERT_EQ(r.f.diag.reports.size(), 2u) << r.f.diag.text();
    EXPECT_NE(r.f.diag.reports[0].find("register 0x08"), std::string::npos);
    EXPECT_NE(r.f.diag.reports[1].find("register 0x20"), std::string::npos);
}

// ---- EEPROM -----------------------------------------------------------------------------------

TEST(ClockChip, EepromByteWritesReadBackAfterTheWriteCycle) {
    Rig r;
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 4)), "FF FF FF FF");  // erased
    const Bytes name = {'H', 'E', 'L', 'L', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < name.size(); ++i) {
        ASSERT_TRUE(r.write(kEeprom, {uint8_t(i), name[i]})) << "byte " << i;
        r.run(ClockChip::kEepromWriteCycle);
    }
    // One sequential read across the page boundary at byte 8.
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 16)), hex(name) + " FF");
    EXPECT_EQ(hex(Bytes(r.chip.eeprom().begin(), r.chip.eeprom().begin() + 15)), hex(name));
    // Single-byte reads, and the address bit 7 is ignored.
    EXPECT_EQ(hex(r.writeRead(kEeprom, 4, 1)), "4F");
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0x84, 1)), "4F");
    // The time-keeping registers were not touched.
    EXPECT_EQ(hex(r.regs()), "00 00 00 01 01 21 00 80");

    // Every stored byte is in the record, at its stop condition, 5 ms apart.
    ASSERT_EQ(r.chip.writes().size(), name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        EXPECT_EQ(r.chip.writes()[i],
                  (ClockChipWrite{ClockChip::kEepromWriteCycle * i, ClockChipWrite::Target::Eeprom,
                                  uint8_t(i), name[i]}));
    }
}

TEST(ClockChip, WriteDuringTheWriteCycleIsNotAcknowledgedAndLost) {
    struct Case {
        SimTime pause;
        bool kept;
    };
    for (const Case& c :
         {Case{ms(5) / 2, false}, {ms(5) - 1, false}, {ms(5), true}, {ms(6), true}}) {
        SCOPED_TRACE(toMs(c.pause));
        Rig r;
        ASSERT_TRUE(r.write(kEeprom, {0x00, 0x11}));
        EXPECT_TRUE(r.chip.eepromBusy());
        r.run(c.pause);
        EXPECT_EQ(r.write(kEeprom, {0x01, 0x22}), c.kept);
        EXPECT_EQ(r.chip.refusedAddresses(), c.kept ? 0u : 1u);
        EXPECT_EQ(r.bus.trace().back().summary(),
                  c.kept ? "S 0x57 W A 01A 22A P" : "S 0x57 W N NACK");
        // The registers at 0x6F still answer during the cycle (after a refusal, with the repeated
        // start of a master that kept the bus).
        EXPECT_EQ(r.reg(6), 0x00);
        r.run(ms(10));
        EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 2)), c.kept ? "11 22" : "11 FF");
    }
}

TEST(ClockChip, PageWritesWrapInsideTheirPage) {
    struct Case {
        const char* name;
        Bytes wire;      // address byte, then data
        Bytes expected;  // EEPROM 0..15 afterwards
    };
    const Case cases[] = {
        {"four bytes from 6 wrap to 0 and 1",
         {0x06, 1, 2, 3, 4},
         {3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a page in the second page",
         {0x08, 1, 2, 3, 4, 5, 6, 7, 8},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a ninth byte overwrites the first",
         {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {9, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.write(kEeprom, c.wire));
        r.run(ClockChip::kEepromWriteCycle);
        EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 16)), hex(c.expected));
        // One write cycle for the whole page.
        ASSERT_TRUE(r.write(kEeprom, {0x7F, 0xAB}));
        EXPECT_EQ(r.chip.eeprom()[0x7F], 0xAB);
    }
    // Sequential reads wrap at the end of the array.
    Rig r({{}, true, {0x10, 0x20}});
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0x7F, 3)), "FF 10 20");
}

TEST(ClockChip, AddressOnlyAndAbortedWritesStartNoWriteCycle) {
    Rig r({{}, true, {0x42}});
    // The read of one byte: address written, repeated start, read.
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 1)), "42");
    EXPECT_FALSE(r.chip.eepromBusy());
    // An address and a stop: no cycle; a read at the current address follows it.
    ASSERT_TRUE(r.write(kEeprom, {0x00}));
    EXPECT_FALSE(r.chip.eepromBusy());
    // Data bytes followed by a repeated start instead of a stop: dropped, no cycle.
    ASSERT_TRUE(r.begin(kEeprom, false));
    ASSERT_EQ(r.bus.write(0x00), I2cResult::Ack);
    ASSERT_EQ(r.bus.write(0x99), I2cResult::Ack);
    ASSERT_TRUE(r.begin(kEeprom, true));
    uint8_t b = 0;
    r.bus.read(b);
    r.bus.acknowledgeRead(false);
    r.end();
    EXPECT_FALSE(r.chip.eepromBusy());
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 1)), "42");
    EXPECT_TRUE(r.chip.writes().empty());
}

// The supply fails in the middle of an EEPROM write: the bytes latched before the stop are
// lost with the page buffer; a write cycle cut short leaves each of its bytes as the caller's
// rule says (old, new or erased), and nothing outside its page; after the cycle everything is
// stored. The count of bytes taken marks each point of the write sequence.
TEST(ClockChip, PowerLossDuringAPageWrite) {
    const Bytes old{'O', 'L', 'D', 'N', 'A', 'M', 'E', '!', 'x'};
    const auto rule = [](uint8_t addr, uint8_t, uint8_t) {
        static constexpr TornByte kRules[3] = {TornByte::Old, TornByte::New, TornByte::Erased};
        return kRules[addr % 3];
    };
    Rig r({{}, true, old});
    EXPECT_EQ(r.chip.eepromBytesTaken(), 0u);
    // Address and word address taken, two data bytes latched, no stop yet.
    ASSERT_TRUE(r.begin(kEeprom, false));
    EXPECT_EQ(r.chip.eepromBytesTaken(), 1u);
    ASSERT_EQ(r.bus.write(0x02), I2cResult::Ack);
    ASSERT_EQ(r.bus.write('a'), I2cResult::Ack);
    ASSERT_EQ(r.bus.write('b'), I2cResult::Ack);
    EXPECT_EQ(r.chip.eepromBytesTaken(), 4u);
    const auto first = [](const ClockChipState& s, size_t n) {
        return hex(Bytes(s.eeprom.begin(), s.eeprom.begin() + long(n)));
    };
    EXPECT_EQ(first(r.chip.stateAtPowerLoss(rule), 9), hex(old));
    // More bytes and the stop: the write cycle of addresses 2..7 runs; a cut in it leaves
    // 2 and 5 erased, 3 and 6 old, 4 and 7 new.
    for (uint8_t c : {'c', 'd', 'e', 'f'}) ASSERT_EQ(r.bus.write(c), I2cResult::Ack);
    r.end();
    ASSERT_TRUE(r.chip.eepromBusy());
    EXPECT_EQ(r.chip.writeCycleBytes().size(), 6u);
    r.run(ClockChip::kEepromWriteCycle / 2);
    const ClockChipState cut = r.chip.stateAtPowerLoss(rule);
    EXPECT_EQ(first(cut, 10), "4F 4C FF 4E 63 FF 45 66 78 FF");
    // Restored from the cut, the chip holds just that.
    Rig after;
    after.chip.restore(cut);
    EXPECT_EQ(hex(after.writeRead(kEeprom, 0, 10)), "4F 4C FF 4E 63 FF 45 66 78 FF");
    // With the cycle over, nothing is torn any more.
    r.run(ClockChip::kEepromWriteCycle);
    EXPECT_FALSE(r.chip.eepromBusy());
    EXPECT_TRUE(r.chip.writeCycleBytes().empty());
    EXPECT_EQ(first(r.chip.stateAtPowerLoss(rule), 9), "4F 4C 61 62 63 64 65 66 78");
    EXPECT_EQ(r.chip.eepromBytesTaken(), 8u);
}

TEST(ClockChip, LostEepromWriteSeenByAnInterruptDrivenMaster) {
    i2ctest::Rig rig;
    ClockChip& chip = rig.bus.add<ClockChip>(rig.f.ctx);
    rig.initialise();
    i2ctest::Master lib(rig);
    ASSERT_TRUE(lib.write(kEeprom, {0x00, 'A'}));
    lib.run();
    EXPECT_EQ(lib.error, i2ctest::Master::None);
    // A pause of half the write cycle, as a 5 ms delay counted in 0.5 ms ticks would give.
    rig.f.runFor(ms(5) / 2);
    ASSERT_TRUE(lib.write(kEeprom, {0x01, 'B'}));
    lib.run();
    EXPECT_EQ(lib.error, i2ctest::Master::Nak);
    rig.f.runFor(ms(5));
    ASSERT_TRUE(lib.write(kEeprom, {0x01, 'C'}));
    lib.run();
    EXPECT_EQ(lib.error, i2ctest::Master::None);
    EXPECT_EQ(chip.eeprom()[0], 'A');
    EXPECT_EQ(chip.eeprom()[1], 'C');
}

// ---- Square wave ------------------------------------------------------------------------------

struct PinRig : Rig {
    Port port{f.ctx};
    std::vector<SimTime> falls, rises;

    explicit PinRig(const ClockChipOptions& o = {}) : Rig(o) {
        port.setBoardPull(pins::PB07, true);  // open drain with the board's pull-up
        chip.connectMfp(port, pins::PB07);
        port.onLevelChange([this](Pin p, PinLevel level) {
            if (!(p == pins::PB07)) return;
            (level == PinLevel::Low ? falls : rises).push_back(f.sched.now());
        });
    }
};

TEST(ClockChip, SquareWaveFallsWithEverySecondWhileEnabled) {
    PinRig r({ClockTime{2020, 1, 1, 12, 0, 0}, true, {}});
    EXPECT_EQ(r.port.level(pins::PB07), PinLevel::High);
    r.run(kSecond / 4);
    r.setReg(7, 0x40);  // square wave on, 1 Hz: low in the first half of each second
    EXPECT_TRUE(r.falls.size() == 1 && r.falls[0] == kSecond / 4) << "in the low half already";
    r.falls.clear();
    r.run(5 * kSecond);
    ASSERT_EQ(r.falls.size(), 5u);
    ASSERT_EQ(r.rises.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.falls[i], (i + 1) * kSecond);
        EXPECT_EQ(r.rises[i], i * kSecond + kSecond / 2);
    }
    // Each falling edge is the moment the seconds count.
    r.run(kSecond - r.f.sched.now() % kSecond - 1);
    const uint8_t before = r.reg(0);
    EXPECT_EQ(r.port.level(pins::PB07), PinLevel::High);
    r.run(1);
    EXPECT_EQ(r.port.level(pins::PB07), PinLevel::Low);
    EXPECT_EQ(r.reg(0), before + 1);

    // Off again: released (OUT = 1), no more edges; with OUT = 0 it stays low.
    r.setReg(7, 0x80);
    const size_t falls = r.falls.size();
    r.run(5 * kSecond);
    EXPECT_EQ(r.falls.size(), falls);
    EXPECT_EQ(r.port.level(pins::PB07), PinLevel::High);
    r.setReg(7, 0x00);
    r.run(5 * kSecond);
    EXPECT_EQ(r.falls.size(), falls + 1);
    EXPECT_EQ(r.port.level(pins::PB07), PinLevel::Low);
}

TEST(ClockChip, NoSquareWaveWhenNotEnabledOrOscillatorStopped) {
    {
        SCOPED_TRACE("power-up value of the control register");
        PinRig r({ClockTime{2020, 1, 1, 12, 0, 0}, true, {}});
        r.run(10 * kSecond);
        EXPECT_TRUE(r.falls.empty());
        EXPECT_EQ(r.port.level(pins::PB07), PinLevel::High);
    }
    {
        SCOPED_TRACE("enabled, oscillator stopped, then started");
        PinRig r;
        r.setReg(7, 0x40);
        r.run(10 * kSecond);
        EXPECT_TRUE(r.falls.empty());
        r.setReg(0, 0x80);
        const SimTime started = r.f.sched.now() + ClockChip::kOscillatorStartup;
        r.run(3 * kSecond);
        ASSERT_EQ(r.falls.size(), 3u);
        EXPECT_EQ(r.falls[0], started);
        EXPECT_EQ(r.falls[2], started + 2 * kSecond);
    }
}

TEST(ClockChip, SquareWaveRatesFromTheControlRegister) {
    struct Case {
        uint8_t control;
        unsigned hz;
    };
    for (const Case& c : {Case{0x40, 1}, {0x41, 4096}, {0x42, 8192}, {0x43, 32768}}) {
        SCOPED_TRACE(c.hz);
        PinRig r({ClockTime{2020, 1, 1, 12, 0, 0}, true, {}});
        r.setReg(7, c.control);
        EXPECT_EQ(r.chip.squareWaveHz(), c.hz);
        r.falls.clear();
        r.run(2 * kSecond);
        // Falling edges at the start of every period; two seconds hold 2 * hz of them.
        ASSERT_EQ(r.falls.size(), 2 * c.hz);
        EXPECT_EQ(r.falls.back(), 2 * kSecond);
        EXPECT_EQ(r.rises.size(), 2 * c.hz);
    }
}

// ---- Board state ------------------------------------------------------------------------------

TEST(ClockChip, BoardStateCarriesTheClockAndEepromOverAPowerCycle) {
    std::string text;
    {
        Rig r({ClockTime{2019, 12, 31, 23, 59, 58, 3}, true, {'H', 'E', 'L', 'L', 'O'}});
        r.setReg(7, 0x40);
        r.run(kSecond + kSecond / 4);  // 23:59:59 and a quarter
        BoardState s;
        s.clock = r.chip.state();
        EXPECT_EQ(s.clock.subsecond, kSecond / 4);
        text = formatBoardState(s);
    }
    EXPECT_NE(text.find("clock.registers = D9 59 23 2B 31 12 19 40\n"), std::string::npos) << text;
    EXPECT_NE(text.find("clock.oscillator = running\n"), std::string::npos) << text;
    EXPECT_NE(text.find("clock.eeprom.00 = 48 45 4C 4C 4F FF"), std::string::npos) << text;

    BoardState loaded;
    std::string error;
    ASSERT_TRUE(parseBoardState(text, loaded, error)) << error;
    EXPECT_EQ(formatBoardState(loaded), text);

    // The next power-up: a new simulation from time 0 continues the clock where it was.
    PinRig r;
    r.chip.restore(loaded.clock);
    EXPECT_EQ(hex(r.regs()), "D9 59 23 2B 31 12 19 40");
    EXPECT_EQ(r.port.level(pins::PB07), PinLevel::Low);  // first half of the second
    r.run(kSecond * 3 / 4 - 1);
    EXPECT_EQ(r.reg(0), 0xD9);
    r.run(1);
    EXPECT_EQ(hex(r.regs()), "80 00 00 2C 01 21 20 40");
    EXPECT_EQ(r.falls, (std::vector<SimTime>{0, kSecond * 3 / 4}));
    EXPECT_EQ(r.rises, std::vector<SimTime>{kSecond / 4});
    EXPECT_EQ(hex(r.writeRead(kEeprom, 0, 6)), "48 45 4C 4C 4F FF");

    // With an off-time, a running clock has gone on meanwhile.
    Rig later;
    later.chip.restore(loaded.clock, 3600 * kSecond + kSecond * 3 / 4);
    EXPECT_EQ(hex(later.regs()), "80 00 01 2C 01 21 20 40");
}

TEST(ClockChip, BoardStateKeepsAStoppedOrStartingOscillator) {
    struct Case {
        const char* name;
        bool st;
        bool runFirst;  // the state is taken after the start-up time
        Osc expected;
    };
    for (const Case& c :
         {Case{"stopped", false, true, Osc::Stopped}, {"starting", true, false, Osc::Starting}}) {
        SCOPED_TRACE(c.name);
        Rig a;
        a.setReg(4, 0x17);
        a.setReg(0, c.st ? 0xA5 : 0x25);
        if (c.runFirst) a.run(10 * kSecond);
        const ClockChipState saved = a.chip.state();
        EXPECT_EQ(saved.oscillator, c.expected);
        BoardState loaded;
        std::string error;
        ASSERT_TRUE(parseBoardState(formatBoardState({saved}), loaded, error)) << error;

        Rig b;
        b.chip.restore(loaded.clock, 3600 * kSecond);  // off-time means nothing to a stopped clock
        EXPECT_EQ(b.reg(4), 0x17);
        EXPECT_EQ(b.reg(0), c.st ? 0xA5 : 0x25);
        b.run(ClockChip::kOscillatorStartup + kSecond);
        EXPECT_EQ(b.chip.oscillatorRunning(), c.st);
        EXPECT_EQ(b.reg(0), c.st ? 0xA6 : 0x25);
    }
}

TEST(ClockChip, BoardStateFileRoundTripAndErrors) {
    Rig r({ClockTime{2024, 2, 29, 7, 5, 0}, true, Bytes(128, 0x5A)});
    r.run(ms(1234));
    BoardState s;
    s.clock = r.chip.state();
    const std::string path = testing::TempDir() + "clock_chip_board_state.txt";
    std::string error;
    ASSERT_TRUE(saveBoardState(path, s, error)) << error;
    BoardState back;
    ASSERT_TRUE(loadBoardState(path, back, error)) << error;
    EXPECT_EQ(back.clock.registers, s.clock.registers);
    EXPECT_EQ(back.clock.oscillator, Osc::Running);
    EXPECT_EQ(back.clock.subsecond, ms(234));
    EXPECT_EQ(back.clock.takenAt, ms(1234));
    EXPECT_EQ(back.clock.eeprom, s.clock.eeprom);
    std::remove(path.c_str());

    // Keys left out keep the first power-up values; one EEPROM byte can be set by hand.
    ASSERT_TRUE(parseBoardState(
        "# name forgotten\n\nclock.eeprom.00 = FF\nclock.eeprom.7E = 01 02\n", back, error))
        << error;
    EXPECT_EQ(hex(back.clock.registers), "00 00 00 01 01 01 00 80");
    EXPECT_EQ(back.clock.oscillator, Osc::Stopped);
    EXPECT_EQ(back.clock.eeprom.size(), 128u);
    EXPECT_EQ(back.clock.eeprom[0x7E], 0x01);
    EXPECT_EQ(back.clock.eeprom[0x7F], 0x02);

    const std::pair<const char*, const char*> bad[] = {
        {"clock.registers = 00 00\n", "line 1"},
        {"\nclock.oscillator = fast\n", "line 2"},
        {"clock.eeprom.7F = 01 02\n", "past the end"},
        {"clock.eeprom.00 = 1FF\n", "bad EEPROM bytes"},
        {"clock.time = 12:00\n", "unknown key 'clock.time'"},
        {"clock.registers 00\n", "key = value"},
        {"clock.subsecond_ticks = -5\n", "bad tick count"},
    };
    for (auto [textIn, why] : bad) {
        SCOPED_TRACE(textIn);
        BoardState untouched;
        untouched.clock.registers[0] = 0x42;
        EXPECT_FALSE(parseBoardState(textIn, untouched, error));
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_EQ(untouched.clock.registers[0], 0x42);
    }
    EXPECT_FALSE(loadBoardState(testing::TempDir() + "no_such_board_state.txt", back, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace zsim

// I2C buses that fail: a line held low, a chip that does not answer or does not acknowledge.
// The badge goes on with its keys, screens and the other bus, brings a stuck bus back and uses
// it again once it is free; a read that fails changes nothing, and a report whose writes were
// not acknowledged gets no beeps.
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::I2cBus;
using zsim::I2cLine;
using zsim::I2cTransaction;

constexpr uint8_t kLcdShowTimeUpdate = 25;
constexpr uint8_t kLcdIdle = 23;

class BusFault : public BadgeTest {
protected:
    void SetUp() override {
        zsim::BadgeOptions o;
        o.clock.time = zsim::parseClockTime("2024-06-18 14:37:50");
        o.clock.running = true;
        o.clock.eeprom = {'A', 'l', 'i', 'c', 'e', 0};
        options_ = o;
        powerOn(o);
    }
    I2cBus& bus(int n) { return n == 1 ? badge().bus1() : badge().bus2(); }

    // Address phases of a bus from `since` on that ended with a stop: transfers that worked.
    size_t completed(I2cBus& b, SimTime since, uint16_t address) {
        size_t n = 0;
        for (const I2cTransaction& t : b.trace())
            if (t.time >= since && t.address == address && t.end == I2cTransaction::End::Stop) ++n;
        return n;
    }
    // Pulses the port itself drove on an SCL pin from `since` on: the bus clocked by hand.
    unsigned handPulses(const char* scl, SimTime since) {
        unsigned pulses = 0;
        bool wasHigh = false;
        for (const auto& c : badge().outputTrace()) {
            if (c.pin != Badge::pin(scl)) continue;
            if (!c.high && wasHigh && c.time >= since) ++pulses;
            wasHigh = c.high;
        }
        return pulses;
    }
    size_t beepsSince(SimTime since) {
        size_t n = 0;
        for (const auto& e : badge().buzzerTimeline())
            if (e.time >= since && e.on) ++n;
        return n;
    }
    std::string showText() { return cString("show_text", 16); }

    // Keys and screens work: the clock screen is up after the logo, SW1 shows the next page with
    // its beep.
    void expectKeysAndScreens() {
        badge().runUntil(ms(3000));
        EXPECT_EQ(read8(addressOf("lcd_sm")), kLcdShowTimeUpdate) << "no clock screen";
        const SimTime pressed = badge().now();
        badge().pressNow(zsim::Key::SW1, ms(80));
        badge().runFor(ms(400));
        EXPECT_EQ(read8(addressOf("course_table_idx")), 1) << "SW1 not served";
        EXPECT_EQ(read8(addressOf("lcd_sm")), kLcdIdle) << "page not drawn";
        EXPECT_EQ(beepsSince(pressed), 1u);
    }

    zsim::BadgeOptions options_;
};

struct StuckCase {
    const char* what;
    int bus;
    I2cLine line;
};

// A line held low from power-up until 3.5 s: the start-up and every pass meet it.
TEST_P(BusFault, LineHeldLowFromPowerUp) {
    for (const StuckCase c :
         {StuckCase{"SERCOM2 SDA", 1, I2cLine::Sda}, StuckCase{"SERCOM2 SCL", 1, I2cLine::Scl},
          StuckCase{"SERCOM3 SDA", 2, I2cLine::Sda}, StuckCase{"SERCOM3 SCL", 2, I2cLine::Scl}}) {
        SCOPED_TRACE(c.what);
        powerOn(options_);
        bus(c.bus).holdLow(c.line, true);
        expectKeysAndScreens();
        // The other bus kept working meanwhile.
        if (c.bus == 1)
            EXPECT_GT(completed(bus(2), ms(1000), 0x18), 10u) << "no temperature readings";
        else
            EXPECT_GT(completed(bus(1), ms(1000), 0x6F), 10u) << "no clock readings";
        EXPECT_EQ(completed(bus(c.bus), 0, c.bus == 1 ? 0x6F : 0x18), 0u);

        // Let go: a later pass uses the bus again.
        const SimTime freed = badge().now();
        bus(c.bus).holdLow(c.line, false);
        badge().runFor(ms(300));
        if (c.bus == 1) {
            EXPECT_GT(completed(bus(1), freed, 0x6F), 10u);
            EXPECT_EQ(read8(addressOf("hr")), 0x14);
            EXPECT_EQ(read8(addressOf("dat")), 0x18);
            // The name could not be read at start-up: the default one, not garbage.
            EXPECT_EQ(showText(), "ZORVIK-TAG7");
        } else {
            EXPECT_GT(completed(bus(2), freed, 0x18), 10u);
            EXPECT_EQ(read8(addressOf("THERMIK_Result")), 25);
        }
    }
}

// A chip that a glitch caught in the middle of a read holds SDA until it has clocked its byte
// out: the main loop frees the bus by hand, as the start-up does, and uses it again.
TEST_P(BusFault, ChipHoldingSdaInTheMainLoopIsClockedFree) {
    struct Case {
        int bus;
        const char* scl;
        uint16_t chip;
    };
    for (const Case c : {Case{1, "PA13", 0x6F}, Case{2, "PA23", 0x18}}) {
        SCOPED_TRACE(c.scl);
        powerOn(options_);
        badge().runUntil(ms(3000));
        const SimTime caught = badge().now();
        bus(c.bus).holdSdaLow(9);
        badge().runFor(ms(300));
        EXPECT_FALSE(bus(c.bus).sdaHeldLow());
        EXPECT_EQ(bus(c.bus).manualPulses(), 9u);
        EXPECT_EQ(handPulses(c.scl, caught), 9u);
        EXPECT_GE(completed(bus(c.bus), caught + ms(100), c.chip), 5u);
        expectKeysAndScreens();
    }
}

// With the CPU clock raised (engineer screen) a stuck bus still lets the keys work: the waits
// count the 1 ms tick, not CPU cycles.
TEST_P(BusFault, StuckBusWithTheCpuClockRaised) {
    badge().runUntil(ms(3000));
    badge().pressNow(zsim::Key::SW3, ms(80));
    badge().runFor(ms(300));
    ASSERT_EQ(read8(addressOf("testMode_flag")), 1);
    EXPECT_EQ(badge().read8(0x40000800 + 0x05), 1) << "CPU clock not raised";
    badge().bus1().holdLow(I2cLine::Sda, true);
    badge().bus2().holdLow(I2cLine::Scl, true);
    badge().runFor(ms(200));
    const SimTime pressed = badge().now();
    badge().pressNow(zsim::Key::SW3, ms(80));
    badge().runFor(ms(400));
    EXPECT_EQ(read8(addressOf("testMode_flag")), 0) << "SW3 not served";
    EXPECT_EQ(beepsSince(pressed), 1u);
}

// The main loop reads the clock once per pass: a read that fails leaves its variable as the last
// pass read it, instead of taking the byte of the read before (the month as the day).
TEST_P(BusFault, FailedClockReadKeepsTheLastValue) {
    badge().runUntil(ms(3000));
    ASSERT_EQ(read8(addressOf("dat")), 0x18);
    ASSERT_EQ(badge().runUntilSymbol("SYS_Tasks", ms(100)), StopReason::Symbol);
    // The pass reads year, month, date, ...: the date read's address is refused.
    badge().bus1().nackAddress(0x6F, 1, 4);
    badge().runFor(us(10));  // off the symbol
    ASSERT_EQ(badge().runUntilSymbol("SYS_Tasks", ms(100)), StopReason::Symbol);
    size_t refused = 0;
    for (const auto& t : badge().bus1().trace()) refused += t.end == I2cTransaction::End::Nack;
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(read8(addressOf("dat")), 0x18);
    EXPECT_EQ(read8(addressOf("mon")), 0x06);
}

// An axis whose read fails keeps its value, as the clock's registers do: a made-up 0 would take
// the badge lying flat for a movement and arm the rest wake.
TEST_P(BusFault, FailedAxisReadKeepsTheAxis) {
    badge().runUntil(ms(3000));
    const int16_t z = int16_t(badge().read16(addressOf("Z_axis")));
    ASSERT_EQ(z, -256);
    // Stop at a data-ready poll that finds new data: the axis reads follow.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(badge().runUntilSymbol("_checkStatus", ms(100)), StopReason::Symbol);
        if (badge().accelerometer().at(zsim::Accelerometer::INT_SOURCE1) & 0x10) break;
        badge().runFor(us(10));
    }
    ASSERT_TRUE(badge().accelerometer().at(zsim::Accelerometer::INT_SOURCE1) & 0x10);
    // Two address phases each: the poll, X high, X low, Y high, Y low, then Z high refused.
    badge().bus1().nackAddress(0x0E, 1, 10);
    badge().runFor(ms(5));
    size_t refused = 0;
    for (const auto& t : badge().bus1().trace())
        refused += t.address == 0x0E && t.end == I2cTransaction::End::Nack;
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(int16_t(badge().read16(addressOf("Z_axis"))), z);
    EXPECT_EQ(read8(addressOf("wakeup_flag")), 1) << "rest wake armed by a failed read";
}

// The register reads of the clock chip, its EEPROM and the accelerometer answer 0 when the
// read fails, not the byte of an earlier transfer.
TEST_P(BusFault, FailedRegisterReadsAnswerZero) {
    boot();
    struct Case {
        const char* fn;
        uint32_t reg;
        uint8_t chip;
        uint32_t value;  // what the chip holds there
    };
    for (const Case c : {Case{"rtcc_rd", 4, 0x6F, 0x18}, Case{"rtcc_eeprom_rd", 0, 0x57, 'A'},
                         Case{"accel7_readByte", 0x0F, 0x0E, 0x35}}) {
        SCOPED_TRACE(c.fn);
        EXPECT_EQ(call(c.fn, {c.reg}), c.value);
        badge().bus1().nackAddress(c.chip, 1);
        EXPECT_EQ(call(c.fn, {c.reg}), 0u);
        EXPECT_EQ(call(c.fn, {c.reg}), c.value);
    }
}

// Name load at start-up: a name that cannot be read whole gives the default name.
TEST_P(BusFault, NameThatCannotBeReadGivesTheDefaultName) {
    struct Case {
        const char* what;
        unsigned refusedAfter;  // EEPROM address phases acknowledged first (two per read)
        unsigned refused;
    };
    for (const Case c : {Case{"EEPROM absent", 0, 1000}, Case{"first byte", 0, 1},
                         Case{"fourth name byte", 8, 1}, Case{"last name byte", 30, 1}}) {
        SCOPED_TRACE(c.what);
        powerOn(options_);
        badge().bus1().nackAddress(0x57, c.refused, c.refusedAfter);
        boot();
        EXPECT_EQ(showText(), "ZORVIK-TAG7");
        EXPECT_EQ(read8(addressOf("show_text") + 15), 0);
    }
    // Every read acknowledged: the stored name.
    powerOn(options_);
    boot();
    EXPECT_EQ(showText(), "Alice");
}

// A report counts as applied only when the chip acknowledged every write it asked for.
TEST_P(BusFault, ReportWithWritesNotAcknowledgedIsNotApplied) {
    struct Case {
        const char* what;
        std::vector<uint8_t> report;
        bool eepromAbsent;
        bool registerRefused;
    };
    const Case cases[] = {
        {"name report, EEPROM absent", hidReport("##Carol"), true, false},
        {"date report, a register value not acknowledged", hidReport("Dec 31 2019", "23:59:58"),
         false, true},
        {"date report with a name, EEPROM absent", hidReport("Dec 31 2019", "23:59:58", "Dave"),
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        powerOn(options_);
        ASSERT_NO_FATAL_FAILURE(receiveReportInCall(c.report));
        if (c.eepromAbsent) badge().bus1().setAbsent(0x57);
        if (c.registerRefused) badge().bus1().nackData(0x6F, 1);
        EXPECT_EQ(call("getSystemDateTime"), 0u);
    }
    // In the main loop: no beeps, and the clock screen all the same.
    powerOn(options_);
    plugAndEnumerate();
    badge().runUntil(ms(3000));
    badge().bus1().setAbsent(0x57);
    const SimTime sent = badge().now();
    ASSERT_EQ(sendReportOverUsb(hidReport("##Carol")).status, zsim::kUsbOk);
    badge().runFor(ms(500));
    EXPECT_EQ(read8(addressOf("appData") + hidDataReceivedOffset()), 0);  // taken
    EXPECT_EQ(beepsSince(sent), 0u);
    EXPECT_EQ(read8(addressOf("lcd_sm")), kLcdShowTimeUpdate);
}

TAG7_BOTH_IMAGES(BusFault);

}  // namespace
}  // namespace tag7test

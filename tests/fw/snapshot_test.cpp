// A snapshot of the whole badge, enumerated and idle, and runs from it: a person presses SW1 and
// touches the screen while the host polls the HID endpoint and sends a name and then a date
// report. A run from the restored snapshot must be the run from the snapshot again, and the
// same as that of a badge that never took a snapshot: every trace is compared line by line.
#include <sstream>

#include "fw_support.hpp"

namespace tag7test {
namespace {

std::string line(const char* fmt, auto... args) {
    char buf[200];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Everything a run leaves that a test can see, as lines of text.
struct Recording {
    std::vector<std::string> console, pins, i2c, buzzer, usb, clockWrites, screen, machine;

    static Recording of(Badge& badge, const zsim::UsbHidHost& hid) {
        Recording r;
        for (const auto& b : badge.consoleBytes())
            r.console.push_back(line("%llu %02X %.3f %s", (unsigned long long)b.time,
                                     unsigned(b.value), b.baud, b.frame.c_str()));
        for (const auto& c : badge.outputTrace())
            r.pins.push_back(
                line("%llu %s %d", (unsigned long long)c.time, c.pin.name().c_str(), int(c.high)));
        for (zsim::I2cBus* bus : {&badge.bus1(), &badge.bus2()}) {
            std::ostringstream text;
            bus->writeTrace(text);
            std::istringstream lines(text.str());
            for (std::string l; std::getline(lines, l);) r.i2c.push_back(l);
        }
        for (const auto& e : badge.buzzerTimeline())
            r.buzzer.push_back(
                line("%llu %d %.6f", (unsigned long long)e.time, int(e.on), e.frequencyHz));
        for (const auto& e : badge.usbHost().log()) r.usb.push_back(e.text());
        r.usb.push_back(line("HID polls %u, NAKs %u, input reports %zu", hid.inPolls(),
                             hid.inNaks(), hid.inputReports().size()));
        for (const auto& w : badge.clockChip().writes())
            r.clockWrites.push_back(line("%llu %d %02X %02X", (unsigned long long)w.time,
                                         int(w.target), unsigned(w.address), unsigned(w.value)));
        std::string eeprom = "EEPROM";
        for (uint8_t b : badge.clockChip().eeprom()) eeprom += line(" %02X", unsigned(b));
        r.clockWrites.push_back(eeprom);
        for (unsigned y = 0; y < 160; ++y) {
            std::string row;
            for (unsigned x = 0; x < 128; ++x) row += line("%04X", badge.lcd().pixel(x, y));
            r.screen.push_back(row);
        }
        const auto& s = badge.machine().stats();
        r.machine.push_back(line("now %llu, instructions %llu, blocks %llu, exceptions %llu, "
                                 "idle skips %llu over %llu",
                                 (unsigned long long)badge.now(),
                                 (unsigned long long)s.instructions, (unsigned long long)s.blocks,
                                 (unsigned long long)s.exceptionsTaken,
                                 (unsigned long long)s.idleSkips,
                                 (unsigned long long)s.idleSkippedTime));
        for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg)
            r.machine.push_back(line("r%d %08X", reg - UC_ARM_REG_R0, badge.machine().readReg(reg)));
        for (int reg : {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR,
                        UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_CONTROL})
            r.machine.push_back(line("reg %d %08X", reg, badge.machine().readReg(reg)));
        for (const auto& p : badge.problems()) r.machine.push_back("problem: " + p);
        return r;
    }
};

// The first line where two traces part, or nothing.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "(end)", y = i < b.size() ? b[i] : "(end)";
        if (x != y)
            return "line " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
                   std::to_string(b.size()) + ": " + x.substr(0, 90) + " | " + y.substr(0, 90);
    }
    return {};
}

void expectSame(const Recording& a, const Recording& b, const char* what) {
    EXPECT_EQ(firstDifference(a.console, b.console), "") << what << ": console";
    EXPECT_EQ(firstDifference(a.pins, b.pins), "") << what << ": output pins";
    EXPECT_EQ(firstDifference(a.i2c, b.i2c), "") << what << ": I2C";
    EXPECT_EQ(firstDifference(a.buzzer, b.buzzer), "") << what << ": buzzer";
    EXPECT_EQ(firstDifference(a.usb, b.usb), "") << what << ": USB";
    EXPECT_EQ(firstDifference(a.clockWrites, b.clockWrites), "") << what << ": clock chip";
    EXPECT_EQ(firstDifference(a.screen, b.screen), "") << what << ": screen";
    EXPECT_EQ(firstDifference(a.machine, b.machine), "") << what << ": core";
}

// A badge with the enumerating host and the HID host on its cable, as a person plugs it in.
struct PluggedBadge {
    PluggedBadge() : badge(imagePath("debug"), options()) {
        badge.bus1().setTraceLimit(1'000'000);
        badge.bus2().setTraceLimit(1'000'000);
    }
    static zsim::BadgeOptions options() {
        zsim::BadgeOptions o;
        o.clock.time = zsim::parseClockTime("2024-06-18 14:37:20");
        o.clock.running = true;
        o.traceLcdFramePins = true;
        return o;
    }

    // Start-up to the clock screen, the cable in, enumeration, the report receive armed, then a while of idling.
    void enumerateAndIdle() {
        // The clock screen after the logo says the length of the name it shows.
        ASSERT_EQ(badge.runUntilConsole(" \r\n", ms(8000)), StopReason::Condition)
            << badge.describeProblems();
        enumerator = std::make_unique<zsim::UsbEnumerator>(badge.machine().scheduler(),
                                                           badge.usbHost());
        zsim::UsbEnumerationPolicy policy;
        policy.address = 7;
        std::optional<zsim::UsbEnumeration> result;
        enumerator->autoEnumerate(policy, [&result](const zsim::UsbEnumeration& e) { result = e; });
        badge.plugUsb(true);
        badge.machine().runUntilCondition([&result] { return result.has_value(); }, ms(3000));
        ASSERT_TRUE(result && result->ok && result->configured) << badge.usbHost().logText();
        const uint32_t state = badge.image().address("appData");
        badge.machine().runUntilCondition([&] { return badge.read8(state) == 2; }, ms(500));
        ASSERT_EQ(badge.read8(state), 2) << "no receive armed";
        hid = std::make_unique<zsim::UsbHidHost>(badge.machine().scheduler(), badge.usbHost(),
                                                 zsim::UsbHidHostOptions{7});
        hid->startInPolling(8);
        ASSERT_EQ(badge.runFor(ms(100)), StopReason::TimeLimit) << badge.describeProblems();
    }

    // The same host and person from time `from` on: a name report, SW1 for a picture page,
    // SW3 to take the next report, a date report, a touch, SW2 for the clock screen.
    Recording stimulate(SimTime from) {
        EXPECT_EQ(badge.now(), from);
        hid->sendReport(hidReport("##Snapshot"));
        badge.press(zsim::Key::SW1, ms(80), from + ms(300), {4, us(300)});
        badge.press(zsim::Key::SW3, ms(80), from + ms(600));
        badge.touchPanel().touchAt(40, 100, from + ms(1100), ms(120));
        badge.press(zsim::Key::SW2, ms(80), from + ms(1500));
        EXPECT_EQ(badge.runUntil(from + ms(900)), StopReason::TimeLimit)
            << badge.describeProblems();
        hid->sendReport(hidReport("Dec 31 2019", "23:59:58"));
        EXPECT_EQ(badge.runUntil(from + ms(1900)), StopReason::TimeLimit)
            << badge.describeProblems();
        return Recording::of(badge, *hid);
    }

    Badge badge;
    // These go before the badge they run on.
    std::unique_ptr<zsim::UsbEnumerator> enumerator;
    std::unique_ptr<zsim::UsbHidHost> hid;
};

TEST(Snapshot, ARestoredRunIsTheOriginalRunAgainAndThatOfABadgeWithoutSnapshots) {
    PluggedBadge a;
    ASSERT_NO_FATAL_FAILURE(a.enumerateAndIdle());
    const SimTime t0 = a.badge.now();
    const auto eepromBefore = a.badge.clockChip().eeprom();
    const Recording before = Recording::of(a.badge, *a.hid);
    const zsim::BadgeSnapshot idle = a.badge.snapshot();
    EXPECT_EQ(idle.time(), t0);

    const Recording first = a.stimulate(t0);
    // The run did what is worth comparing: key and report handling on the console, the name
    // in the EEPROM, the clock set, HID polls, pictures on the LCD.
    EXPECT_GT(first.console.size(), before.console.size());
    EXPECT_GT(first.usb.size(), before.usb.size() + 20);
    EXPECT_GT(first.i2c.size(), before.i2c.size() + 10);
    EXPECT_GT(first.pins.size(), before.pins.size() + 1000);
    EXPECT_NE(firstDifference(first.screen, before.screen), "") << "the screen never changed";
    EXPECT_NE(a.badge.clockChip().eeprom(), eepromBefore) << "the name report was not stored";

    a.badge.restore(idle);
    // Back at the snapshot: the traces as long as they were, the EEPROM as it was.
    EXPECT_EQ(a.badge.now(), t0);
    EXPECT_EQ(a.badge.clockChip().eeprom(), eepromBefore);
    expectSame(Recording::of(a.badge, *a.hid), before, "restored");
    const Recording second = a.stimulate(t0);
    expectSame(second, first, "after one restore");

    a.badge.restore(idle);
    a.badge.restore(idle);
    const Recording third = a.stimulate(t0);
    expectSame(third, first, "after two restores in a row");
    EXPECT_TRUE(a.badge.problems().empty()) << a.badge.describeProblems();

    // A badge that never took a snapshot, with the same person and host from the same point.
    PluggedBadge c;
    ASSERT_NO_FATAL_FAILURE(c.enumerateAndIdle());
    ASSERT_EQ(c.badge.now(), t0);
    expectSame(Recording::of(c.badge, *c.hid), before, "never snapshotted, at the point");
    expectSame(c.stimulate(t0), first, "never snapshotted");
}

TEST(Snapshot, OnlyTheBadgeItWasTakenOfGoesBackToItUntilItsNextPowerOn) {
    Badge a(imagePath("debug")), b(imagePath("debug"));
    ASSERT_EQ(a.runFor(ms(20)), StopReason::TimeLimit);
    const zsim::BadgeSnapshot ofA = a.snapshot();
    EXPECT_THROW(b.restore(ofA), std::logic_error);
    ASSERT_EQ(a.runFor(ms(5)), StopReason::TimeLimit);
    a.restore(ofA);
    EXPECT_EQ(a.now(), ms(20));
    a.reset();
    EXPECT_THROW(a.restore(ofA), std::logic_error);
    EXPECT_EQ(a.now(), 0u) << "a refused restore changed the badge";
}

}  // namespace
}  // namespace tag7test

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
    std::vector<std::string> console, pins, i2c, buzzer, usb, clockWrites, lcd, screen, machine;

    static Recording of(Badge& badge, const zsim::UsbHidHost* hid = nullptr) {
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
        if (hid)
            r.usb.push_back(line("HID polls %u, NAKs %u, input reports %zu", hid->inPolls(),
                                 hid->inNaks(), hid->inputReports().size()));
        for (const auto& w : badge.clockChip().writes())
            r.clockWrites.push_back(line("%llu %d %02X %02X", (unsigned long long)w.time,
                                         int(w.target), unsigned(w.address), unsigned(w.value)));
        std::string eeprom = "EEPROM";
        for (uint8_t b : badge.clockChip().eeprom()) eeprom += line(" %02X", unsigned(b));
        r.clockWrites.push_back(eeprom);
        for (const auto& c : badge.lcd().commands()) {
            std::string l = line("%llu %02X %u [%u %u %u %u] %02X", (unsigned long long)c.time,
                                 unsigned(c.code), unsigned(c.dataBytes), unsigned(c.window[0]),
                                 unsigned(c.window[1]), unsigned(c.window[2]),
                                 unsigned(c.window[3]), unsigned(c.addressMode));
            for (uint8_t p : c.params) l += line(" %02X", unsigned(p));
            r.lcd.push_back(l);
        }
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
    EXPECT_EQ(firstDifference(a.lcd, b.lcd), "") << what << ": LCD commands";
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
    // SW3 to take the next report, a date report, a touch, SW3 again, SW2 for the clock screen
    // and another name report (an odd number of reports: the OUT toggle ends changed).
    Recording stimulate(SimTime from) {
        EXPECT_EQ(badge.now(), from);
        hid->sendReport(hidReport("##Snapshot"));
        badge.press(zsim::Key::SW1, ms(80), from + ms(300), {4, us(300)});
        badge.press(zsim::Key::SW3, ms(80), from + ms(600));
        badge.touchPanel().touchAt(40, 100, from + ms(1100), ms(120));
        badge.press(zsim::Key::SW3, ms(80), from + ms(1300));
        badge.press(zsim::Key::SW2, ms(80), from + ms(1500));
        EXPECT_EQ(badge.runUntil(from + ms(900)), StopReason::TimeLimit)
            << badge.describeProblems();
        hid->sendReport(hidReport("Dec 31 2019", "23:59:58"));
        EXPECT_EQ(badge.runUntil(from + ms(1700)), StopReason::TimeLimit)
            << badge.describeProblems();
        hid->sendReport(hidReport("##Again"));
        EXPECT_EQ(badge.runUntil(from + ms(2200)), StopReason::TimeLimit)
            << badge.describeProblems();
        return Recording::of(badge, hid.get());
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
    const Recording before = Recording::of(a.badge, a.hid.get());
    const zsim::BadgeSnapshot idle = a.badge.snapshot();
    EXPECT_EQ(idle.time(), t0);

    const Recording first = a.stimulate(t0);
    // The run did what is worth comparing: key and report handling on the console, the name
    // in the EEPROM, the clock set, HID polls, pictures on the LCD.
    EXPECT_GT(first.console.size(), before.console.size());
    EXPECT_GT(first.usb.size(), before.usb.size() + 20);
    size_t reportsTaken = 0;
    for (size_t i = before.usb.size() - 1; i < first.usb.size(); ++i)
        reportsTaken += first.usb[i].find(" OUT 7.1 ") != std::string::npos &&
                        first.usb[i].ends_with("ACK");
    EXPECT_EQ(reportsTaken, 3u) << "reports acknowledged by the badge";
    EXPECT_GT(first.i2c.size(), before.i2c.size() + 10);
    EXPECT_GT(first.pins.size(), before.pins.size() + 1000);
    EXPECT_NE(firstDifference(first.screen, before.screen), "") << "the screen never changed";
    EXPECT_NE(a.badge.clockChip().eeprom(), eepromBefore) << "the name report was not stored";

    a.badge.restore(idle);
    // Back at the snapshot: the traces as long as they were, the EEPROM as it was.
    EXPECT_EQ(a.badge.now(), t0);
    EXPECT_EQ(a.badge.clockChip().eeprom(), eepromBefore);
    expectSame(Recording::of(a.badge, a.hid.get()), before, "restored");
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
    expectSame(Recording::of(c.badge, c.hid.get()), before, "never snapshotted, at the point");
    expectSame(c.stimulate(t0), first, "never snapshotted");
}

// Snapshots taken in the middle of things: in thread mode between main-loop passes, inside an
// interrupt handler (an exception active, the stack holding its frame), inside the I2C master's
// handler with a transfer on the bus, and in the middle of a picture going out to the LCD (a
// command open, the SPI shifting). The run after a restore is that of a badge that stopped at the
// same point and took no snapshot.
TEST(Snapshot, FromAnyStopTheRestoredRunIsThatOfABadgeWithoutSnapshots) {
    struct Case {
        const char* where;
        SimTime from;
        const char* symbol;
        SimTime after;
        bool inHandler, i2cOpen, lcdCommandOpen;  // what the stop is in the middle of
    };
    const Case cases[] = {
        {"between main-loop passes", ms(600), "SYS_Tasks", 0, false, false, false},
        {"in the 1 ms timer's interrupt", ms(600), "TC1_CH0_TimerInterruptHandler", 0, true,
         false, false},
        {"in the I2C master's interrupt", ms(600), "SERCOM2_I2C_InterruptHandler", 0, true, true,
         false},
        {"drawing a picture", 0, "showimage", us(700), false, false, true},
    };
    zsim::BadgeOptions o;
    o.traceLcdFramePins = true;
    auto stopAt = [&](Badge& b, const Case& c) {
        ASSERT_EQ(b.runFor(c.from), StopReason::TimeLimit) << b.describeProblems();
        ASSERT_EQ(b.runUntilSymbol(c.symbol, ms(3000)), StopReason::Symbol) << c.where;
        if (c.after) ASSERT_EQ(b.runFor(c.after), StopReason::TimeLimit) << c.where;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Badge a(imagePath("debug"), o), fresh(imagePath("debug"), o);
        ASSERT_NO_FATAL_FAILURE(stopAt(a, c));
        EXPECT_EQ(a.machine().currentException() != 0, c.inHandler);
        if (c.i2cOpen) EXPECT_TRUE(a.bus1().transactionOpen());
        if (c.lcdCommandOpen) EXPECT_TRUE(a.lcd().commandOpen());
        const zsim::BadgeSnapshot s = a.snapshot();
        ASSERT_EQ(a.runFor(ms(40)), StopReason::TimeLimit) << a.describeProblems();
        const Recording first = Recording::of(a);
        a.restore(s);
        ASSERT_EQ(a.runFor(ms(40)), StopReason::TimeLimit) << a.describeProblems();
        expectSame(Recording::of(a), first, "after the restore");
        ASSERT_NO_FATAL_FAILURE(stopAt(fresh, c));
        ASSERT_EQ(fresh.runFor(ms(40)), StopReason::TimeLimit) << fresh.describeProblems();
        expectSame(Recording::of(fresh), first, "never snapshotted");
        EXPECT_TRUE(a.problems().empty()) << a.describeProblems();
    }
}

// A HID host polling at the snapshot and destroyed before the restore: its polls, back in the
// restored event queue, do nothing; a HID host made after the snapshot keeps its own state (its
// events are gone with the queue, so it is stopped first).
TEST(Snapshot, AHostDriverGoneSinceTheSnapshotStaysGone) {
    Badge badge(imagePath("debug"));
    badge.plugUsb(true);
    auto hid = std::make_unique<zsim::UsbHidHost>(badge.machine().scheduler(), badge.usbHost(),
                                                  zsim::UsbHidHostOptions{7});
    hid->startInPolling(1);
    ASSERT_EQ(badge.runFor(ms(300)), StopReason::TimeLimit) << badge.describeProblems();
    ASSERT_GT(hid->inPolls(), 0u) << badge.usbHost().logText();
    const zsim::BadgeSnapshot s = badge.snapshot();
    hid.reset();
    zsim::UsbHidHost later(badge.machine().scheduler(), badge.usbHost(), {7});
    later.startInPolling(4);
    ASSERT_EQ(badge.runFor(ms(20)), StopReason::TimeLimit);
    const unsigned laterPolls = later.inPolls();
    ASSERT_GT(laterPolls, 0u);
    later.stopInPolling();
    badge.restore(s);
    EXPECT_EQ(later.inPolls(), laterPolls);
    const size_t from = badge.usbHost().log().size();
    ASSERT_EQ(badge.runFor(ms(20)), StopReason::TimeLimit);
    size_t ins = 0;
    for (size_t i = from; i < badge.usbHost().log().size(); ++i)
        ins += badge.usbHost().log()[i].kind == zsim::UsbLogEntry::Kind::Transaction &&
               badge.usbHost().log()[i].token == zsim::UsbToken::In;
    EXPECT_EQ(ins, 0u) << "the HID host that is gone went on polling";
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

// Flash programmed after the snapshot, with code run from it: the restore brings the old code
// back and the core runs it, not what it translated from the new bytes.
TEST(Snapshot, FlashProgrammedSinceComesBackAndItsOldCodeRuns) {
    Badge a(imagePath("debug")), fresh(imagePath("debug"));
    ASSERT_EQ(a.runFor(ms(300)), StopReason::TimeLimit) << a.describeProblems();
    const zsim::BadgeSnapshot s = a.snapshot();
    // The first instructions of the main loop's system tasks become zeros (no stack frame).
    const uint32_t tasks = a.image().address("SYS_Tasks") & ~1u;
    const uint32_t word = a.read32(tasks);
    const uint8_t zeros[4] = {};
    ASSERT_TRUE(a.machine().programFlash(tasks, zeros, sizeof zeros));
    a.runFor(ms(50));
    const auto changed = a.machine().stats().instructions;
    a.restore(s);
    EXPECT_EQ(a.read32(tasks), word);
    ASSERT_EQ(a.runFor(ms(50)), StopReason::TimeLimit) << a.describeProblems();
    // The fresh badge's runs end where the other's did (a run's end is seen by idle loops).
    ASSERT_EQ(fresh.runFor(ms(300)), StopReason::TimeLimit) << fresh.describeProblems();
    ASSERT_EQ(fresh.runFor(ms(50)), StopReason::TimeLimit) << fresh.describeProblems();
    EXPECT_NE(changed, fresh.machine().stats().instructions) << "the zeroed code changed nothing";
    EXPECT_EQ(a.machine().stats().instructions, fresh.machine().stats().instructions)
        << "with the zeroed code the badge ran " << changed << " instructions";
    EXPECT_EQ(a.consoleText(), fresh.consoleText());
    EXPECT_EQ(a.outputTrace().size(), fresh.outputTrace().size());
    EXPECT_FALSE(a.faulted()) << a.describeProblems();
}

}  // namespace
}  // namespace tag7test

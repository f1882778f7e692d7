// The badge on a USB host: the host resets and enumerates it, configures it and sends output
// reports on endpoint 0x01; the badge applies a date-and-name report to its clock chip and
// EEPROM with two beeps, takes one report per arming (the third key arms the next), and answers
// the HID interface's requests.
#include <cstdio>
#include <ctime>
#include <optional>

#include "fw_support.hpp"
#include "screen_compare.hpp"

namespace tag7test {
namespace {

using zsim::ClockChipWrite;
using zsim::UsbSetup;
using zsim::UsbTransferResult;
using Target = ClockChipWrite::Target;
using Bytes = std::vector<uint8_t>;

// A name report ("##" and the name), `length` bytes long.
Bytes nameReport(const std::string& name, size_t length = 64) {
    Bytes r(length, 0);
    const std::string text = "##" + name;
    std::copy(text.begin(), text.begin() + std::min(text.size(), length), r.begin());
    return r;
}

class UsbApp : public BadgeTest {
protected:
    // Power on with the clock running and a stored name and the cable in, and run past the
    // logo; the badge has attached by then.
    void SetUp() override {
        zsim::BadgeOptions o;
        o.clock.time = zsim::parseClockTime("2024-06-18 14:37:50");
        o.clock.running = true;
        o.clock.eeprom = {'A', 'l', 'i', 'c', 'e', 0};
        powerOn(o);
        badge().plugUsb(true);
        badge().runFor(ms(3000));
    }

    zsim::UsbHost& host() { return badge().usbHost(); }
    UsbTransferResult control(uint8_t address, UsbSetup setup, Bytes out = {}) {
        return usbControl(address, setup, std::move(out));
    }

    // The host resets the badge and enumerates it.
    void enumerate() { reenumerate(); }

    // Queues an output report on endpoint 0x01; `result` is set when the host is done with it
    // (it retries a NAK once per frame, up to its time-out).
    void sendReport(const Bytes& report, std::optional<UsbTransferResult>& result) {
        usbHid().sendReport(report, [&result](const UsbTransferResult& r) { result = r; });
    }
    // Sends a report and runs on until the main loop has applied it.
    void sendAndApply(const Bytes& report) {
        ASSERT_EQ(sendReportOverUsb(report).status, zsim::kUsbOk);
        badge().runFor(ms(800));
    }
    void pressSw3() {
        badge().pressNow(zsim::Key::SW3, ms(80));
        badge().runFor(ms(300));
    }

    std::vector<ClockChipWrite> writes(Target target, SimTime from) {
        std::vector<ClockChipWrite> out;
        for (const auto& w : badge().clockChip().writes())
            if (w.target == target && w.time >= from) out.push_back(w);
        return out;
    }
    // Report beeps (50 ms) from `from` on; key beeps last 40 ms.
    size_t reportBeeps(SimTime from) {
        size_t n = 0;
        const auto& t = badge().buzzerTimeline();
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i].time >= from && t[i].on && !t[i + 1].on &&
                std::abs(zsim::toMs(t[i + 1].time - t[i].time) - 50.0) < 1.0)
                ++n;
        return n;
    }
    std::string showText() { return cString("show_text", 16); }
    bool reportPending() { return read8(addressOf("appData") + hidDataReceivedOffset()) != 0; }
    // The clock screen: the name centred in its row, the date and the time in the large
    // digits, the year and the weekday at the foot.
    void expectClockScreen(const std::string& name, const std::string& mmdd,
                           const std::string& hhmm, const std::string& year,
                           const std::string& weekday) {
        constexpr uint16_t kFace = 0x2DDE;
        EXPECT_EQ(badge().level("PA21"), zsim::PinLevel::High);  // display on
        EXPECT_TRUE(screenMatchesImage(badge(), 0, 0, "__image_vlmr_logo_128x32"));
        EXPECT_TRUE(screenMatchesText(badge(), unsigned(128 - 8 * name.size()) / 2, 120, name,
                                      kFace, 0x0000));
        const unsigned big[] = {4, 28, 76, 100};
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(screenMatchesImage(badge(), big[i], 48,
                                           std::string("__image_") + mmdd[i] + "b_2432"));
            EXPECT_TRUE(screenMatchesImage(badge(), big[i], 80,
                                           std::string("__image_") + hhmm[i] + "b_2432"));
            EXPECT_TRUE(screenMatchesImage(badge(), 4 + 16 * i, 144,
                                           std::string("__image_") + year[i] + "b_1216"));
        }
        EXPECT_TRUE(screenMatchesImage(badge(), 92, 144, "__image_" + weekday + "_3616"));
    }
    std::string eepromName() {
        const auto& e = badge().clockChip().eeprom();
        return std::string(e.begin(), std::find(e.begin(), e.begin() + 15, 0));
    }
};

TEST_P(UsbApp, HostSetsDateTimeAndNameWithOneReport) {
    enumerate();
    const SimTime t0 = badge().now();
    sendAndApply(hidReport("Mar 14 2027", "15:09:26", "Ada"));

    // The name first: 15 EEPROM bytes from address 0, then the clock registers.
    const auto ee = writes(Target::Eeprom, t0);
    ASSERT_EQ(ee.size(), 15u);
    for (size_t i = 0; i < ee.size(); ++i) EXPECT_EQ(ee[i].address, i);
    EXPECT_EQ(eepromName(), "Ada");
    std::vector<std::pair<int, int>> regs;
    for (const auto& w : writes(Target::Register, t0)) {
        EXPECT_GT(w.time, ee.back().time);
        regs.emplace_back(w.address, w.value);
    }
    // 2027-03-14 is a Sunday (weekday 1, battery enable 0x08); seconds with the start bit.
    const std::vector<std::pair<int, int>> expected = {{6, 0x27}, {5, 0x03}, {4, 0x14}, {2, 0x15},
                                                       {1, 0x09}, {3, 0x09}, {0, 0xA6}};
    EXPECT_EQ(regs, expected);
    EXPECT_EQ(reportBeeps(t0), 2u);
    EXPECT_EQ(showText(), "Ada");
    const auto t = badge().clockChip().time();
    EXPECT_EQ(t.year, 2027);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 14);
    EXPECT_EQ(t.hour, 15);
    expectClockScreen("Ada", "0314", "1509", "2027", "Sun");
}

// A name report and, after the third key has armed the next receive, a date report: each
// written in its own place, each with two beeps, the clock screen after each.
TEST_P(UsbApp, NameReportThenDateReport) {
    enumerate();
    SimTime t0 = badge().now();
    sendAndApply(nameReport("Grace Hopper"));
    EXPECT_EQ(writes(Target::Eeprom, t0).size(), 15u);
    EXPECT_TRUE(writes(Target::Register, t0).empty());
    EXPECT_EQ(eepromName(), "Grace Hopper");
    EXPECT_EQ(reportBeeps(t0), 2u);
    expectClockScreen("Grace Hopper", "0618", "1437", "2024", "Tue");

    pressSw3();
    t0 = badge().now();
    sendAndApply(hidReport("Jan  2 2031", "06:05:00", ""));
    EXPECT_TRUE(writes(Target::Eeprom, t0).empty());  // no name: the stored one stays
    std::vector<std::pair<int, int>> regs;
    for (const auto& w : writes(Target::Register, t0)) regs.emplace_back(w.address, w.value);
    // 2031-01-02 is a Thursday (weekday 5).
    const std::vector<std::pair<int, int>> expected = {{6, 0x31}, {5, 0x01}, {4, 0x02}, {2, 0x06},
                                                       {1, 0x05}, {3, 0x0D}, {0, 0x80}};
    EXPECT_EQ(regs, expected);
    EXPECT_EQ(reportBeeps(t0), 2u);
    EXPECT_EQ(eepromName(), "Grace Hopper");
    badge().runFor(ms(600));  // the screen after the next redraw
    expectClockScreen(showText(), "0102", "0605", "2031", "Thu");
}

// One receive per arming: the next report waits (NAK) until the third key arms a receive.
TEST_P(UsbApp, SecondReportWaitsForTheThirdKey) {
    enumerate();
    sendAndApply(nameReport("Carol"));
    std::optional<UsbTransferResult> second;
    sendReport(nameReport("Dave"), second);
    badge().runFor(ms(500));
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(showText(), "Carol");

    const SimTime t0 = badge().now();
    pressSw3();
    runUntilDone(second, ms(100));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, zsim::kUsbOk);
    EXPECT_GT(second->naks, 100u);
    badge().runFor(ms(800));
    EXPECT_EQ(showText(), "Dave");
    EXPECT_EQ(eepromName(), "Dave");
    EXPECT_EQ(reportBeeps(t0), 2u);
}

// The third key pressed while the receive armed at configuration is still pending is refused by
// the HID function; the pending receive keeps its handle and its report is applied.
TEST_P(UsbApp, ThirdKeyWhileAReceiveIsPendingKeepsIt) {
    enumerate();
    badge().runFor(ms(100));
    pressSw3();
    pressSw3();  // and once more, back from the engineer screen
    const SimTime t0 = badge().now();
    sendAndApply(nameReport("Erin"));
    EXPECT_EQ(showText(), "Erin");
    EXPECT_EQ(reportBeeps(t0), 2u);
}

// The display goes dark (a long full-screen clear in the loop's idle step), the host's report
// lands during the clear and the third key's flag rises at the same time: the key comes after
// the report step in the loop, so the report waits in the buffer when the key is served. The
// key arms nothing then, so the host's next report cannot overwrite the one not yet applied.
TEST_P(UsbApp, ThirdKeyDoesNotLendTheBufferOfAReportNotYetApplied) {
    enumerate();
    for (;;) {
        ASSERT_EQ(badge().runUntilSymbol("LCD_Clear", ms(15000)), StopReason::Symbol);
        if (read8(addressOf("lcd_idle_flag")) == 1) break;  // going dark
    }
    // The key's tick raises its flag during the clear (the debounce of a real press outlasts
    // the clear, so the flag is set as the tick would set it).
    const uint8_t pressed = 1;
    ASSERT_TRUE(badge().machine().writeMemory(addressOf("sw3_flag"), &pressed, 1));
    std::optional<UsbTransferResult> dave, zed;
    sendReport(nameReport("Dave"), dave);
    sendReport(nameReport("Zed"), zed);
    badge().runFor(ms(1500));
    ASSERT_TRUE(dave.has_value());
    EXPECT_EQ(dave->status, zsim::kUsbOk);
    EXPECT_FALSE(zed.has_value());
    EXPECT_EQ(showText(), "Dave");

    pressSw3();
    runUntilDone(zed, ms(100));
    ASSERT_TRUE(zed.has_value());
    badge().runFor(ms(800));
    EXPECT_EQ(showText(), "Zed");
}

// Bytes past a short report's length count as zero: a short or empty report never brings back
// bytes of the report before it.
TEST_P(UsbApp, ShortReportsDoNotReuseOlderBytes) {
    enumerate();
    sendAndApply(nameReport("Bartholomew"));
    ASSERT_EQ(showText(), "Bartholomew");

    pressSw3();
    sendAndApply(nameReport("Bob", 5));
    EXPECT_EQ(showText(), "Bob");
    EXPECT_EQ(eepromName(), "Bob");

    pressSw3();
    const SimTime t0 = badge().now();
    sendAndApply({});  // zero-length: neither a name nor a date
    EXPECT_TRUE(writes(Target::Eeprom, t0).empty());
    EXPECT_TRUE(writes(Target::Register, t0).empty());
    EXPECT_EQ(reportBeeps(t0), 0u);
    EXPECT_EQ(showText(), "Bob");
}

// The results of the HID function's receive and handler registration, called as the
// application calls them.
TEST_P(UsbApp, ReceiveResultCodes) {
    const uint32_t handle = scratch("\0\0\0\0", 4);
    const uint32_t buffer = addressOf("receiveDataBuffer");
    const auto receive = [&](uint32_t index, uint32_t size) {
        return int8_t(call("USB_DEVICE_HID_ReportReceive", {index, handle, buffer, size}));
    };
    EXPECT_EQ(receive(0, 64), -118);  // not configured yet
    EXPECT_EQ(read32(handle), 0xFFFFFFFFu);
    enumerate();
    badge().runFor(ms(100));
    EXPECT_EQ(receive(1, 64), -120);  // no such instance
    EXPECT_EQ(receive(0, 64), -128);  // the one receive is pending
    EXPECT_EQ(read32(handle), 0xFFFFFFFFu);
    sendAndApply(nameReport("Ivy"));
    EXPECT_EQ(receive(0, 10), -125);  // not a whole number of packets
    EXPECT_EQ(read32(handle), 0xFFFFFFFFu);
    EXPECT_EQ(receive(0, 64), 0);
    EXPECT_EQ(read32(handle), addressOf("gUSBDeviceHIDIRP"));

    const uint32_t handler = addressOf("APP_USBDeviceHIDEventHandler") | 1;
    EXPECT_EQ(int8_t(call("USB_DEVICE_HID_EventHandlerSet", {1, handler, 0})), -120);
    EXPECT_EQ(int8_t(call("USB_DEVICE_HID_EventHandlerSet", {0, 0, 0})), -125);
}

// The HID interface's requests once configured: the descriptors, the idle rate, the interface
// status and alternate setting, and a Request Error (STALL) for what the badge does not do.
// After every STALL the device still answers.
TEST_P(UsbApp, InterfaceRequestsAreAnswered) {
    enumerate();
    struct Case {
        const char* what;
        UsbSetup setup;
        Bytes out;
        int status;
        Bytes data;
    };
    const Bytes hid = {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x1C, 0x00};
    const Case cases[] = {
        {"HID descriptor", {0x81, 6, 0x2100, 0, 255}, {}, zsim::kUsbOk, hid},
        {"HID descriptor, 4 bytes",
         {0x81, 6, 0x2100, 0, 4},
         {},
         zsim::kUsbOk,
         Bytes(hid.begin(), hid.begin() + 4)},
        {"report descriptor, 16 of 28",
         {0x81, 6, 0x2200, 0, 16},
         {},
         zsim::kUsbOk,
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x40, 0x15, 0x01, 0x25, 0x40,
          0x75}},
        {"physical descriptor", {0x81, 6, 0x2300, 0, 255}, {}, zsim::kUsbEpipe, {}},
        {"GET_IDLE before SET_IDLE", {0xA1, 2, 0, 0, 1}, {}, zsim::kUsbOk, {0x00}},
        {"SET_IDLE 0x7D", {0x21, 10, 0x7D00, 0, 0}, {}, zsim::kUsbOk, {}},
        {"GET_IDLE after it", {0xA1, 2, 0, 0, 1}, {}, zsim::kUsbOk, {0x7D}},
        {"GET_REPORT", {0xA1, 1, 0x0100, 0, 64}, {}, zsim::kUsbEpipe, {}},
        {"SET_REPORT", {0x21, 9, 0x0200, 0, 64}, Bytes(64, 0x20), zsim::kUsbEpipe, {}},
        {"GET_PROTOCOL", {0xA1, 3, 0, 0, 1}, {}, zsim::kUsbEpipe, {}},
        {"SET_PROTOCOL", {0x21, 11, 0, 0, 0}, {}, zsim::kUsbEpipe, {}},
        {"unknown class request", {0x21, 5, 0, 0, 0}, {}, zsim::kUsbEpipe, {}},
        {"GET_STATUS interface", {0x81, 0, 0, 0, 2}, {}, zsim::kUsbOk, {0x00, 0x00}},
        {"GET_STATUS interface, 1 byte", {0x81, 0, 0, 0, 1}, {}, zsim::kUsbOk, {0x00}},
        {"SET_INTERFACE 2", {0x01, 11, 2, 0, 0}, {}, zsim::kUsbEpipe, {}},
        {"GET_INTERFACE", {0x81, 10, 0, 0, 1}, {}, zsim::kUsbOk, {0x00}},
        {"SET_INTERFACE 0", {0x01, 11, 0, 0, 0}, {}, zsim::kUsbOk, {}},
        {"interface feature", {0x01, 3, 0, 0, 0}, {}, zsim::kUsbEpipe, {}},
        {"vendor request to the interface", {0xC1, 1, 0, 0, 1}, {}, zsim::kUsbEpipe, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = control(kUsbAddress, c.setup, c.out);
        EXPECT_EQ(r.status, c.status) << host().logText();
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(control(kUsbAddress, UsbSetup{0x80, 6, 0x0100, 0, 18}).data.size(), 18u);
    }
    // The receive armed at configuration still takes a report.
    sendAndApply(nameReport("Frank"));
    EXPECT_EQ(showText(), "Frank");
    // The badge sends no input reports: polled every frame, its IN endpoint answers NAK.
    usbHid().startInPolling(1);
    badge().runFor(ms(50));
    usbHid().stopInPolling();
    EXPECT_GE(usbHid().inPolls(), 45u);
    EXPECT_EQ(usbHid().inNaks(), usbHid().inPolls());
    EXPECT_TRUE(usbHid().inputReports().empty());
}

// The date report a host tool sends (zorvik-sim --usb-set-time) from the computer's local
// time, with a name: the clock chip takes that time, the EEPROM and the screen the name.
TEST_P(UsbApp, HostToolDateReportSetsItsTime) {
    enumerate();
    std::tm local{};
    local.tm_year = 2029 - 1900;
    local.tm_mon = 6;  // July
    local.tm_mday = 4;
    local.tm_hour = 8;
    local.tm_min = 15;
    local.tm_sec = 30;
    const Bytes report = zsim::badgeDateReport(local, "Tool");
    EXPECT_EQ(std::string(report.begin(), report.begin() + 11), "Jul  4 2029");
    sendAndApply(report);
    const auto t = badge().clockChip().time();
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute}),
              std::vector<int>({2029, 7, 4, 8, 15}));
    EXPECT_EQ(eepromName(), "Tool");
    expectClockScreen("Tool", "0704", "0815", "2029", "Wed");
}

// The armed receive ends without a report when the host resets the bus or takes the
// configuration away: nothing is applied (not the bytes of the report before it either), and
// the next configuration arms a new receive that takes the next report.
TEST_P(UsbApp, BusResetOrDeconfigurationWhileArmedAppliesNothing) {
    for (const char* what : {"bus reset", "SET_CONFIGURATION(0)"}) {
        SCOPED_TRACE(what);
        enumerate();
        sendAndApply(nameReport("Heidi"));
        pressSw3();  // armed again, the buffer still holds "##Heidi"
        pressSw3();  // back from the engineer screen
        const SimTime t0 = badge().now();
        if (std::string(what) == "bus reset") {
            ASSERT_NO_FATAL_FAILURE(usbBusReset());
        } else {
            ASSERT_EQ(control(kUsbAddress, UsbSetup{0x00, 9, 0, 0, 0}).status, zsim::kUsbOk);
        }
        badge().runFor(ms(800));
        EXPECT_FALSE(reportPending());
        EXPECT_TRUE(writes(Target::Eeprom, t0).empty());
        EXPECT_EQ(reportBeeps(t0), 0u);
        // No receive is armed for endpoint 0x01 now: the badge does not take a report.
        std::optional<UsbTransferResult> r;
        sendReport(nameReport("Ivan"), r);
        runUntilDone(r, ms(100));
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->status, zsim::kUsbOk);
        badge().runFor(ms(300));
        EXPECT_TRUE(writes(Target::Eeprom, t0).empty());
    }
    // A new configuration arms a receive.
    enumerate();
    const SimTime t0 = badge().now();
    sendAndApply(nameReport("Judy"));
    EXPECT_EQ(eepromName(), "Judy");
    EXPECT_EQ(writes(Target::Eeprom, t0).size(), 15u);
    EXPECT_EQ(reportBeeps(t0), 2u);
}

// The result codes of the HID function's report receive, called as the application calls it:
// an instance that does not exist, before configuration, with the one receive of the queue
// pending, and with the queue free again (the next report then lands in the caller's buffer).
TEST_P(UsbApp, ReportReceiveResultCodes) {
    auto receive = [&](uint32_t instance, uint32_t buffer) {
        const uint32_t handle = scratch("\xAA\xAA\xAA\xAA", 4, 1);
        const auto r = int8_t(call("USB_DEVICE_HID_ReportReceive", {instance, handle, buffer, 64}));
        return std::make_pair(int(r), read32(handle));
    };
    const uint32_t buffer = scratch(Bytes(64, 0).data(), 64, 2);
    constexpr uint32_t kInvalid = 0xFFFFFFFF;
    EXPECT_EQ(receive(0, buffer), std::make_pair(-118, kInvalid));  // not configured
    EXPECT_EQ(receive(1, buffer), std::make_pair(-120, kInvalid));  // no such instance
    enumerate();
    EXPECT_EQ(receive(0, buffer), std::make_pair(-128, kInvalid));  // queue full
    sendAndApply(nameReport("Kim"));
    const auto [result, handle] = receive(0, buffer);
    EXPECT_EQ(result, 0);
    EXPECT_NE(handle, kInvalid);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(receive(0, buffer), std::make_pair(-128, kInvalid));  // that one is pending
    ASSERT_EQ(sendReportOverUsb(nameReport("Leo")).status, zsim::kUsbOk);
    EXPECT_EQ(readBytes(buffer, 64), nameReport("Leo"));
}

// Output reports that go wrong on the wire, one after another on one badge (the third key arms
// the receive for each). A packet longer than the endpoint's 64 bytes is babble: never
// acknowledged, never written past the receive buffer, not applied, and the next good report
// is. A packet with the toggle of the one before is taken as a repeat and dropped; one with a
// bad CRC gets no handshake and the host sends it again: the report is applied once.
TEST_P(UsbApp, FaultyReportsOnTheWire) {
    enumerate();
    const uint32_t behind = addressOf("receiveDataBuffer") + 64;
    const Bytes before = readBytes(behind, 64);
    struct Case {
        zsim::HidOutFault fault;
        Bytes report;
        int status;
        std::string shown;  // after it (and, for a report not taken, after a good one)
    };
    Bytes oversize = nameReport("Mallory");
    oversize.resize(128, 'Z');
    const Case cases[] = {
        {zsim::HidOutFault::Oversize, oversize, zsim::kUsbEproto, "Mallory"},
        {zsim::HidOutFault::WrongToggle, nameReport("Niaj"), zsim::kUsbOk, "Niaj"},
        {zsim::HidOutFault::CrcError, nameReport("Olivia"), zsim::kUsbOk, "Olivia"},
        {zsim::HidOutFault::Short, nameReport("Pat"), zsim::kUsbOk, "Pat"},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(zsim::toString(c.fault));
        if (!first) pressSw3();
        first = false;
        const SimTime t0 = badge().now();
        std::optional<UsbTransferResult> r;
        usbHid().sendFaultyReport(c.fault, c.report,
                                  [&r](const UsbTransferResult& res) { r = res; });
        runUntilDone(r, ms(500));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->status, c.status) << host().logText();
        EXPECT_EQ(r->naks, 0u);
        if (c.status != zsim::kUsbOk) {
            badge().runFor(ms(800));
            EXPECT_TRUE(writes(Target::Eeprom, t0).empty());
            EXPECT_EQ(readBytes(behind, 64), before);
            sendAndApply(nameReport(c.shown));
        } else {
            badge().runFor(ms(800));
        }
        EXPECT_EQ(writes(Target::Eeprom, t0).size(), 15u);
        EXPECT_EQ(reportBeeps(t0), 2u);
        EXPECT_EQ(showText(), c.shown);
        EXPECT_EQ(eepromName(), c.shown);
    }
}

// A report while the display is dark, or while the engineer screen is up: the display comes on
// with the clock screen and the new name.
TEST_P(UsbApp, ReportOnADarkDisplayOrTheEngineerScreen) {
    for (const char* where : {"dark", "engineer screen"}) {
        SCOPED_TRACE(where);
        if (std::string(where) != "dark") SetUp();  // powered on again
        enumerate();
        if (std::string(where) == "dark") {
            badge().runFor(ms(10000));
            ASSERT_EQ(badge().level("PA21"), zsim::PinLevel::Low);
        } else {
            pressSw3();
            ASSERT_TRUE(screenMatchesGlyph(badge(), 8, 0, 'E', 0x07E0, 0x0000));
        }
        const SimTime t0 = badge().now();
        sendAndApply(nameReport("Quentin"));
        EXPECT_EQ(reportBeeps(t0), 2u);
        // The display is woken before the report is applied.
        std::optional<SimTime> woken;
        for (const auto& c : badge().outputTrace())
            if (c.pin == zsim::pins::PA21 && c.high && c.time >= t0 && !woken) woken = c.time;
        const auto ee = writes(Target::Eeprom, t0);
        ASSERT_FALSE(ee.empty());
        if (std::string(where) == "dark") {
            ASSERT_TRUE(woken.has_value());
            EXPECT_LT(*woken, ee.front().time);
        }
        EXPECT_EQ(eepromName(), "Quentin");
        const auto t = badge().clockChip().time();
        char hhmm[8];
        std::snprintf(hhmm, sizeof hhmm, "%02d%02d", t.hour % 100, t.minute % 100);
        expectClockScreen("Quentin", "0618", hhmm, "2024", "Tue");
    }
}

TAG7_BOTH_IMAGES(UsbApp);

}  // namespace
}  // namespace tag7test

// The badge on an enumerating desktop host: plugged in from power-on (the host's first attempts
// meet a device that does not answer yet) or later, the descriptors as the host decodes them,
// the standard requests in each device state, reconfiguration and repeated enumeration.
#include <optional>

#include "board/usb_enumerator.hpp"
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::UsbEnumeration;
using zsim::UsbEnumerationPolicy;
using zsim::UsbEnumerator;
using zsim::UsbLogEntry;
using zsim::UsbSetup;
using zsim::UsbTransferResult;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUsbBase = 0x41000000;

const Bytes kDeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x09,
                                 0x12, 0x01, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
const Bytes kConfiguration = {0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32, 0x09, 0x04,
                              0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x09, 0x21, 0x11, 0x01,
                              0x00, 0x01, 0x22, 0x1C, 0x00, 0x07, 0x05, 0x81, 0x03, 0x40, 0x00,
                              0x01, 0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01};
const Bytes kReport = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19, 0x01, 0x29,
                       0x40, 0x15, 0x01, 0x25, 0x40, 0x75, 0x08, 0x95, 0x40, 0x81,
                       0x00, 0x19, 0x01, 0x29, 0x40, 0x91, 0x00, 0xC0};

class UsbEnumerationTest : public BadgeTest {
protected:
    void SetUp() override {
        BadgeTest::SetUp();
        host_.emplace(badge().machine().scheduler(), badge().usbHost());
    }
    void TearDown() override {
        host_.reset();
        BadgeTest::TearDown();
    }
    UsbEnumerator& host() { return *host_; }
    // A new badge from power-on, with a new host.
    void restart() {
        host_.reset();
        powerOn({});
        host_.emplace(badge().machine().scheduler(), badge().usbHost());
        attachedAt_.reset();
    }

    // Runs in 1 ms steps until `done` or `limit` has passed; notes when the firmware attached
    // (its bus interrupts enabled).
    template <class Done>
    void runUntil(Done done, SimTime limit) {
        const SimTime end = badge().now() + limit;
        while (!done() && badge().now() < end) {
            badge().runFor(ms(1));
            if (!attachedAt_ && badge().read32(kUsbBase + zsim::UsbController::INTENSET) != 0)
                attachedAt_ = badge().now();
        }
    }
    UsbEnumeration enumerate(UsbEnumerationPolicy policy = {}) {
        std::optional<UsbEnumeration> e;
        host().enumerate(policy, [&e](const UsbEnumeration& r) { e = r; });
        runUntil([&] { return e.has_value(); }, ms(2000));
        EXPECT_TRUE(e.has_value()) << "enumeration did not end";
        return e.value_or(UsbEnumeration{});
    }
    // Plugs the cable in now and enumerates on connect.
    UsbEnumeration plugAndEnumerate(UsbEnumerationPolicy policy = {}) {
        std::optional<UsbEnumeration> e;
        host().autoEnumerate(policy, [&e](const UsbEnumeration& r) { e = r; });
        badge().plugUsb(true);
        runUntil([&] { return e.has_value(); }, ms(3000));
        EXPECT_TRUE(e.has_value()) << "enumeration did not end";
        return e.value_or(UsbEnumeration{});
    }
    UsbTransferResult request(UsbSetup setup, Bytes out = {}, std::optional<uint8_t> address = {}) {
        std::optional<UsbTransferResult> r;
        host().request(
            setup, std::move(out), [&r](const UsbTransferResult& x) { r = x; }, address);
        runUntil([&] { return r.has_value(); }, ms(6000));
        EXPECT_TRUE(r.has_value());
        if (!r) r.emplace().status = -1;
        return *r;
    }
    // The ends of the host's port resets.
    std::vector<SimTime> resetEnds() {
        std::vector<SimTime> out;
        for (const auto& e : badge().usbHost().log())
            if (e.kind == UsbLogEntry::Kind::ResetEnd) out.push_back(e.time);
        return out;
    }
    void busReset() {
        bool done = false;
        badge().usbHost().busReset([&] { done = true; });
        runUntil([&] { return done; }, ms(100));
        badge().runFor(ms(10));
    }

    std::optional<SimTime> attachedAt_;

private:
    std::optional<UsbEnumerator> host_;
};

// Cable in from power-on: the pull-up is on from start-up, long before the firmware serves a
// bus reset, so the host's first attempts get no answer at all (the controller has no address
// enabled); the host resets the port and tries again, and the first attempt whose reset comes
// after the firmware attached succeeds. Both host styles.
TEST_P(UsbEnumerationTest, CableInFromPowerOnRecoversOnTheFirstAttemptAfterAttach) {
    for (const auto& policy : {UsbEnumerationPolicy{}, UsbEnumerationPolicy::shortFirstRead()}) {
        SCOPED_TRACE(policy.secondReset ? "64-byte read, second reset" : "18-byte read");
        restart();
        const UsbEnumeration e = plugAndEnumerate(policy);
        ASSERT_TRUE(e.ok) << e.summary();
        ASSERT_TRUE(attachedAt_.has_value());
        const auto ends = resetEnds();
        ASSERT_GE(e.attempts.size(), 2u) << e.summary();
        ASSERT_LE(e.attempts.size(), 3u) << e.summary();
        // The port reset of each attempt (the first reset at or after its start).
        size_t r = 0;
        for (size_t i = 0; i < e.attempts.size(); ++i) {
            const auto& a = e.attempts[i];
            while (r < ends.size() && ends[r] < a.start) ++r;
            ASSERT_LT(r, ends.size());
            const bool afterAttach = ends[r] > *attachedAt_;
            SCOPED_TRACE("attempt " + std::to_string(i + 1));
            if (i + 1 < e.attempts.size()) {
                EXPECT_FALSE(afterAttach) << e.summary();
                EXPECT_FALSE(a.ok);
                EXPECT_EQ(a.step,
                          "device descriptor read/" + std::to_string(policy.firstDescriptorLength));
                EXPECT_EQ(a.status, zsim::kUsbEproto);  // no handshake, three tries
            } else {
                EXPECT_TRUE(afterAttach) << e.summary();
                EXPECT_TRUE(a.ok);
            }
        }
        EXPECT_TRUE(e.configured);
        EXPECT_EQ(e.info.deviceBytes, kDeviceDescriptor);
        EXPECT_EQ(e.info.configurationBytes, kConfiguration);
    }
}

// Cable in once the badge runs: the first attempt succeeds, on the timing of a desktop host.
TEST_P(UsbEnumerationTest, CablePluggedLaterEnumeratesAtTheFirstAttempt) {
    badge().runFor(ms(3000));
    const SimTime plugged = badge().now();
    const UsbEnumeration e = plugAndEnumerate();
    ASSERT_TRUE(e.ok) << e.summary();
    EXPECT_EQ(e.attempts.size(), 1u) << e.summary();
    EXPECT_TRUE(e.configured);
    EXPECT_TRUE(e.notes.empty()) << e.summary();
    // Debounce, reset and recovery before the first request.
    for (const auto& t : badge().usbHost().log())
        if (t.kind == UsbLogEntry::Kind::Transaction) {
            EXPECT_GE(t.time - plugged, ms(130));
            break;
        }
    EXPECT_EQ(e.info.stringBytes.size(), 3u);
    EXPECT_EQ(e.info.strings.at(1), "Velmarion Technology Inc.");
    ASSERT_EQ(e.info.configuration.interfaces.size(), 1u);
    EXPECT_EQ(e.info.configuration.interfaces[0].reportDescriptor, kReport);
}

// What a host's checks make of the descriptors as it read them.
TEST_P(UsbEnumerationTest, DescriptorsPassAHostsSanityChecks) {
    badge().runFor(ms(3000));
    const UsbEnumeration e = plugAndEnumerate();
    ASSERT_TRUE(e.ok) << e.summary();
    const auto& d = e.info.device;
    const auto& c = e.info.configuration;
    EXPECT_EQ(d.bLength, 18);
    EXPECT_EQ(d.bDescriptorType, 1);
    EXPECT_EQ(d.bcdUSB, 0x0200);
    EXPECT_EQ(d.bDeviceClass | d.bDeviceSubClass | d.bDeviceProtocol, 0);
    EXPECT_TRUE(d.bMaxPacketSize0 == 8 || d.bMaxPacketSize0 == 16 || d.bMaxPacketSize0 == 32 ||
                d.bMaxPacketSize0 == 64);
    EXPECT_EQ(d.bNumConfigurations, 1);  // and GET_DESCRIPTOR(CONFIGURATION, 1) stalls:
    EXPECT_EQ(request({0x80, 6, 0x0201, 0, 255}).status, zsim::kUsbEpipe);
    for (uint8_t i : {d.iManufacturer, d.iProduct}) EXPECT_EQ(e.info.strings.count(i), 1u) << i;
    EXPECT_EQ(d.iSerialNumber, 0);
    EXPECT_TRUE(c.problems.empty()) << testing::PrintToString(c.problems);
    EXPECT_EQ(c.wTotalLength, 9 + 9 + 9 + 7 + 7);
    EXPECT_EQ(c.bNumInterfaces, c.interfaces.size());
    EXPECT_NE(c.bConfigurationValue, 0);
    EXPECT_EQ(c.bmAttributes & 0x9F, 0x80);
    // Self-powered as announced, and as GET_STATUS(device) reports it.
    const auto status = request({0x80, 0, 0, 0, 2});
    ASSERT_EQ(status.data.size(), 2u);
    EXPECT_EQ(bool(c.bmAttributes & 0x40), bool(status.data[0] & 1));
    ASSERT_EQ(c.interfaces.size(), 1u);
    const auto& i = c.interfaces[0];
    EXPECT_EQ(i.bNumEndpoints, i.endpoints.size());
    EXPECT_EQ(i.bInterfaceClass, 3);
    EXPECT_EQ(i.bInterfaceSubClass | i.bInterfaceProtocol, 0);
    ASSERT_TRUE(i.hid.has_value());
    EXPECT_EQ(i.hid->bcdHID, 0x0111);
    EXPECT_EQ(i.hid->bNumDescriptors, 1);
    EXPECT_EQ(i.hid->reportLength(), i.reportDescriptor.size());
    ASSERT_EQ(i.endpoints.size(), 2u);
    EXPECT_NE(i.endpoints[0].bEndpointAddress, i.endpoints[1].bEndpointAddress);
    for (const auto& ep : i.endpoints) {
        EXPECT_EQ(ep.bmAttributes & 3, 3);
        EXPECT_LE(ep.wMaxPacketSize, 64);
        EXPECT_GE(ep.bInterval, 1);
    }
    // The report descriptor: well-formed items, balanced collections, 64 bytes each way, no
    // report ID, so a report fits one packet.
    std::vector<zsim::HidItem> items;
    ASSERT_TRUE(zsim::parseHidItems(i.reportDescriptor, items));
    int depth = 0;
    unsigned size = 0, count = 0, inputBits = 0, outputBits = 0;
    for (const auto& it : items) {
        using T = zsim::HidItem::Type;
        if (it.type == T::Global && it.tag == 7) size = it.value();
        if (it.type == T::Global && it.tag == 9) count = it.value();
        EXPECT_FALSE(it.type == T::Global && it.tag == 8) << "report ID";
        if (it.type == T::Main && it.tag == 0xA) ++depth;
        if (it.type == T::Main && it.tag == 0xC) {
            EXPECT_GE(--depth, 0);
        }
        if (it.type == T::Main && it.tag == 8) inputBits += size * count;
        if (it.type == T::Main && it.tag == 9) outputBits += size * count;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(inputBits, 64u * 8);
    EXPECT_EQ(outputBits, 64u * 8);
    // Strings: even length, 2 + 2 per UTF-16 unit; string 0 lists US English.
    EXPECT_EQ(e.info.languages, std::vector<uint16_t>{0x0409});
    for (const auto& [index, bytes] : e.info.stringBytes) {
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], bytes.size()) << "string " << int(index);
        EXPECT_EQ(bytes[0] % 2, 0) << "string " << int(index);
    }
}

// ---- Standard requests in each device state ------------------------------------------------

struct Expect {
    int status;
    Bytes data;
};
const Expect kStall{zsim::kUsbEpipe, {}}, kZlp{zsim::kUsbOk, {}};
Expect data(Bytes b) {
    return {zsim::kUsbOk, std::move(b)};
}
Bytes firstOf(const Bytes& b, size_t n) {
    return {b.begin(), b.begin() + long(n)};
}

struct RequestRow {
    const char* what;
    UsbSetup setup;
    Bytes out;
    Expect inDefault, inAddressed, inConfigured;
};

// Every request of the table once in each state, each STALL followed by a device descriptor
// read that must be answered in full.
TEST_P(UsbEnumerationTest, StandardRequestsInEachState) {
    const Bytes manufacturer = {0x34, 0x03};
    const RequestRow rows[] = {
        {"device descriptor",
         {0x80, 6, 0x0100, 0, 64},
         {},
         data(kDeviceDescriptor),
         data(kDeviceDescriptor),
         data(kDeviceDescriptor)},
        {"device descriptor, 8 bytes",
         {0x80, 6, 0x0100, 0, 8},
         {},
         data(firstOf(kDeviceDescriptor, 8)),
         data(firstOf(kDeviceDescriptor, 8)),
         data(firstOf(kDeviceDescriptor, 8))},
        {"device descriptor, wLength 0", {0x80, 6, 0x0100, 0, 0}, {}, kZlp, kZlp, kZlp},
        {"configuration header",
         {0x80, 6, 0x0200, 0, 9},
         {},
         data(firstOf(kConfiguration, 9)),
         data(firstOf(kConfiguration, 9)),
         data(firstOf(kConfiguration, 9))},
        {"configuration set",
         {0x80, 6, 0x0200, 0, 255},
         {},
         data(kConfiguration),
         data(kConfiguration),
         data(kConfiguration)},
        {"configuration index 1", {0x80, 6, 0x0201, 0, 255}, {}, kStall, kStall, kStall},
        {"string 0, any wIndex",
         {0x80, 6, 0x0300, 0x1234, 255},
         {},
         data({4, 3, 9, 4}),
         data({4, 3, 9, 4}),
         data({4, 3, 9, 4})},
        {"string 1, 2 bytes",
         {0x80, 6, 0x0301, 0x0409, 2},
         {},
         data(manufacturer),
         data(manufacturer),
         data(manufacturer)},
        {"string 1, other language", {0x80, 6, 0x0301, 0x0407, 255}, {}, kStall, kStall, kStall},
        {"string 3", {0x80, 6, 0x0303, 0x0409, 255}, {}, kStall, kStall, kStall},
        {"device qualifier", {0x80, 6, 0x0600, 0, 10}, {}, kStall, kStall, kStall},
        {"other-speed configuration", {0x80, 6, 0x0700, 0, 9}, {}, kStall, kStall, kStall},
        {"BOS", {0x80, 6, 0x0F00, 0, 5}, {}, kStall, kStall, kStall},
        {"report descriptor of the device", {0x80, 6, 0x2200, 0, 28}, {}, kStall, kStall, kStall},
        {"GET_DESCRIPTOR host-to-device",
         {0x00, 6, 0x0100, 0, 18},
         Bytes(18, 0),
         kStall,
         kStall,
         kStall},
        {"GET_CONFIGURATION", {0x80, 8, 0, 0, 1}, {}, data({0}), data({0}), data({1})},
        {"GET_STATUS device", {0x80, 0, 0, 0, 2}, {}, data({1, 0}), data({1, 0}), data({1, 0})},
        {"GET_STATUS device, 1 byte", {0x80, 0, 0, 0, 1}, {}, data({1}), data({1}), data({1})},
        {"GET_STATUS endpoint 0", {0x82, 0, 0, 0, 2}, {}, data({0, 0}), data({0, 0}), data({0, 0})},
        {"GET_STATUS endpoint 0x81, 1 byte", {0x82, 0, 0, 0x81, 1}, {}, kStall, kStall, data({0})},
        {"GET_STATUS endpoint 0x02", {0x82, 0, 0, 0x02, 2}, {}, kStall, kStall, kStall},
        {"GET_STATUS interface 0", {0x81, 0, 0, 0, 2}, {}, kStall, kStall, data({0, 0})},
        {"SYNCH_FRAME", {0x82, 12, 0, 0x81, 2}, {}, kStall, kStall, kStall},
        {"SET_FEATURE test mode", {0x00, 3, 2, 0x0400, 0}, {}, kStall, kStall, kStall},
        {"SET_FEATURE unknown", {0x00, 3, 5, 0, 0}, {}, kStall, kStall, kStall},
        {"SET_DESCRIPTOR", {0x00, 7, 0x0100, 0, 18}, Bytes(18, 0), kStall, kStall, kStall},
        {"SET_ADDRESS 128", {0x00, 5, 0x80, 0, 0}, {}, kStall, kStall, kStall},
        {"SET_ADDRESS with a data stage", {0x00, 5, 9, 0, 2}, {1, 2}, kStall, kStall, kStall},
        {"SET_CONFIGURATION with a data stage", {0x00, 9, 1, 0, 2}, {1, 0}, kStall, kStall, kStall},
        {"SET_FEATURE with a data stage", {0x00, 3, 1, 0, 1}, {0}, kStall, kStall, kStall},
        {"SET_CONFIGURATION 2", {0x00, 9, 2, 0, 0}, {}, kStall, kStall, kStall},
        {"vendor request to the device", {0xC0, 1, 0, 0, 4}, {}, kStall, kStall, kStall},
        {"vendor write to the device", {0x40, 1, 0, 0, 0}, {}, kStall, kStall, kStall},
        {"recipient other", {0x83, 0, 0, 0, 2}, {}, kStall, kStall, kStall},
        {"class request to the device", {0x20, 1, 0, 0, 0}, {}, kStall, kStall, kStall},
        {"reserved type", {0x60, 0, 0, 0, 0}, {}, kStall, kStall, kStall},
        {"reserved recipient", {0x85, 0, 0, 0, 2}, {}, kStall, kStall, kStall},
        {"all ones", {0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF}, {}, kStall, kStall, kStall},
        {"HID descriptor",
         {0x81, 6, 0x2100, 0, 9},
         {},
         kStall,
         kStall,
         data(Bytes(kConfiguration.begin() + 18, kConfiguration.begin() + 27))},
        {"report descriptor", {0x81, 6, 0x2200, 0, 255}, {}, kStall, kStall, data(kReport)},
    };
    badge().runFor(ms(3000));
    std::vector<zsim::UsbRequest> table;
    for (const auto& r : rows) table.push_back({r.what, r.setup, r.out});
    auto runTable = [&](std::optional<uint8_t> address, const char* state, auto pick) {
        SCOPED_TRACE(state);
        std::optional<UsbEnumerator::TableOutcome> outcome;
        host().runTable(
            table, true, [&](const UsbEnumerator::TableOutcome& o) { outcome = o; }, address);
        runUntil([&] { return outcome.has_value(); }, ms(20000));
        ASSERT_TRUE(outcome.has_value());
        for (size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(rows[i].what);
            const Expect& x = pick(rows[i]);
            const auto& r = outcome->results[i];
            EXPECT_EQ(r.status, x.status) << zsim::describeOutcome(rows[i].setup, r);
            EXPECT_EQ(r.data, x.data);
            if (r.status == zsim::kUsbEpipe) {
                ASSERT_TRUE(outcome->afterStall[i].has_value());
                EXPECT_EQ(outcome->afterStall[i]->data, kDeviceDescriptor);
            }
        }
    };
    // Default: reset only, address 0.
    badge().plugUsb(true);
    runUntil([&] { return false; }, ms(100));  // the host's connect debounce
    busReset();
    runTable(uint8_t(0), "default",
             [](const RequestRow& r) -> const Expect& { return r.inDefault; });
    UsbEnumerationPolicy addressOnly;
    addressOnly.configuration = 0;
    ASSERT_TRUE(enumerate(addressOnly).ok);
    runTable({}, "addressed", [](const RequestRow& r) -> const Expect& { return r.inAddressed; });
    ASSERT_TRUE(enumerate().ok);
    runTable({}, "configured", [](const RequestRow& r) -> const Expect& { return r.inConfigured; });
}

// A SET_ADDRESS whose status stage never came is forgotten at a bus reset and at the next
// SETUP: the device stays at address 0 through the next transfers, a read and a request with a
// zero-length status among them.
TEST_P(UsbEnumerationTest, AddressWithoutItsStatusStageIsNeverApplied) {
    badge().runFor(ms(3000));
    badge().plugUsb(true);
    runUntil([&] { return false; }, ms(100));
    for (const bool withReset : {true, false}) {
        SCOPED_TRACE(withReset ? "bus reset" : "new SETUP");
        busReset();
        bool sent = false;
        const auto b = UsbSetup{0x00, 5, 9, 0, 0}.bytes();
        badge().usbHost().transaction({zsim::UsbToken::Setup, 0, 0, false, {b.begin(), b.end()}},
                                      [&](const UsbLogEntry&) { sent = true; });
        runUntil([&] { return sent; }, ms(10));
        if (withReset) busReset();
        const UsbSetup getDevice{0x80, 6, 0x0100, 0, 18};
        const UsbSetup clearRemoteWakeup{0x00, 1, 1, 0, 0};
        for (const UsbSetup& s : {getDevice, clearRemoteWakeup, getDevice}) {
            const auto r = request(s, {}, uint8_t(0));
            EXPECT_EQ(r.status, zsim::kUsbOk) << zsim::describeOutcome(s, r);
        }
        EXPECT_EQ(badge().read8(kUsbBase + zsim::UsbController::DADD), 0x80);
    }
}

// A host that gives up a transfer and sends its next SETUP at once, while the badge is still
// making its answer: that answer must not go out to the next transfer's IN, where a status
// packet would be taken as an empty data stage (and complete the given-up SET_ADDRESS) and a
// descriptor as the next request's data.
TEST_P(UsbEnumerationTest, AnswerToATransferGivenUpAtOnceNeverGoesOut) {
    badge().runFor(ms(3000));
    badge().plugUsb(true);
    runUntil([&] { return false; }, ms(100));
    busReset();
    const UsbSetup getDevice{0x80, 6, 0x0100, 0, 18};
    const UsbSetup givenUp[] = {{0x00, 5, 9, 0, 0}, {0x80, 6, 0x0200, 0, 255}};
    for (const UsbSetup& first : givenUp)
        for (const SimTime gap : {SimTime(0), zsim::us(5), zsim::us(11)}) {
            SCOPED_TRACE(testing::Message() << "given up: request " << int(first.bRequest)
                                            << ", next SETUP after "
                                            << long(zsim::toSeconds(gap) * 1e6 + 0.5) << " us");
            badge().runFor(ms(1));
            bool sent = false;
            const auto b = first.bytes();
            badge().usbHost().transaction(
                {zsim::UsbToken::Setup, 0, 0, false, {b.begin(), b.end()}},
                [&](const UsbLogEntry&) { sent = true; });
            badge().machine().runUntilCondition([&] { return sent; }, ms(10));
            badge().runFor(gap);
            const auto r = request(getDevice, {}, uint8_t(0));
            EXPECT_EQ(r.data, kDeviceDescriptor)
                << zsim::describeOutcome(getDevice, r) << "\n" << badge().usbHost().logText();
            EXPECT_EQ(badge().read8(kUsbBase + zsim::UsbController::DADD), 0x80);
            if (HasFailure()) return;
            badge().usbHost().clearLog();
        }
}

// SET_CONFIGURATION 1, 0, 1: the interface and its OUT endpoint come, go and come back.
TEST_P(UsbEnumerationTest, ConfigurationOneZeroOne) {
    badge().runFor(ms(3000));
    ASSERT_TRUE(plugAndEnumerate().ok);
    auto outReport = [&] {
        std::optional<UsbTransferResult> r;
        badge().usbHost().interruptOut(host().address(), 0x01, Bytes(64, 0),
                                       [&r](const UsbTransferResult& x) { r = x; });
        runUntil([&] { return r.has_value(); }, ms(6000));
        return r ? r->status : -1;
    };
    badge().runFor(ms(5));  // the main loop arms a receive
    EXPECT_EQ(outReport(), zsim::kUsbOk);
    EXPECT_EQ(request({0x00, 9, 0, 0, 0}).status, zsim::kUsbOk);
    EXPECT_EQ(request({0x80, 8, 0, 0, 1}).data, Bytes{0});
    EXPECT_EQ(request({0x81, 10, 0, 0, 1}).status, zsim::kUsbEpipe);  // GET_INTERFACE
    EXPECT_EQ(outReport(), zsim::kUsbEproto);  // endpoint disabled: no handshake
    EXPECT_EQ(request({0x00, 9, 1, 0, 0}).status, zsim::kUsbOk);
    badge().usbHost().resetToggle(host().address(), 0x01);
    EXPECT_EQ(request({0x80, 8, 0, 0, 1}).data, Bytes{1});
    EXPECT_EQ(request({0x81, 10, 0, 0, 1}).data, Bytes{0});
    badge().runFor(ms(5));
    EXPECT_EQ(outReport(), zsim::kUsbOk);
}

// Twenty enumerations one after another, each from a port reset, each complete at its first
// attempt with the same answers.
TEST_P(UsbEnumerationTest, TwentyEnumerationsInARow) {
    badge().runFor(ms(3000));
    ASSERT_TRUE(plugAndEnumerate().ok);
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE("enumeration " + std::to_string(n + 2));
        const UsbEnumeration e = enumerate();
        ASSERT_TRUE(e.ok) << e.summary();
        EXPECT_EQ(e.attempts.size(), 1u);
        EXPECT_TRUE(e.configured);
        EXPECT_TRUE(e.notes.empty()) << e.summary();
        EXPECT_EQ(e.info.deviceBytes, kDeviceDescriptor);
        EXPECT_EQ(e.info.configurationBytes, kConfiguration);
        EXPECT_EQ(e.info.configuration.interfaces.at(0).reportDescriptor, kReport);
        EXPECT_EQ(badge().read8(kUsbBase + zsim::UsbController::DADD), 0x80 | e.info.address);
    }
}

TAG7_BOTH_IMAGES(UsbEnumerationTest);

}  // namespace
}  // namespace tag7test

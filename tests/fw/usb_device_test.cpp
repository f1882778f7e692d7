// The USB device layer of the services build, driven through its test harness: a recording
// controller driver below it, a recording client and function driver above. The test plays the
// host: it resets the bus, sends setup packets, acknowledges the device's IN packets and sends
// the status packets, and reads what the device answered (data, a zero-length status, a stall).
#include <array>
#include <cstring>

#include "fw_support.hpp"

namespace tag7test {
namespace {

// Numbers of the values the harness records (usbTestValue).
enum Value : uint32_t {
    kOpenCount,
    kOpenFailures,
    kSpeed,
    kFrameNumber,
    kAttachCount,
    kDetachCount,
    kAddressSetCount,
    kAddress,
    kEndpointEnableCount,
    kLastEndpointEnable,
    kEndpointDisableCount,
    kLastEndpointDisable,
    kStallCount,
    kLastStall,
    kStallClearCount,
    kLastStallClear,
    kCancelAllCount,
    kHalted,
    kClientEventCount,
    kClientAnswersSetup,
    kFunctionInitCount,
    kFunctionDeinitCount,
    kFunctionControlEventCount,
    kFunctionGlobalInitCount,
    kFunctionTasksCount,
    kFunctionInitData,
    kFunctionInitHandle,
    kFunctionInitIndex,
    kRegisteredHandler,
    kRegisteredReference,
};

// Client events (USB_DEVICE_EVENT) and driver events (DRV_USB_EVENT).
constexpr uint32_t kEventReset = 2, kEventSof = 7, kEventPowerDetected = 8, kEventPowerRemoved = 9,
                   kEventConfigured = 10, kEventDeconfigured = 11;
constexpr uint32_t kDriverReset = 2, kDriverResume = 3, kDriverIdle = 4, kDriverSof = 7,
                   kDriverSessionValid = 8, kDriverSessionInvalid = 9;

enum class Answer : uint32_t { None = 0, Stall = 1, Status = 2, Data = 3, NoReceiveArmed = 4 };

std::ostream& operator<<(std::ostream& os, Answer a) {
    static const char* const names[] = {"no answer", "STALL", "zero-length status", "data",
                                        "no receive armed"};
    return os << names[static_cast<uint32_t>(a)];
}

struct Reply {
    Answer answer;
    std::vector<uint8_t> data;
};

using SetupPacket = std::array<uint8_t, 8>;

// The host's side of the harness on one booted services image.
class UsbHost {
public:
    void attach(Badge& badge) { badge_ = &badge; }

    uint32_t call(const std::string& fn, const std::vector<uint32_t>& args = {}) {
        auto r = badge_->call(fn, args, ms(1000));
        EXPECT_TRUE(r.has_value()) << fn << " did not return: " << badge_->describeProblems();
        return r.value_or(0xDEADBEEF);
    }
    uint32_t addressOf(const std::string& symbol) const { return badge_->image().address(symbol); }
    std::vector<uint8_t> readBytes(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_TRUE(badge_->machine().readMemory(addr, out.data(), n));
        return out;
    }

    // Starts the layer with the harness's client open, then the host's first bus reset.
    uint32_t start() {
        const uint32_t handle = call("usbTestStart", {2});
        EXPECT_NE(handle, 0xFFFFFFFFu);
        busReset();
        return handle;
    }
    uint32_t value(Value v) { return call("usbTestValue", {v}); }
    void set(Value v, uint32_t x) { call("usbTestSetValue", {v, x}); }
    void driverEvent(uint32_t e) { call("usbTestDriverEvent", {e}); }
    void busReset() { driverEvent(kDriverReset); }
    std::vector<uint32_t> clientEvents() {
        std::vector<uint32_t> out;
        const uint32_t n = value(kClientEventCount);
        for (uint32_t i = 0; i < n && i < 16; ++i) out.push_back(call("usbTestClientEvent", {i}));
        return out;
    }

    // The setup packet only: what the device armed in answer.
    Reply setup(const SetupPacket& s) {
        const uint32_t packet = scratchBuffer(*badge_, s.data(), 8);
        Reply r{static_cast<Answer>(call("usbTestSetup", {packet})), {}};
        if (r.answer == Answer::Data) {
            r.data =
                readBytes(call("usbTestQueuedData", {0x80}), call("usbTestQueuedSize", {0x80}));
        }
        return r;
    }
    // A whole control transfer as a host runs it: setup; for a read, the data stage and the
    // host's zero-length status packet; for a request without data, the device's status packet.
    Reply request(const SetupPacket& s) {
        Reply r = setup(s);
        if (r.answer == Answer::Data) {
            call("usbTestInAcknowledged");
            call("usbTestOut", {0});
        } else if (r.answer == Answer::Status) {
            call("usbTestInAcknowledged");
        }
        return r;
    }
    void expectData(const SetupPacket& s, const std::vector<uint8_t>& bytes) {
        const Reply r = request(s);
        EXPECT_EQ(r.answer, Answer::Data);
        EXPECT_EQ(r.data, bytes);
    }
    void expectStatus(const SetupPacket& s) { EXPECT_EQ(request(s).answer, Answer::Status); }
    void expectStall(const SetupPacket& s) { EXPECT_EQ(request(s).answer, Answer::Stall); }

    void address(uint8_t a) { expectStatus({0x00, 0x05, a, 0x00, 0x00, 0x00, 0x00, 0x00}); }
    void configure(uint8_t v) { expectStatus({0x00, 0x09, v, 0x00, 0x00, 0x00, 0x00, 0x00}); }
    std::vector<uint8_t> deviceDescriptor() { return readBytes(addressOf("deviceDescriptor"), 18); }

private:
    Badge* badge_ = nullptr;
};

// A host and a device layer that has seen its first bus reset (the default state).
class UsbDevice : public BadgeTest {
protected:
    void SetUp() override {
        BadgeTest::SetUp();
        boot();
        usb.attach(badge());
        handle_ = usb.start();
    }
    UsbHost usb;
    uint32_t handle_ = 0;
};

// ---- Standard requests in each device state ---------------------------------------------------

enum class State { Default, Addressed, Configured };

struct RequestCase {
    const char* name;
    State state;
    SetupPacket setup;
    Answer answer;
    std::vector<uint8_t> data;  // for Answer::Data; empty: not compared
};

std::vector<uint8_t> kConfiguration{
    0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32, 0x09, 0x04, 0x00, 0x00, 0x02,
    0x03, 0x00, 0x00, 0x00, 0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x1C, 0x00, 0x07,
    0x05, 0x81, 0x03, 0x40, 0x00, 0x01, 0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01};

std::vector<uint8_t> first(const std::vector<uint8_t>& v, size_t n) {
    return {v.begin(), v.begin() + n};
}

// Every case runs on a freshly booted badge brought into its state; after a stall the device
// still answers GET_DESCRIPTOR(DEVICE).
class StandardRequests : public ::testing::TestWithParam<RequestCase> {
protected:
    void SetUp() override {
        badge_ = std::make_unique<Badge>(imagePath("services"));
        ASSERT_EQ(badge_->runUntilSymbol("SYS_Tasks", ms(6000)), StopReason::Symbol)
            << badge_->describeProblems();
        usb.attach(*badge_);
        usb.start();
    }
    void TearDown() override {
        EXPECT_TRUE(badge_->problems().empty()) << badge_->describeProblems();
    }
    std::unique_ptr<Badge> badge_;
    UsbHost usb;
};

TEST_P(StandardRequests, AnswerAsTheBadgeDocumentsIt) {
    const RequestCase& c = GetParam();
    if (c.state != State::Default) usb.address(7);
    if (c.state == State::Configured) usb.configure(1);
    const Reply r = usb.request(c.setup);
    EXPECT_EQ(r.answer, c.answer);
    if (c.answer == Answer::Data && !c.data.empty()) {
        EXPECT_EQ(r.data, c.data);
    }
    if (r.answer == Answer::Stall) {
        const Reply d = usb.request({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00});
        EXPECT_EQ(d.answer, Answer::Data);
        EXPECT_EQ(d.data, usb.deviceDescriptor());
    }
}

const std::vector<uint8_t> kLanguages{0x04, 0x03, 0x09, 0x04};

std::vector<RequestCase> standardCases() {
    std::vector<RequestCase> cases;
    for (State s : {State::Default, State::Addressed, State::Configured}) {
        const bool configured = s == State::Configured;
        auto add = [&](const char* name, SetupPacket setup, Answer a, std::vector<uint8_t> d = {}) {
            cases.push_back({name, s, setup, a, std::move(d)});
        };
        // Descriptors: cut to wLength, never more than the descriptor.
        add("DeviceDescriptorShort", {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00},
            Answer::Data);
        add("ConfigurationHeader", {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00}, Answer::Data,
            first(kConfiguration, 9));
        add("ConfigurationWhole", {0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}, Answer::Data,
            kConfiguration);
        add("ConfigurationIndex1", {0x80, 0x06, 0x01, 0x02, 0x00, 0x00, 0xFF, 0x00}, Answer::Stall);
        add("ConfigurationIndex255", {0x80, 0x06, 0xFF, 0x02, 0x00, 0x00, 0xFF, 0x00},
            Answer::Stall);
        add("LanguagesAnyWIndex", {0x80, 0x06, 0x00, 0x03, 0x34, 0x12, 0xFF, 0x00}, Answer::Data,
            kLanguages);
        add("ManufacturerTwoBytes", {0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0x02, 0x00}, Answer::Data,
            {0x34, 0x03});
        add("StringOtherLanguage", {0x80, 0x06, 0x01, 0x03, 0x07, 0x04, 0xFF, 0x00}, Answer::Stall);
        add("StringIndex3", {0x80, 0x06, 0x03, 0x03, 0x09, 0x04, 0xFF, 0x00}, Answer::Stall);
        add("StringIndex255", {0x80, 0x06, 0xFF, 0x03, 0x09, 0x04, 0xFF, 0x00}, Answer::Stall);
        add("DeviceQualifier", {0x80, 0x06, 0x00, 0x06, 0x00, 0x00, 0x0A, 0x00}, Answer::Stall);
        add("OtherSpeedConfiguration", {0x80, 0x06, 0x00, 0x07, 0x00, 0x00, 0x09, 0x00},
            Answer::Stall);
        add("BosDescriptor", {0x80, 0x06, 0x00, 0x0F, 0x00, 0x00, 0x05, 0x00}, Answer::Stall);
        add("ReportDescriptorOfTheDevice", {0x80, 0x06, 0x00, 0x22, 0x00, 0x00, 0x1C, 0x00},
            Answer::Stall);
        add("GetDescriptorHostToDevice", {0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00},
            Answer::Stall);
        // Configuration and status.
        add("GetConfiguration", {0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, Answer::Data,
            {uint8_t(configured ? 1 : 0)});
        // Self-powered, as the configuration descriptor announces; remote wakeup off.
        add("GetStatusDevice", {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, Answer::Data,
            {0x01, 0x00});
        add("GetStatusDeviceOneByte", {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
            Answer::Data, {0x01});
        add("GetStatusEndpoint0", {0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, Answer::Data,
            {0x00, 0x00});
        add("GetStatusEndpoint0OneByte", {0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
            Answer::Data, {0x00});
        add("GetStatusEndpoint0x80", {0x82, 0x00, 0x00, 0x00, 0x80, 0x00, 0x02, 0x00},
            Answer::Stall);
        add("GetStatusEndpoint0x81", {0x82, 0x00, 0x00, 0x00, 0x81, 0x00, 0x02, 0x00},
            configured ? Answer::Data : Answer::Stall, {0x00, 0x00});
        add("GetStatusEndpoint0x81OneByte", {0x82, 0x00, 0x00, 0x00, 0x81, 0x00, 0x01, 0x00},
            configured ? Answer::Data : Answer::Stall, {0x00});
        add("GetStatusEndpoint0x02", {0x82, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00},
            Answer::Stall);
        add("GetStatusInterface0", {0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
            configured ? Answer::Status : Answer::Stall);  // the function driver's to answer
        add("SynchFrame", {0x82, 0x0C, 0x00, 0x00, 0x81, 0x00, 0x02, 0x00}, Answer::Stall);
        // Features.
        add("TestModeAtFullSpeed", {0x00, 0x03, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00}, Answer::Stall);
        add("UnknownDeviceFeature", {0x00, 0x03, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00},
            Answer::Stall);
        add("ClearEndpointHaltOnDevice", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
            Answer::Stall);
        add("RemoteWakeupOn", {0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, Answer::Status);
        add("EndpointFeature1", {0x02, 0x01, 0x01, 0x00, 0x81, 0x00, 0x00, 0x00}, Answer::Stall);
        add("SetDescriptor", {0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, Answer::Stall);
        // Requests without a data stage that carry one are malformed: Request Error.
        add("SetAddressWithData", {0x00, 0x05, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00}, Answer::Stall);
        add("SetConfigurationWithData", {0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00},
            Answer::Stall);
        add("SetFeatureWithData", {0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}, Answer::Stall);
        add("ClearEndpointHaltWithData", {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
            Answer::Stall);
        add("SetAddress128", {0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, Answer::Stall);
        add("SetAddressHighByte", {0x00, 0x05, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00}, Answer::Stall);
        add("SetConfiguration2", {0x00, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, Answer::Stall);
        // Requests for nobody: vendor and "other" go to the client, which does not answer them.
        add("VendorToDevice", {0xC0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}, Answer::Stall);
        add("VendorWriteToDevice", {0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Answer::Stall);
        add("OtherRecipient", {0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, Answer::Stall);
        add("ClassToDevice", {0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Answer::Stall);
        add("ReservedType", {0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Answer::Stall);
        add("ReservedRecipient", {0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}, Answer::Stall);
        add("AllOnes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Answer::Stall);
        add("VendorToEndpoint0", {0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
            configured ? Answer::Status : Answer::Stall);  // the function of interface 0
    }
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<RequestCase>& info) {
    static const char* const states[] = {"Default", "Addressed", "Configured"};
    return std::string(states[static_cast<int>(info.param.state)]) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EachState, StandardRequests, ::testing::ValuesIn(standardCases()),
                         caseName);

// ---- The device descriptor, strings and the closing zero-length packet -------------------------

using UsbDeviceLayer = UsbDevice;

TEST_P(UsbDeviceLayer, DescriptorReadsEndWithoutAZeroLengthPacket) {
    // 18 bytes for a request of 64: the whole descriptor (no packet of 64 bytes, so nothing
    // closes it); exactly the requested 8: more may follow.
    usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00}, usb.deviceDescriptor());
    const uint32_t dataComplete = 1, dataPending = 2;
    ASSERT_EQ(usb.setup({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00}).answer, Answer::Data);
    EXPECT_EQ(call("usbTestQueuedFlags", {0x80}), dataComplete);
    ASSERT_EQ(usb.setup({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00}).answer, Answer::Data);
    EXPECT_EQ(call("usbTestQueuedFlags", {0x80}), dataPending);
    // wLength 0: no data stage at all.
    EXPECT_EQ(usb.setup({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}).answer, Answer::Status);
    // Strings 1 and 2 in English (United States).
    const Reply manufacturer = usb.request({0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0xFF, 0x00});
    EXPECT_EQ(manufacturer.data, readBytes(addressOf("sd001"), 52));
    const Reply product = usb.request({0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00});
    ASSERT_EQ(product.answer, Answer::Data);
    EXPECT_EQ(product.data, readBytes(addressOf("sd002"), read8(addressOf("sd002"))));
}

TEST_P(UsbDeviceLayer, AbandonedReadIsEndedByTheNextSetup) {
    // The host gives up a data stage before acknowledging it; the next request is served.
    ASSERT_EQ(usb.setup({0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0xFF, 0x00}).answer, Answer::Data);
    usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, usb.deviceDescriptor());
}

// ---- Address -----------------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, AddressTakesEffectWhenItsStatusPacketIsAcknowledged) {
    ASSERT_EQ(usb.setup({0x00, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00}).answer, Answer::Status);
    EXPECT_EQ(usb.value(kAddressSetCount), 0u) << "the status packet leaves at address 0";
    call("usbTestInAcknowledged");
    EXPECT_EQ(usb.value(kAddressSetCount), 1u);
    EXPECT_EQ(usb.value(kAddress), 7u);
    // 127 is the highest address.
    usb.address(127);
    EXPECT_EQ(usb.value(kAddress), 127u);
    // Endpoint requests other than endpoint 0 still stall: addressed, not configured.
    usb.expectStall({0x82, 0x00, 0x00, 0x00, 0x81, 0x00, 0x02, 0x00});
}

TEST_P(UsbDeviceLayer, AddressGivenUpByTheHostIsNeverApplied) {
    // A bus reset before the status packet went out: the later transfers at address 0 must not
    // move the device to address 7.
    ASSERT_EQ(usb.setup({0x00, 0x05, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00}).answer, Answer::Status);
    usb.busReset();
    usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00}, usb.deviceDescriptor());
    usb.expectStatus({0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(usb.value(kAddressSetCount), 0u);

    // A new setup packet instead of the host's IN for the status: given up as well.
    ASSERT_EQ(usb.setup({0x00, 0x05, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}).answer, Answer::Status);
    usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, usb.deviceDescriptor());
    usb.expectStatus({0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(usb.value(kAddressSetCount), 0u);

    // The next SET_ADDRESS completes normally.
    usb.address(5);
    EXPECT_EQ(usb.value(kAddressSetCount), 1u);
    EXPECT_EQ(usb.value(kAddress), 5u);
}

// ---- Remote wakeup ------------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, RemoteWakeupFlagIsReportedAndClearedByABusReset) {
    const SetupPacket getStatus{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    usb.expectStatus({0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    usb.expectData(getStatus, {0x03, 0x00});
    usb.expectStatus({0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    usb.expectData(getStatus, {0x01, 0x00});
    usb.expectStatus({0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    usb.busReset();
    usb.expectData(getStatus, {0x01, 0x00});
}

// ---- Endpoint halt ------------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, EndpointHaltIsSetReportedAndCleared) {
    usb.address(7);
    usb.configure(1);
    usb.expectStatus({0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(usb.value(kLastStall), 0x01u);
    usb.expectData({0x82, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}, {0x01, 0x00});
    usb.expectData({0x82, 0x00, 0x00, 0x00, 0x81, 0x00, 0x02, 0x00}, {0x00, 0x00});
    usb.expectStatus({0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(usb.value(kLastStallClear), 0x01u);
    usb.expectData({0x82, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}, {0x00, 0x00});
}

// ---- Configuration ----------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, ConfigurationIsWalkedAsTheFunctionDriverSeesIt) {
    usb.address(7);
    EXPECT_EQ(usb.value(kFunctionGlobalInitCount), 1u) << "once, at initialisation";
    // The client hears CONFIGURED before the status stage.
    ASSERT_EQ(usb.setup({0x00, 0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}).answer, Answer::Status);
    EXPECT_EQ(usb.clientEvents().back(), kEventConfigured | (1u << 8));
    call("usbTestInAcknowledged");
    // Interface, HID, IN and OUT endpoint descriptors, each with interface 0, setting 0 and its
    // offset in the configuration set; the configuration descriptor goes to nobody.
    ASSERT_EQ(usb.value(kFunctionInitCount), 4u);
    const std::vector<uint32_t> expected{0x04u << 16 | 9u << 24, 0x21u << 16 | 18u << 24,
                                         0x05u << 16 | 27u << 24, 0x05u << 16 | 34u << 24};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(call("usbTestFunctionInitCall", {i}), expected[i]);
    EXPECT_EQ(usb.value(kFunctionInitData), addressOf("hidInit0"));
    EXPECT_EQ(usb.value(kFunctionInitHandle), handle_);
    EXPECT_EQ(usb.value(kFunctionInitIndex), 0u);
    // The function's task runs while configured.
    call("USB_DEVICE_Tasks", {0});
    EXPECT_EQ(usb.value(kFunctionTasksCount), 1u);

    // The same value again changes nothing.
    usb.configure(1);
    EXPECT_EQ(usb.value(kFunctionInitCount), 4u);
    EXPECT_EQ(usb.value(kFunctionDeinitCount), 0u);

    // 0: the function goes, the client hears DECONFIGURED, interface requests stall.
    usb.configure(0);
    EXPECT_EQ(usb.value(kFunctionDeinitCount), 1u);
    EXPECT_EQ(usb.clientEvents().back(), kEventDeconfigured);
    usb.expectData({0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x00});
    usb.expectStall({0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
    call("USB_DEVICE_Tasks", {0});
    EXPECT_EQ(usb.value(kFunctionTasksCount), 1u);
    usb.configure(0);  // not configured: only answered
    EXPECT_EQ(usb.value(kFunctionDeinitCount), 1u);

    // 1 again: walked again.
    usb.configure(1);
    EXPECT_EQ(usb.value(kFunctionInitCount), 8u);
    // An unknown value stalls and leaves the configuration.
    usb.expectStall({0x00, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
    usb.expectData({0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x01});

    // A bus reset takes the function away and returns to the default state.
    usb.busReset();
    EXPECT_EQ(usb.value(kFunctionDeinitCount), 2u);
    EXPECT_EQ(usb.clientEvents().back(), kEventReset);
    usb.expectData({0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, {0x00});
}

TEST_P(UsbDeviceLayer, InterfaceRequestsGoToTheOwningFunction) {
    usb.address(7);
    usb.configure(1);
    usb.expectStatus({0x21, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // a class request
    ASSERT_EQ(usb.value(kFunctionControlEventCount), 1u);
    EXPECT_EQ(call("usbTestFunctionControlEvent", {0}), 14u);           // setup request
    usb.expectStall({0x21, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});  // interface 1: nobody
    EXPECT_EQ(usb.value(kFunctionControlEventCount), 1u);
}

// ---- Re-enumeration -----------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, TwentyEnumerationsInARowEachComplete) {
    // As a common desktop host enumerates: the device descriptor at address 0 with a 64-byte
    // request, a second reset, the address, the descriptors, the strings, the configuration;
    // then it resets the configured device and starts again.
    for (uint32_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE("enumeration " + std::to_string(round));
        usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00}, usb.deviceDescriptor());
        usb.busReset();
        usb.address(uint8_t(round));
        EXPECT_EQ(usb.value(kAddress), round);
        usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, usb.deviceDescriptor());
        usb.expectData({0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00}, first(kConfiguration, 9));
        usb.expectData({0x80, 0x06, 0x00, 0x02, 0x00, 0x00, 0x29, 0x00}, kConfiguration);
        usb.expectData({0x80, 0x06, 0x00, 0x03, 0x00, 0x00, 0xFF, 0x00}, kLanguages);
        EXPECT_EQ(usb.request({0x80, 0x06, 0x02, 0x03, 0x09, 0x04, 0xFF, 0x00}).answer,
                  Answer::Data);
        EXPECT_EQ(usb.request({0x80, 0x06, 0x01, 0x03, 0x09, 0x04, 0xFF, 0x00}).data.size(), 52u);
        usb.configure(1);
        EXPECT_EQ(usb.value(kFunctionInitCount), 4 * round);
        usb.busReset();
        EXPECT_EQ(usb.value(kFunctionDeinitCount), round);
    }
    EXPECT_EQ(usb.value(kAddressSetCount), 20u);
}

// ---- Bus events ---------------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, BusResetRestartsEndpointZero) {
    // The fixture's first reset: nothing to de-initialise, both endpoint-0 queues cancelled,
    // every endpoint disabled, endpoint 0 enabled as a 64-byte control endpoint, the receive
    // request armed on the layer's 64-byte buffer, and RESET with no data for the client.
    EXPECT_EQ(usb.value(kFunctionDeinitCount), 0u);
    EXPECT_EQ(usb.value(kCancelAllCount), 2u);
    EXPECT_EQ(usb.value(kLastEndpointDisable), 0x10u);
    EXPECT_EQ(usb.value(kLastEndpointEnable), 0x80u | 0u << 8 | 64u << 16);
    EXPECT_EQ(call("usbTestQueuedSize", {0x00}), 64u);
    EXPECT_NE(call("usbTestQueuedData", {0x00}), 0u);
    EXPECT_EQ(usb.clientEvents(), (std::vector<uint32_t>{kEventReset}));
    // A second reset with the request still armed cancels it and arms it again.
    usb.busReset();
    EXPECT_EQ(call("usbTestQueuedSize", {0x00}), 64u);
    usb.expectData({0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}, usb.deviceDescriptor());
}

TEST_P(UsbDeviceLayer, ClientHearsSupplyAndFrames) {
    usb.set(kFrameNumber, 0x5A5);
    usb.driverEvent(kDriverSof);
    usb.driverEvent(kDriverIdle);
    usb.driverEvent(kDriverResume);
    usb.driverEvent(kDriverSessionInvalid);
    usb.driverEvent(kDriverSessionValid);
    EXPECT_EQ(usb.clientEvents(), (std::vector<uint32_t>{kEventReset, kEventSof | 0x5A5u << 8, 4, 3,
                                                         kEventPowerRemoved, kEventPowerDetected}));
    call("USB_DEVICE_Attach", {handle_});
    call("USB_DEVICE_Detach", {handle_});
    EXPECT_EQ(usb.value(kAttachCount), 1u);
    EXPECT_EQ(usb.value(kDetachCount), 1u);
}

TEST_P(UsbDeviceLayer, VendorRequestAnsweredByTheClientIsNotStalled) {
    usb.set(kClientAnswersSetup, 1);
    usb.expectStatus({0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(usb.value(kStallCount), 0u);
    EXPECT_EQ(usb.clientEvents().back() & 0xFF, 14u);
}

// ---- Handles ---------------------------------------------------------------------------------

TEST_P(UsbDeviceLayer, InvalidHandlesAreRefusedWithoutTouchingTheDriver) {
    const uint32_t before = usb.value(kEndpointEnableCount);
    for (uint32_t bad : {0xFFFFFFFFu, 0u, handle_ + 4}) {
        EXPECT_EQ(call("USB_DEVICE_ControlSend", {bad, 0, 0}) & 0xFF, 0x8Bu);  // -117
        EXPECT_EQ(call("USB_DEVICE_ControlStatus", {bad, 0}) & 0xFF, 0x8Bu);
        EXPECT_EQ(call("USB_DEVICE_EndpointEnable", {bad, 0, 0x81, 3, 64}) & 0xFF, 0x84u);  // -124
        EXPECT_EQ(call("USB_DEVICE_IRPSubmit", {bad, 0x01, 0}) & 0xFF, 0x83u);              // -125
    }
    EXPECT_EQ(usb.value(kEndpointEnableCount), before);
    // A second client is refused.
    EXPECT_EQ(call("USB_DEVICE_Open", {0, 3}), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Images, UsbDeviceLayer, ::testing::Values("services"));

// Opening before the driver is open, a driver that fails to open, and a second client.
class UsbDeviceOpening : public BadgeTest {};

TEST_P(UsbDeviceOpening, OpensOnceTheDriverIsOpen) {
    boot();
    call("usbTestStart", {0});
    call("usbTestSetValue", {kOpenFailures, 2});
    EXPECT_EQ(call("USB_DEVICE_Initialize", {1, addressOf("usbTestInitData")}), 0xFFFFFFFFu);
    EXPECT_EQ(call("USB_DEVICE_Initialize", {0, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(call("USB_DEVICE_Initialize", {0, addressOf("usbTestInitData")}), 0u);
    EXPECT_EQ(call("USB_DEVICE_Open", {0, 3}), 0xFFFFFFFFu) << "before the driver is open";
    call("USB_DEVICE_Tasks", {0});
    call("USB_DEVICE_Tasks", {0});
    EXPECT_EQ(call("USB_DEVICE_Open", {0, 3}), 0xFFFFFFFFu) << "the driver refused twice";
    call("USB_DEVICE_Tasks", {0});
    EXPECT_EQ(call("usbTestValue", {kOpenCount}), 3u);
    const uint32_t handle = call("USB_DEVICE_Open", {0, 0});
    EXPECT_EQ(handle, addressOf("_ZL17usbDeviceInstance"));
    EXPECT_EQ(call("USB_DEVICE_Open", {0, 3}), 0xFFFFFFFFu);
    // The layer registers its own handler with the driver when the client registers.
    call("usbTestClientRegister", {handle});
    EXPECT_EQ(call("usbTestValue", {kRegisteredHandler}) & ~1u,
              addressOf("_USB_DEVICE_EventHandler"));
    EXPECT_EQ(call("usbTestValue", {kRegisteredReference}), handle);
}

INSTANTIATE_TEST_SUITE_P(Images, UsbDeviceOpening, ::testing::Values("services"));

}  // namespace
}  // namespace tag7test

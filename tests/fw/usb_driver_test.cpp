// The USB controller driver of the real images, with the scripted host on the wire. On the
// services build a small test client (tests/fw/harness/usb_driver_harness.cpp) registers with
// the driver, records its events and request completions and answers control transfers; tests
// also call single driver operations from the main loop. Every test of this file records what
// the firmware wrote to the controller and checks it against the controller's rules at the end.
#include <bit>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "command_output.hpp"
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::UsbController;
using zsim::UsbHandshake;
using zsim::UsbLogEntry;
using zsim::UsbSetup;
using zsim::UsbToken;
using zsim::UsbTransferResult;

// Boots a firmware image in the simulator, calls driver functions by symbol and compares their
// results, the controller's registers and the host's log with expected values. DriverRig carries
// the machine, the driver handle and the recorded register writes; UsbDriver and UsbDriverTable
// inherit it and run its closing checks in TearDown. A typical test calls start(), enables
// endpoint 1, queues requests with submit() and lets the host transfer, then reads the completion
// log back as Done values. Requests go by index: 0 is endpoint 0's receive and 1 its answer, while
// the tests use 2 to 5 on endpoint 1. The handle has to be set before submit() or enable(), and
// simulated time has to run before an interrupt's effect can be seen.
constexpr uint32_t kUsb = 0x41000000;
// Passed as a handle the driver has to refuse. Some cases pair it with a bad endpoint number and
// expect the endpoint's code, which pins the order of the checks: endpoint first, then handle.
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
// Driver events.
constexpr uint32_t kReset = 2, kSof = 7, kSessionValid = 8, kSessionInvalid = 9;
// Client options of the harness.
constexpr uint32_t kAttachOnSession = 1, kEager = 2, kResubmitOnceOnAbort = 4;
// Request statuses (signed byte in the completion log).
constexpr int kCompleted = 0, kShort = 1, kSetup = 2, kTerminated = -4, kHalt = -3, kAborted = -2;
// Result codes.
constexpr int kNone = 0, kOsal = -127, kParameter = -125, kEndpointInvalid = -124, kInUse = -123,
              kNotConfigured = -118;
// USB_TRANSFER_TYPE
constexpr uint32_t kControl = 0, kInterrupt = 3;

// Absolute address of register r in endpoint n's block, as the core would use it. Recorded writes
// hold offsets from the controller's base instead, so a comparison with them has to subtract kUsb.
uint32_t epReg(unsigned n, uint32_t r) {
    return kUsb + UsbController::EP + UsbController::EP_STRIDE * n + r;
}

// One request completion as the client saw it.
struct Done {
    // The index given to usbDrvTestIrp, not an address, so expected lists can be written as plain
    // numbers.
    uint32_t irp;
    int status;
    uint32_t size;
    // Compares all three fields, which lets whole completion lists be checked with one EXPECT_EQ,
    // order included.
    bool operator==(const Done&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Done& d) {
    return os << "{irp " << d.irp << ", status " << d.status << ", size " << d.size << "}";
}

// One register write in the order it was made. The value is what the firmware wrote, not what the
// register reads afterwards; the two differ for registers where a one clears or sets a bit.
struct Write {
    uint32_t offset;
    unsigned size;
    uint32_t value;
};

// A booted services image, the harness client registered, and what the firmware wrote to the
// controller since.
class DriverRig {
public:
    // Runs to the first arrival at the main loop's SYS_Tasks and starts recording there, so the
    // driver's own initialisation writes are not in the list. With vbusAtPowerOn the cable is in
    // before the first instruction runs.
    void boot(bool vbusAtPowerOn = false) {
        badge_ = std::make_unique<Badge>(imagePath("services"));
        if (vbusAtPowerOn) badge_->plugUsb(true);
        ASSERT_EQ(badge_->runUntilSymbol("SYS_Tasks", ms(6000)), StopReason::Symbol)
            << badge_->describeProblems();
        recordWrites();
    }
    // Appends to the list without emptying it. The capture test calls this again after it resets
    // the badge.
    void recordWrites() {
        badge_->machine().onPeripheralWrite(
            [this](const std::string& block, uint32_t offset, unsigned size, uint32_t value) {
                // An offset alone is ambiguous between peripherals, so writes to other blocks are
                // dropped here.
                if (block == "USB") writes_.push_back({offset, size, value});
            });
    }
    // Boots, registers the client, plugs the cable and lets the host reset the device.
    void start(uint32_t options) {
        boot();
        // The client registers before the cable goes in: it has to be there to receive the session
        // event on which kAttachOnSession attaches the device.
        handle = call("usbDrvTestStart", {options});
        badge_->plugUsb(true);
        badge_->runFor(ms(150));
        // Asks for at least one event of any kind; tests that need a particular sequence compare
        // it themselves.
        ASSERT_NE(events(), std::vector<uint32_t>{}) << badge_->describeProblems();
    }
    Badge& badge() { return *badge_; }
    zsim::UsbHost& host() { return badge_->usbHost(); }

    // Runs one firmware function to its return, with a limit of 1000 ms of simulated time. If it
    // does not return, the failure is recorded and 0xDEADBEEF stands in as the result, so the test
    // goes on to its own comparison instead of reading an empty optional.
    uint32_t call(const std::string& fn, const std::vector<uint32_t>& args = {}) {
        auto r = badge_->call(fn, args, ms(1000));
        EXPECT_TRUE(r.has_value()) << fn << " did not return: " << badge_->describeProblems();
        return r.value_or(0xDEADBEEF);
    }
    // The driver's codes are negative numbers in a 32-bit return register: 0xFFFFFF83 becomes
    // -125, which is kParameter.
    int result(const std::string& fn, const std::vector<uint32_t>& args) {
        return int(call(fn, args));
    }
    // Main-loop passes.
    void passes(int n) {
        // Each turn stops at the next arrival at SYS_Tasks, so afterwards the core stands at the
        // top of a pass and n passes have had their chance to sample the cable.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(badge_->runUntilSymbol("SYS_Tasks", ms(1000)), StopReason::Symbol);
    }
    // Fetches the client's log one entry at a time by firmware calls. At most 64 entries are read,
    // whatever the count says.
    std::vector<uint32_t> events() {
        std::vector<uint32_t> out;
        const uint32_t n = call("usbDrvTestEventCount");
        for (uint32_t i = 0; i < n && i < 64; ++i) out.push_back(call("usbDrvTestEventAt", {i}));
        return out;
    }
    // The events without start-of-frame.
    std::vector<uint32_t> sessionAndResetEvents() {
        // Frames keep arriving while time runs, so their number depends on how long a test ran;
        // exact comparisons are made without them.
        std::vector<uint32_t> out;
        for (uint32_t e : events())
            if (e != kSof) out.push_back(e);
        return out;
    }
    // The parameter is a position in the log, not a request index. Tests take doneCount() before
    // an action and pass it here to see just what ended since.
    std::vector<Done> done(size_t from = 0) {
        std::vector<Done> out;
        const uint32_t n = call("usbDrvTestDoneCount");
        for (uint32_t i = uint32_t(from); i < n && i < 64; ++i) {
            const uint32_t d = call("usbDrvTestDoneAt", {i});
            // One word packs a completion: index in bits 0 to 7, signed status in bits 8 to 15,
            // size in the upper half. For example 0x0040FE02 is request 2, status 0xFE = -2
            // (kAborted), size 64. The int8_t cast is what keeps the negative statuses negative.
            out.push_back({d & 0xFF, int(int8_t(d >> 8)), d >> 16});
        }
        return out;
    }
    size_t doneCount() { return call("usbDrvTestDoneCount"); }
    uint32_t ep0State() { return call("usbDrvTestEp0State"); }
    uint8_t epStatus(unsigned n) { return badge_->read8(epReg(n, UsbController::EPSTATUS)); }
    // Looks into the simulated memory directly rather than through a firmware call, so comparing a
    // buffer does not run firmware code.
    std::vector<uint8_t> memory(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_TRUE(badge_->machine().readMemory(addr, out.data(), n));
        return out;
    }
    // Returns the word that submit and cancel take as their request. The cancel tests call it
    // again with the index of a request that is already queued, so it serves as a lookup as well
    // as a preparation.
    uint32_t irp(uint32_t i, uint32_t size, uint32_t flags = 0) {
        return call("usbDrvTestIrp", {i, size, flags});
    }
    uint32_t buffer(uint32_t i) { return call("usbDrvTestBuffer", {i}); }
    uint32_t read32(uint32_t a) { return badge_->read32(a); }
    uint32_t addressOf(const std::string& symbol) const { return badge_->image().address(symbol); }

    // Two firmware calls: the first prepares request i, the second queues it, and the result is
    // the second one's code. Both run on the current handle.
    int submit(uint32_t ep, uint32_t i, uint32_t size, uint32_t flags = 0) {
        return result("DRV_USBFSV1_DEVICE_IRPSubmit", {handle, ep, irp(i, size, flags)});
    }
    // Bit 7 of ep is the direction, as in USB endpoint addresses: 0x81 is endpoint 1 IN, 0x01
    // endpoint 1 OUT. Endpoint 0 is enabled through 0x00 for both directions.
    int enable(uint32_t ep, uint32_t type, uint32_t size) {
        return result("DRV_USBFSV1_DEVICE_EndpointEnable", {handle, ep, type, size});
    }

    // Runs the host's transfer to its end.
    UsbTransferResult await(const std::function<void(zsim::UsbHost::Done)>& start,
                            SimTime limit = ms(2000)) {
        // The flag is set up before the transfer starts and is tested by the machine's run loop,
        // so the firmware keeps running and serves the transfer while the test waits. The limit is
        // simulated time, and the host's log is printed when it runs out.
        bool finished = false;
        UsbTransferResult result;
        start([&](const UsbTransferResult& r) {
            result = r;
            finished = true;
        });
        badge_->machine().runUntilCondition([&] { return finished; }, limit);
        EXPECT_TRUE(finished) << "the host's transfer did not end\n" << host().logText();
        return result;
    }
    // The host addresses the device at 0, the default address it has after a bus reset; no test
    // here assigns another one.
    UsbTransferResult control(const UsbSetup& s, std::vector<uint8_t> out = {}) {
        return await([&](zsim::UsbHost::Done d) { host().control(0, s, out, d); });
    }
    // maxPacket is the size into which the host cuts the data. It can be larger than the size the
    // endpoint was enabled with, which is how the long-packet case is made.
    UsbTransferResult outEp1(std::vector<uint8_t> data, uint16_t maxPacket = 64) {
        return await([&](zsim::UsbHost::Done d) {
            host().interruptOut(0, 1, std::move(data), d, maxPacket);
        });
    }
    UsbLogEntry transaction(zsim::UsbHost::Transaction t) { return awaitTransaction(std::move(t)); }
    // Sends a single transaction and returns its log entry whatever the handshake, NAK included.
    // The control and interrupt transfers above run to a final status instead, so tests use this
    // when they need to see one answer or to place packets at exact points of a control transfer.
    UsbLogEntry awaitTransaction(zsim::UsbHost::Transaction t) {
        bool finished = false;
        UsbLogEntry entry;
        host().transaction(std::move(t), [&](const UsbLogEntry& e) {
            entry = e;
            finished = true;
        });
        badge_->machine().runUntilCondition([&] { return finished; }, ms(100));
        EXPECT_TRUE(finished);
        return entry;
    }

    const std::vector<Write>& writes() const { return writes_; }
    // The check at teardown walks this same list, so it covers the writes made since the last
    // clear.
    void clearWrites() { writes_.clear(); }

    // What the controller requires of its firmware: each INTFLAG write clears one served flag,
    // or all of them at attach (0x03FF), or the end of reset with wakeup and suspend (0x0019);
    // each EPINTFLAG write clears one flag; PADCAL and INTENCLR are never written; no bank asks
    // for multi-packet transfers or automatic zero-length packets.
    void checkControllerRules() {
        for (const Write& w : writes_) {
            const std::string at =
                "write of " + std::to_string(w.value) + " at offset " + std::to_string(w.offset);
            if (w.offset == UsbController::INTFLAG) {
                // A value with one bit set shares no bit with itself minus one: 0x0004 & 0x0003 is
                // 0, while 0x0005 & 0x0004 is 4. Zero passes that test too and is therefore
                // excluded first.
                const bool oneBit = w.value != 0 && (w.value & (w.value - 1)) == 0;
                EXPECT_TRUE(oneBit || w.value == 0x03FF || w.value == 0x0019) << at;
            }
            // The remainder by the stride is the register's place within its endpoint's block, so
            // one comparison covers the flag register of every endpoint.
            if (w.offset >= UsbController::EP &&
                (w.offset - UsbController::EP) % UsbController::EP_STRIDE ==
                    UsbController::EPINTFLAG) {
                // Exactly one bit, so a write of zero fails as well as a write that acknowledges
                // two flags. Clearing a second flag along with the served one would lose an event
                // that arrived in between.
                EXPECT_EQ(__builtin_popcount(w.value), 1) << at;
            }
            EXPECT_NE(w.offset, uint32_t(UsbController::PADCAL)) << at;
            EXPECT_NE(w.offset, uint32_t(UsbController::INTENCLR)) << at;
        }
        // The firmware gives the controller the address of its descriptor table here. Zero means
        // no table is set, and then there is nothing to read.
        const uint32_t table = badge_->read32(kUsb + UsbController::DESCADD);
        if (table == 0) return;
        // Two endpoints of two banks each, 16 bytes a bank with the packet-size word at offset 4.
        // Bank 3 is endpoint 1's bank 1, read at table + 52.
        for (uint32_t bank = 0; bank < 4; ++bank) {
            const uint32_t pck = read32(table + 16 * bank + 4);
            EXPECT_EQ(
                pck & (UsbController::Bank::MULTI_PACKET_SIZE | UsbController::Bank::AUTO_ZLP), 0u)
                << "PCKSIZE of bank " << bank << " of the descriptor table: " << pck;
        }
    }
    // Runs at teardown, also after a failed assertion in the test body. Without a booted badge
    // there is nothing to check. Problems the simulator noted during the run fail the test here
    // even if its own expectations held.
    void finish() {
        if (!badge_) return;
        checkControllerRules();
        EXPECT_TRUE(badge_->problems().empty()) << badge_->describeProblems();
    }

    // What usbDrvTestStart returned, passed first to the driver's DEVICE operations. It is zero
    // until then, a value that a submit answers with kParameter.
    uint32_t handle = 0;

private:
    // Owns the simulated badge; a call to boot() replaces it with a fresh one.
    std::unique_ptr<Badge> badge_;
    std::vector<Write> writes_;
};

// For tests that stand alone. The rig is a protected base, so test bodies use its methods
// directly.
class UsbDriver : public ::testing::Test, protected DriverRig {
protected:
    void TearDown() override { finish(); }
};

// The same rig for tests driven by a table of cases. Each alias of it with its own case type forms
// a separate suite, with its own instantiation below.
template <class Case>
class UsbDriverTable : public ::testing::TestWithParam<Case>, protected DriverRig {
protected:
    void TearDown() override { finish(); }
};

// Consecutive byte values from first, wrapping at 256: pattern(3, 0x40) is 40 41 42. With the
// default start it is also the data the harness client answers reads with, so reads are compared
// against it.
std::vector<uint8_t> pattern(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

// The data transactions of the host's log after `from`, as "SETUP", "IN n", "OUT n" (those the
// device acknowledged or answered with data).
std::vector<std::string> stages(const std::vector<UsbLogEntry>& log, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < log.size(); ++i) {
        const UsbLogEntry& e = log[i];
        // Polls answered with NAK are left out: how many there are depends on how soon the
        // firmware serves a stage, while the acknowledged ones follow from the transfer alone.
        if (e.kind != UsbLogEntry::Kind::Transaction || e.handshake != UsbHandshake::Ack) continue;
        if (e.token == UsbToken::Setup) out.push_back("SETUP");
        if (e.token == UsbToken::In) out.push_back("IN " + std::to_string(e.data.size()));
        if (e.token == UsbToken::Out) out.push_back("OUT " + std::to_string(e.data.size()));
    }
    return out;
}

// ---- VBUS and the session events -------------------------------------------------------------

struct VbusStep {
    // The cable's state for this step. It may equal the previous one, which checks that an
    // unchanged cable adds no event.
    bool plugged;
    int passes;
    std::vector<uint32_t> events;  // all of them so far
};
struct VbusCase {
    const char* name;
    bool atPowerOn;
    std::vector<VbusStep> steps;
};
std::ostream& operator<<(std::ostream& os, const VbusCase& c) {
    return os << c.name;
}

using VbusSessions = UsbDriverTable<VbusCase>;

// The expected lists are cumulative, so a repeated event in a later step shows up as an extra
// entry. One pass must be enough for a change to be reported, and further passes must add nothing.
TEST_P(VbusSessions, OneEventPerChangeSampledOncePerPass) {
    const VbusCase& c = GetParam();
    boot(c.atPowerOn);
    // No options, so the client does not attach the device and the events are those of the cable.
    handle = call("usbDrvTestStart", {0});
    EXPECT_EQ(events(), std::vector<uint32_t>{}) << "nothing is sampled before the client";
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        badge().plugUsb(c.steps[i].plugged);
        passes(c.steps[i].passes);
        EXPECT_EQ(sessionAndResetEvents(), c.steps[i].events);
    }
}

// In LostAndBack the cable goes out and in again: one pass after each change the list has grown by
// one event, and the four idle passes between leave it alone.
INSTANTIATE_TEST_SUITE_P(
    Cable, VbusSessions,
    ::testing::Values(
        VbusCase{
            "PresentAtPowerOn", true, {{true, 1, {kSessionValid}}, {true, 5, {kSessionValid}}}},
        VbusCase{"AbsentUntilPlugged",
                 false,
                 {{false, 5, {}}, {true, 1, {kSessionValid}}, {true, 3, {kSessionValid}}}},
        VbusCase{"LostAndBack",
                 true,
                 {{true, 1, {kSessionValid}},
                  {false, 1, {kSessionValid, kSessionInvalid}},
                  {false, 4, {kSessionValid, kSessionInvalid}},
                  {true, 1, {kSessionValid, kSessionInvalid, kSessionValid}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Initialisation and attach as the controller sees them ------------------------------------

class UsbDriverImages : public BadgeTest {};

TEST_P(UsbDriverImages, InitialisationResetsEnablesAndKeepsThePullUpOn) {
    std::vector<Write> writes;
    // Recording has to begin before boot(), because initialisation is the very thing looked at.
    // DriverRig starts later, which is why this fixture keeps its own list.
    badge().machine().onPeripheralWrite(
        [&](const std::string& block, uint32_t offset, unsigned size, uint32_t value) {
            if (block == "USB") writes.push_back({offset, size, value});
        });
    boot();
    const auto obj = badge().image().find("gDrvUSBObj");
    ASSERT_TRUE(obj.has_value());
    // The exact count matters as much as the values: an additional write anywhere in
    // initialisation fails here, before the entries are indexed.
    ASSERT_EQ(writes.size(), 5u);
    // Software reset (a plain write), run in standby, the table, full speed, enable.
    EXPECT_EQ(writes[0].offset, 0x000u);
    EXPECT_EQ(writes[0].value, 0x01u);
    EXPECT_EQ(writes[1].offset, 0x000u);
    EXPECT_EQ(writes[1].value, 0x04u);
    EXPECT_EQ(writes[2].offset, 0x024u);
    // The table lies inside the driver's object, whose address differs from image to image, so its
    // range and word alignment are checked instead of a fixed address.
    EXPECT_GE(writes[2].value, obj->value);
    EXPECT_LT(writes[2].value, obj->value + obj->size);
    EXPECT_EQ(writes[2].value % 4, 0u);
    EXPECT_EQ(writes[3].offset, 0x008u);
    EXPECT_EQ(writes[3].value, 0x0000u);
    EXPECT_EQ(writes[4].offset, 0x000u);
    // 0x06 is the standby bit 0x04 written before plus the enable bit 0x02. The enable comes last,
    // once the table and speed are in place.
    EXPECT_EQ(writes[4].value, 0x06u);
    // No interrupt enabled at the controller; the pull-up is on from here (without a cable the
    // application never attaches).
    EXPECT_EQ(badge().read16(kUsb + UsbController::INTENSET), 0u);
    EXPECT_TRUE(badge().usb().pullUpOn());
}

// With the cable in and the host resetting the device it sees, the images still write the
// controller only as it allows.
TEST_P(UsbDriverImages, AHostOnTheCableSeesTheControllerRulesKept) {
    std::vector<Write> writes;
    badge().machine().onPeripheralWrite(
        [&](const std::string& block, uint32_t offset, unsigned size, uint32_t value) {
            if (block == "USB") writes.push_back({offset, size, value});
        });
    // The cable goes in 200 ms after the start of the run, which leaves 600 ms for the application
    // to attach and the host to reset the device.
    badge().plugUsbAt(ms(200), true);
    badge().runFor(ms(800));
    EXPECT_TRUE(badge().usbHost().deviceConnected());
    // Set by the one write that drops every flag, 0x03FF. Without it the loop could pass on an
    // image that left the device unattached.
    bool attached = false;
    for (const Write& w : writes) {
        EXPECT_NE(w.offset, uint32_t(UsbController::PADCAL));
        EXPECT_NE(w.offset, uint32_t(UsbController::INTENCLR));
        if (w.offset == uint32_t(UsbController::INTFLAG)) {
            // Attach clears every flag at once, the end of a reset its three; anything else
            // acknowledges the one flag served.
            attached |= w.value == 0x03FF;
            EXPECT_TRUE(w.value == 0x03FF || w.value == 0x0019 || std::has_single_bit(w.value))
                << std::hex << w.value;
        }
    }
    EXPECT_TRUE(attached) << "the application never attached the device";
}

// Both images run without the harness client, so these tests observe register writes and leave the
// driver's functions uncalled.
INSTANTIATE_TEST_SUITE_P(Images, UsbDriverImages, ::testing::Values("debug", "production"));

TEST_F(UsbDriver, AttachAtSessionValidAndDetachAtSessionInvalid) {
    boot();
    handle = call("usbDrvTestStart", {kAttachOnSession});
    // From here the first recorded write is the first write of the attach, which the indexes below
    // rely on.
    clearWrites();
    badge().plugUsb(true);
    passes(1);
    ASSERT_EQ(events(), std::vector<uint32_t>{kSessionValid});
    // Attach: pending flags dropped, the five bus interrupts enabled, pull-up on.
    ASSERT_GE(writes().size(), 3u);
    // Old flags are dropped before the enables are set; in the other order a flag left from
    // earlier would raise an interrupt at once. The pull-up comes last, so the host sees the
    // device when it is ready to be served.
    EXPECT_EQ(writes()[0].offset, uint32_t(UsbController::INTFLAG));
    EXPECT_EQ(writes()[0].value, 0x03FFu);
    EXPECT_EQ(writes()[1].offset, uint32_t(UsbController::INTENSET));
    // 0x003D is bits 0, 2, 3, 4 and 5: suspend, start of frame, end of reset, wakeup and end of
    // resume.
    EXPECT_EQ(writes()[1].value, 0x003Du);
    EXPECT_EQ(writes()[2].offset, uint32_t(UsbController::CTRLB));
    EXPECT_EQ(writes()[2].value, 0x0000u);
    EXPECT_EQ(badge().read16(kUsb + UsbController::INTENSET), 0x003Du);
    clearWrites();
    badge().plugUsb(false);
    badge().runFor(ms(20));
    EXPECT_EQ(sessionAndResetEvents(), (std::vector<uint32_t>{kSessionValid, kSessionInvalid}));
    std::vector<uint32_t> ctrlb;
    for (const Write& w : writes())
        if (w.offset == UsbController::CTRLB) ctrlb.push_back(w.value);
    EXPECT_EQ(ctrlb, std::vector<uint32_t>{0x0001}) << "detach: the pull-up off";
    EXPECT_FALSE(badge().usb().pullUpOn());
    // Detach switches off the pull-up alone. Dropping the enables would take a write to INTENCLR,
    // which the rules checked at teardown forbid.
    EXPECT_EQ(badge().read16(kUsb + UsbController::INTENSET), 0x003Du) << "enables stay";
}

// ---- Bus reset ----------------------------------------------------------------------------

TEST_F(UsbDriver, StartOfFrameAndEndOfResetPendingTogetherAreBothServedInOnePass) {
    boot();
    handle = call("usbDrvTestStart", {kAttachOnSession | kEager});
    badge().plugUsb(true);
    passes(1);
    ASSERT_EQ(events(), std::vector<uint32_t>{kSessionValid});
    // Masks the driver's interrupt lines so that flags pile up in the controller and can be served
    // in one call.
    call("usbDrvTestLines", {0});
    badge().runFor(ms(150));  // the host's reset and its first frames, served by nobody
    const uint16_t pending = badge().read16(kUsb + UsbController::INTFLAG);
    // 0x000C is start of frame (0x0004) and end of reset (0x0008) together, the precondition of
    // this test.
    ASSERT_EQ(pending & 0x000C, 0x000C) << "start of frame and end of reset pending";
    clearWrites();
    // Calls the service routine as an ordinary function with the lines still masked, so what
    // follows is the work of this single pass.
    call("DRV_USBFSV1_Tasks_ISR", {0});
    // Start of frame first, then the reset; each flag acknowledged by its own write.
    EXPECT_EQ(events(), (std::vector<uint32_t>{kSessionValid, kSof, kReset}));
    std::vector<uint32_t> flagWrites;
    size_t daddAt = 0, lastFlagAt = 0;
    for (size_t i = 0; i < writes().size(); ++i) {
        if (writes()[i].offset == UsbController::INTFLAG) {
            flagWrites.push_back(writes()[i].value);
            lastFlagAt = i;
        }
        if (writes()[i].offset == UsbController::DADD) daddAt = i;
    }
    ASSERT_FALSE(flagWrites.empty());
    EXPECT_EQ(flagWrites.front(), 0x0004u);
    // 0x0019 is end of reset (0x0008) with suspend (0x0001) and wakeup (0x0010), acknowledged in
    // one write at the end of the reset's handling.
    EXPECT_EQ(flagWrites.back(), 0x0019u);
    // The address register is written before the last flag is cleared: the device must be back at
    // its default address when the reset counts as served.
    EXPECT_LT(daddAt, lastFlagAt);
    // 0x80 is the address-enable bit with address 0, so the device answers at the default address.
    EXPECT_EQ(badge().read8(kUsb + UsbController::DADD), 0x80u);
    EXPECT_EQ(badge().read16(kUsb + UsbController::INTFLAG) & 0x0008, 0u);
    EXPECT_EQ(call("DRV_USBFSV1_DEVICE_CurrentSpeedGet", {handle}), 2u) << "full speed";
    // The client's reset handling enabled endpoint 0 again.
    EXPECT_EQ(badge().read8(epReg(0, UsbController::EPCFG)), 0x11u);
    call("usbDrvTestLines", {1});
    const auto r = control({0x80, 6, 0x0100, 0, 18});
    EXPECT_EQ(r.status, zsim::kUsbOk);
}

// The host stops its frames (the device suspends after 3 ms of idle), then resumes: each flag
// is acknowledged by its own write, nothing is reported but the frames, and the device answers
// as before.
TEST_F(UsbDriver, SuspendWakeupAndEndOfResumeAreOnlyAcknowledged) {
    start(kAttachOnSession | kEager);
    // Kept for comparison after the resume: the session and reset events must be the same list,
    // with nothing added for the suspend.
    const auto before = sessionAndResetEvents();
    clearWrites();
    host().suspend();
    badge().runFor(ms(10));
    EXPECT_TRUE(badge().usb().suspended());
    host().resume();
    badge().runFor(ms(30));
    EXPECT_EQ(sessionAndResetEvents(), before);
    std::vector<uint32_t> acknowledged;
    for (const Write& w : writes())
        if (w.offset == UsbController::INTFLAG && w.value != 0x0004)
            acknowledged.push_back(w.value);
    // Suspend, wakeup and end of resume, in this order and each alone. 0x0004 is filtered out
    // above because every served frame writes it.
    EXPECT_EQ(acknowledged, (std::vector<uint32_t>{0x0001, 0x0010, 0x0020}));
    // 0x0031 is the three flags 0x01, 0x10 and 0x20 together; none of them may still be pending.
    EXPECT_EQ(badge().read16(kUsb + UsbController::INTFLAG) & 0x0031, 0);
    EXPECT_EQ(control({0x80, 6, 0x0100, 0, 18}).status, zsim::kUsbOk);
}

// ---- Endpoint-0 control stages ----------------------------------------------------------------

struct Ep0Case {
    const char* name;
    UsbSetup setup;
    // May be smaller than the length the host asks for, which is what decides on a closing
    // zero-length packet.
    uint32_t answer;           // bytes the client answers a read with
    std::vector<uint8_t> out;  // a write's data
    bool eager;                // the receive kept queued (else the host's stage comes first)
    std::vector<std::string> stages;
    // Driver states in order: 1, 3 and 4 wait for a receive (setup, data of a write, status of a
    // read); 6 and 7 wait for an answer (data of a read, status of a write or of a request without
    // data). Empty for eager cases.
    std::vector<uint32_t> waits;  // lazy: the stages in which the client was waited for
    std::vector<Done> done;
};
std::ostream& operator<<(std::ostream& os, const Ep0Case& c) {
    return os << c.name;
}

using Ep0Stages = UsbDriverTable<Ep0Case>;

TEST_P(Ep0Stages, ControlTransferRunsThroughItsStages) {
    const Ep0Case& c = GetParam();
    start(kAttachOnSession | (c.eager ? kEager : 0));
    call("usbDrvTestSetAnswerSize", {c.answer});
    if (!c.eager) {
        // Endpoint 0 as the device layer enables it at reset, but no receive queued.
        ASSERT_EQ(enable(0x00, kControl, 64), kNone);
    }
    // Both logs already hold entries from start(), so their lengths are noted and the comparisons
    // begin there.
    const size_t logFrom = host().log().size();
    const size_t doneFrom = doneCount();
    bool finished = false;
    UsbTransferResult r;
    // Not run through control(), because that waits for the end of the transfer. A lazy client has
    // to be served from the main loop in between, or the transfer would stand still.
    host().control(0, c.setup, c.out, [&](const UsbTransferResult& x) {
        r = x;
        finished = true;
    });
    std::vector<uint32_t> waits;
    // Both conditions are needed: the host can see its transfer end before the driver has served
    // the last interrupt and returned to state 0. The bound is 400 ms of simulated time.
    for (int i = 0; i < 400 && !(finished && ep0State() == 0); ++i) {
        badge().runFor(ms(1));
        if (c.eager) continue;
        // The client serves the stage that waits for it, from the main loop.
        const uint32_t s = ep0State();
        // In these states the host's packet waits for a request to land in. Submitting one from
        // the main loop exercises the late path, where the submit itself finishes the stage.
        if (s == 1 || s == 3 || s == 4) {
            EXPECT_EQ(call("usbDrvTestRxSubmit"), 0u);
        } else if (s == 6 || s == 7) {
            EXPECT_EQ(call("usbDrvTestAnswer"), 0u);
        } else {
            continue;
        }
        waits.push_back(s);
    }
    ASSERT_TRUE(finished) << host().logText();
    EXPECT_EQ(r.status, zsim::kUsbOk);
    if (c.setup.deviceToHost()) {
        EXPECT_EQ(r.data, pattern(c.answer));
    }
    EXPECT_EQ(stages(host().log(), logFrom), c.stages);
    // For an eager case both lists are empty, since the loop skips the serving part.
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(done(doneFrom), c.done);
    EXPECT_EQ(ep0State(), 0u) << "expecting the next setup packet";
    // A write's data arrives in request 0, the same one that received the setup packet before it.
    if (!c.out.empty()) {
        EXPECT_EQ(memory(buffer(0), c.out.size()), c.out);
    }
    // Every status stage leaves as DATA1.
    const UsbLogEntry& last = host().log().back();
    EXPECT_TRUE(last.data1) << last.text();
}

// Asks for 64 bytes but is answered with 18 where this request is used. A packet shorter than the
// endpoint's 64 ends the data stage by itself, so no zero-length packet follows.
const UsbSetup kRead18{0x80, 6, 0x0100, 0, 64};
// The answer fills the requested length exactly. The host knows it has everything, so the single
// full packet ends the data stage.
const UsbSetup kRead64{0x80, 6, 0x0200, 0, 64};
// The 64 bytes fill a packet but are fewer than the 255 asked for, so the host cannot tell that
// the data ended; the driver has to add an empty packet.
const UsbSetup kRead64Zlp{0x80, 6, 0x0200, 0, 255};
const UsbSetup kRead100{0xC0, 0x10, 0, 0, 100};
const UsbSetup kNoData{0x40, 0x11, 7, 0, 0};
const UsbSetup kWrite10{0x40, 0x12, 0, 0, 10};
// CLEAR_FEATURE(ENDPOINT_HALT) aimed at endpoint 0 itself. The status stage that follows still has
// to leave as DATA1, which fails if clearing the halt also resets the toggle.
const UsbSetup kClearHaltEp0{0x02, 0x01, 0, 0x00, 0};

// In each completion list request 0 is the receive and request 1 the answer. Read100 shows that a
// request completes once, not per packet: 64 and 36 bytes on the wire give one entry of size 100.
// Write10 ends kShort because ten bytes arrive in a request with room for more. The closing {0,
// kCompleted, 0} of a read is its empty status packet.
INSTANTIATE_TEST_SUITE_P(
    Host, Ep0Stages,
    ::testing::Values(Ep0Case{"Read18",
                              kRead18,
                              18,
                              {},
                              true,
                              {"SETUP", "IN 18", "OUT 0"},
                              {},
                              {{0, kSetup, 8}, {1, kCompleted, 18}, {0, kCompleted, 0}}},
                      Ep0Case{"Read64OfWLength64",
                              kRead64,
                              64,
                              {},
                              true,
                              {"SETUP", "IN 64", "OUT 0"},
                              {},
                              {{0, kSetup, 8}, {1, kCompleted, 64}, {0, kCompleted, 0}}},
                      Ep0Case{"Read64EndsWithZeroLengthPacket",
                              kRead64Zlp,
                              64,
                              {},
                              true,
                              {"SETUP", "IN 64", "IN 0", "OUT 0"},
                              {},
                              {{0, kSetup, 8}, {1, kCompleted, 64}, {0, kCompleted, 0}}},
                      Ep0Case{"Read100",
                              kRead100,
                              100,
                              {},
                              true,
                              {"SETUP", "IN 64", "IN 36", "OUT 0"},
                              {},
                              {{0, kSetup, 8}, {1, kCompleted, 100}, {0, kCompleted, 0}}},
                      Ep0Case{"NoData",
                              kNoData,
                              0,
                              {},
                              true,
                              {"SETUP", "IN 0"},
                              {},
                              {{0, kSetup, 8}, {1, kCompleted, 0}}},
                      Ep0Case{"Write10",
                              kWrite10,
                              0,
                              pattern(10, 0x40),
                              true,
                              {"SETUP", "OUT 10", "IN 0"},
                              {},
                              {{0, kSetup, 8}, {0, kShort, 10}, {1, kCompleted, 0}}},
                      Ep0Case{"ClearHaltOfEndpoint0KeepsItsToggles",
                              kClearHaltEp0,
                              0,
                              {},
                              true,
                              {"SETUP", "IN 0"},
                              {},
                              {{0, kSetup, 8}, {1, kCompleted, 0}}},
                      // The host's stage first, the client's receive after it: a setup submitted
                      // late keeps the size it was submitted with.
                      Ep0Case{"Read18ReceiveLate",
                              kRead18,
                              18,
                              {},
                              false,
                              {"SETUP", "IN 18", "OUT 0"},
                              {1, 6, 4},
                              {{0, kSetup, 64}, {1, kCompleted, 18}, {0, kCompleted, 0}}},
                      Ep0Case{"Read64ReceiveLate",
                              kRead64,
                              64,
                              {},
                              false,
                              {"SETUP", "IN 64", "OUT 0"},
                              {1, 6, 4},
                              {{0, kSetup, 64}, {1, kCompleted, 64}, {0, kCompleted, 0}}},
                      Ep0Case{"Read100ReceiveLate",
                              kRead100,
                              100,
                              {},
                              false,
                              {"SETUP", "IN 64", "IN 36", "OUT 0"},
                              {1, 6, 4},
                              {{0, kSetup, 64}, {1, kCompleted, 100}, {0, kCompleted, 0}}},
                      Ep0Case{"NoDataReceiveLate",
                              kNoData,
                              0,
                              {},
                              false,
                              {"SETUP", "IN 0"},
                              {1, 7},
                              {{0, kSetup, 64}, {1, kCompleted, 0}}},
                      Ep0Case{"Write10ReceiveLate",
                              kWrite10,
                              0,
                              pattern(10, 0x40),
                              false,
                              {"SETUP", "OUT 10", "IN 0"},
                              {1, 3, 7},
                              {{0, kSetup, 64}, {0, kShort, 10}, {1, kCompleted, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbDriver, RequestErrorStallsEndpoint0UntilTheNextSetup) {
    start(kAttachOnSession | kEager);
    // The client refuses this request, and the host sees the refusal as a stalled pipe.
    const auto stalled = control({0xC0, 0xFF, 0, 0, 8});
    EXPECT_EQ(stalled.status, zsim::kUsbEpipe);
    EXPECT_TRUE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, 0x80}));
    const auto next = control(kRead18);
    EXPECT_EQ(next.status, zsim::kUsbOk);
    EXPECT_EQ(next.data, pattern(18));
    // The stall ends with the next setup packet, without a call to clear it; the transfer just
    // above has already shown that the data flows again.
    EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, 0x80}));
}

// Every setup packet frees bank 1 of endpoint 0 before it is handed on, so that nothing armed
// for the transfer it ends answers the new one.
TEST_F(UsbDriver, EachSetupPacketFreesEndpoint0Bank1BeforeItIsAnswered) {
    start(kAttachOnSession | kEager);
    // Covers a read, a request without data and a write, as the first answer on bank 1 is data in
    // one and a status packet in the others.
    for (const UsbSetup& s : {kRead18, kNoData, kWrite10}) {
        clearWrites();
        const auto r =
            control(s, s.wLength && !s.deviceToHost() ? pattern(10) : std::vector<uint8_t>{});
        EXPECT_EQ(r.status, zsim::kUsbOk);
        // The list's size means "not found yet", so each search keeps its first match. If the free
        // is missing, freed stays at the size and the comparison below fails.
        size_t freed = writes().size(), armed = writes().size();
        for (size_t i = 0; i < writes().size(); ++i) {
            const Write& w = writes()[i];
            // Bit 0x80 is bank 1's ready bit: written to the clear register it frees the bank,
            // written to the set register it arms it.
            if (w.offset == epReg(0, UsbController::EPSTATUSCLR) - kUsb && w.value == 0x80 &&
                freed == writes().size())
                freed = i;
            if (w.offset == epReg(0, UsbController::EPSTATUSSET) - kUsb && w.value == 0x80 &&
                armed == writes().size())
                armed = i;
        }
        EXPECT_LT(freed, armed) << "bank 1 freed at the setup, before the answer is armed";
    }
}

// A status packet of the previous transfer and a new setup packet pending in the same pass:
// the completion is served against the transfer it belongs to, then the setup.
struct LateCase {
    const char* name;
    UsbSetup first;
    // The status packet that closes the first transfer, sent while the interrupt lines are masked
    // so that the driver has not yet served it when the next setup arrives.
    zsim::UsbHost::Transaction lastOfFirst;
    Done firstEnds;
};
std::ostream& operator<<(std::ostream& os, const LateCase& c) {
    return os << c.name;
}
using LateCompletion = UsbDriverTable<LateCase>;

TEST_P(LateCompletion, IsServedBeforeTheNewSetup) {
    const LateCase& c = GetParam();
    start(kAttachOnSession | kEager);
    using T = zsim::UsbHost::Transaction;
    const auto& f = c.first;
    // Built as single transactions because the host's control transfer would run the status stage
    // too. The 16-bit fields go out low byte first, as USB has them.
    ASSERT_EQ(transaction(T{UsbToken::Setup,
                            0,
                            0,
                            false,
                            {f.bmRequestType, f.bRequest, uint8_t(f.wValue), uint8_t(f.wValue >> 8),
                             uint8_t(f.wIndex), uint8_t(f.wIndex >> 8), uint8_t(f.wLength),
                             uint8_t(f.wLength >> 8)}})
                  .handshake,
              UsbHandshake::Ack);
    badge().runFor(us(200));
    // A read needs its data stage moved before the status packet can follow. The client answers
    // with 18 bytes here, as no other answer size was set.
    if (f.deviceToHost()) {
        const auto in = transaction(T{UsbToken::In, 0, 0, true, {}});
        ASSERT_EQ(in.data.size(), 18u);
        badge().runFor(us(200));
    }
    const size_t doneFrom = doneCount();
    // With the lines masked both packets are accepted by the controller but not served, which
    // leaves a completion and a setup pending together.
    call("usbDrvTestLines", {0});
    ASSERT_EQ(transaction(c.lastOfFirst).handshake, UsbHandshake::Ack);
    const auto b = kRead18.bytes();
    ASSERT_EQ(transaction(T{UsbToken::Setup, 0, 0, false, {b.begin(), b.end()}}).handshake,
              UsbHandshake::Ack);
    // Unmasking lets the interrupt find both at once. If the setup were served first, the old
    // completion would be counted against the new transfer.
    call("usbDrvTestLines", {1});
    badge().runFor(us(200));
    const auto d = done(doneFrom);
    ASSERT_GE(d.size(), 2u);
    // The order is the point: the old transfer's end first, then the new setup with its 8 bytes.
    EXPECT_EQ(d[0], c.firstEnds);
    EXPECT_EQ(d[1], (Done{0, kSetup, 8}));
    // The new transfer runs as if alone.
    const auto in = transaction(T{UsbToken::In, 0, 0, true, {}});
    EXPECT_EQ(in.data, pattern(18));
    EXPECT_EQ(transaction(T{UsbToken::Out, 0, 0, true, {}}).handshake, UsbHandshake::Ack);
    badge().runFor(us(200));
    EXPECT_EQ(ep0State(), 0u);
}

// The two cases end on different banks: a read closes with an OUT packet that completes the
// receive, a request without data with an IN packet that completes the answer.
INSTANTIATE_TEST_SUITE_P(Ep0, LateCompletion,
                         ::testing::Values(LateCase{"StatusOutOfARead",
                                                    kRead18,
                                                    {UsbToken::Out, 0, 0, true, {}},
                                                    {0, kCompleted, 0}},
                                           LateCase{"StatusInOfARequestWithoutData",
                                                    kNoData,
                                                    {UsbToken::In, 0, 0, true, {}},
                                                    {1, kCompleted, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Endpoint 1 OUT ---------------------------------------------------------------------------

struct Ep1Case {
    const char* name;
    // The size passed to the enable call, not necessarily a power of two; the host's packet size
    // is derived from it.
    uint16_t endpointSize;
    std::vector<uint32_t> requests;               // sizes, queued in order as requests 2, 3, ...
    std::vector<std::vector<uint8_t>> transfers;  // the host's OUT transfers, in order
    std::vector<Done> done;
    std::vector<std::vector<uint8_t>> buffers;  // what each request's buffer then holds
};
std::ostream& operator<<(std::ostream& os, const Ep1Case& c) {
    return os << c.name;
}
using Ep1Out = UsbDriverTable<Ep1Case>;

TEST_P(Ep1Out, PacketsLandInTheHeadRequest) {
    const Ep1Case& c = GetParam();
    start(kAttachOnSession | kEager);
    ASSERT_EQ(enable(0x01, kInterrupt, c.endpointSize), kNone);
    for (size_t i = 0; i < c.requests.size(); ++i)
        ASSERT_EQ(submit(0x01, uint32_t(2 + i), c.requests[i]), kNone);
    // The host sends packets of the endpoint size rounded up to a power of two, at most 64. For
    // 12, 11 has 28 leading zeros and 1 << 4 is 16; for 64, 63 has 26 and the result is 64. The
    // endpoint size must be above 1, since __builtin_clz is undefined for 0.
    for (const auto& t : c.transfers)
        EXPECT_EQ(outEp1(t, std::min<uint16_t>(64, 1u << (32 - __builtin_clz(c.endpointSize - 1))))
                      .status,
                  zsim::kUsbOk);
    // The host sees its last acknowledgement before the firmware has served it, so the completion
    // needs a little more time.
    badge().runFor(us(200));
    EXPECT_EQ(done(), c.done);
    for (size_t i = 0; i < c.buffers.size(); ++i)
        EXPECT_EQ(memory(buffer(uint32_t(2 + i)), c.buffers[i].size()), c.buffers[i]);
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In the 12-byte case the host's 24 bytes travel as 16 and 8. The first packet counts 12, the
// second starts at offset 12 and overwrites 0x2C to 0x2F, so the buffer holds 0x20 to 0x2B and
// then 0x30 to 0x37. That is 20 of 24 bytes, hence kShort.
INSTANTIATE_TEST_SUITE_P(
    Host, Ep1Out,
    ::testing::Values(
        Ep1Case{"Packet64", 64, {64}, {pattern(64)}, {{2, kCompleted, 64}}, {pattern(64)}},
        Ep1Case{"Packet10", 64, {64}, {pattern(10)}, {{2, kShort, 10}}, {pattern(10)}},
        Ep1Case{"TwoPacketsIntoOneRequest",
                64,
                {128},
                {pattern(128)},
                {{2, kCompleted, 128}},
                {pattern(128)}},
        Ep1Case{"TwoPacketsIntoTwoQueuedRequests",
                64,
                {64, 64},
                {pattern(64), pattern(64, 0x80)},
                {{2, kCompleted, 64}, {3, kCompleted, 64}},
                {pattern(64), pattern(64, 0x80)}},
        // A host sending 16-byte packets to a 12-byte endpoint: a packet counts for 12 bytes,
        // and the next packet lands behind those 12.
        Ep1Case{"LongPacketCountsTheEndpointSize",
                12,
                {24},
                {pattern(24, 0x20)},
                {{2, kShort, 20}},
                {cat(pattern(12, 0x20), pattern(8, 0x30))}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Halt, toggles and flushed queues
// ------------------------------------------------------------

struct HaltCase {
    const char* name;
    uint32_t ep;
    bool reEnable;  // the halt ends by enabling the endpoint again (a new configuration)
};
std::ostream& operator<<(std::ostream& os, const HaltCase& c) {
    return os << c.name;
}
using Halt = UsbDriverTable<HaltCase>;

TEST_P(Halt, EndsWithTheToggleBackAtData0) {
    const HaltCase& c = GetParam();
    const bool in = c.ep & 0x80;
    start(kAttachOnSession | kEager);
    ASSERT_EQ(enable(c.ep, kInterrupt, 64), kNone);
    // Queues request i first and then lets the host move one packet in the endpoint's direction.
    // OUT data starts at value i, so the data of the second transfer cannot be mistaken for that
    // of the first.
    auto transfer = [&](uint32_t i) {
        if (in) {
            EXPECT_EQ(submit(c.ep, i, 8, 1), kNone);
            return await([&](zsim::UsbHost::Done d) { host().interruptIn(0, 0x81, 8, d); });
        }
        EXPECT_EQ(submit(c.ep, i, 64), kNone);
        return outEp1(pattern(64, uint8_t(i)));
    };
    // One packet before the halt moves the toggle to DATA1. Without it the return to DATA0 could
    // not be told from a toggle that had stayed there.
    EXPECT_EQ(transfer(2).status, zsim::kUsbOk);
    const uint8_t toggle = in ? UsbController::DTGLIN : UsbController::DTGLOUT;
    EXPECT_EQ(epStatus(1) & toggle, toggle) << "one packet moved: the toggle is DATA1";

    EXPECT_EQ(result("DRV_USBFSV1_DEVICE_EndpointStall", {handle, c.ep}), kNone);
    EXPECT_TRUE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, c.ep}));
    const auto stalled =
        in ? await([&](zsim::UsbHost::Done d) { host().interruptIn(0, 0x81, 8, d); })
           : outEp1(pattern(64));
    EXPECT_EQ(stalled.status, zsim::kUsbEpipe);

    if (c.reEnable) {
        EXPECT_EQ(enable(c.ep, kInterrupt, 64), kNone);
    } else {
        EXPECT_EQ(result("DRV_USBFSV1_DEVICE_EndpointStallClear", {handle, c.ep}), kNone);
    }
    EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, c.ep}));
    // One mask for both effects of ending a halt: the direction's toggle is back at DATA0 and its
    // stall request is gone.
    EXPECT_EQ(epStatus(1) & (toggle | (in ? UsbController::STALLRQ1 : UsbController::STALLRQ0)), 0);
    // The host has to restart its toggle along with the device, as USB asks after a halt is
    // cleared or an endpoint is configured again. Otherwise the two sides would disagree on the
    // next packet.
    host().resetToggle(0, uint8_t(c.ep));
    const size_t logFrom = host().log().size();
    const auto after = transfer(3);
    EXPECT_EQ(after.status, zsim::kUsbOk);
    const auto& log = host().log();
    bool data0 = false;
    // The last acknowledged transaction decides; transfer(3) moves a single packet, so that is the
    // one meant.
    for (size_t i = logFrom; i < log.size(); ++i)
        if (log[i].handshake == UsbHandshake::Ack) data0 = !log[i].data1;
    EXPECT_TRUE(data0) << host().logText();
    if (in) {
        EXPECT_EQ(after.data, memory(buffer(3), 8));
    } else {
        EXPECT_EQ(memory(buffer(3), 64), pattern(64, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Ep1, Halt,
                         ::testing::Values(HaltCase{"OutStallAndClear", 0x01, false},
                                           HaltCase{"OutEnabledAgain", 0x01, true},
                                           HaltCase{"InStallAndClear", 0x81, false},
                                           HaltCase{"InEnabledAgain", 0x81, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// After its queue is flushed, bank 0 of endpoint 1 takes no packet into the buffer of the
// request the client owns again: the host is answered with NAK (or STALL) until a new request.
struct FlushCase {
    const char* name;
    std::vector<std::pair<const char*, uint32_t>> ops;  // driver operation, endpoint
    int status;                                         // the flushed request's status
};
std::ostream& operator<<(std::ostream& os, const FlushCase& c) {
    return os << c.name;
}
using Flush = UsbDriverTable<FlushCase>;

TEST_P(Flush, LeavesBank0BusyUntilTheNextRequest) {
    const FlushCase& c = GetParam();
    start(kAttachOnSession | kEager);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    ASSERT_EQ(submit(0x01, 2, 64), kNone);
    // Taken before the flush, so that any byte landing in the buffer afterwards is visible.
    const std::vector<uint8_t> before = memory(buffer(2), 64);
    for (const auto& [fn, ep] : c.ops) EXPECT_EQ(result(fn, {handle, ep}), kNone) << fn;
    // A flushed request reports the 64 bytes it was submitted with although nothing arrived,
    // unlike a single cancel, which reports 0.
    EXPECT_EQ(done(), (std::vector<Done>{{2, c.status, 64}}));
    // One transaction, so that the NAK itself is the result.
    const auto nak = transaction({UsbToken::Out, 0, 1, false, pattern(64, 0x55)});
    EXPECT_EQ(nak.handshake, UsbHandshake::Nak);
    badge().runFor(us(200));
    EXPECT_EQ(memory(buffer(2), 64), before) << "nothing landed in the flushed request";
    host().resetToggle(0, 1);
    // A new request frees the bank again; this shows the endpoint was held back and not shut off.
    ASSERT_EQ(submit(0x01, 3, 64), kNone);
    EXPECT_EQ(outEp1(pattern(64, 0x66)).status, zsim::kUsbOk);
    EXPECT_EQ(memory(buffer(3), 64), pattern(64, 0x66));
}

// Both ways leave the endpoint enabled with an empty queue and differ in the status the request
// ends with: kAborted for the cancel, kHalt for the stall.
INSTANTIATE_TEST_SUITE_P(
    Ep1, Flush,
    ::testing::Values(FlushCase{"CancelAll", {{"DRV_USBFSV1_DEVICE_IRPCancelAll", 0x01}}, kAborted},
                      FlushCase{"StallThenClear",
                                {{"DRV_USBFSV1_DEVICE_EndpointStall", 0x01},
                                 {"DRV_USBFSV1_DEVICE_EndpointStallClear", 0x01}},
                                kHalt}),
    [](const auto& info) { return std::string(info.param.name); });

// A client may submit a request again from its callback, also when a flush in the interrupt
// ended it (a halt set or cleared by the host, a bus reset): the flush ends that one too, and
// the interrupt returns.
TEST_F(UsbDriver, ARequestSubmittedAgainFromItsFlushIsFlushedOnceMore) {
    start(kAttachOnSession | kEager | kResubmitOnceOnAbort);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    struct Step {
        const char* name;
        uint32_t irp;
        int status;
    };
    // The order matters, since the endpoint is not enabled again between steps: halted by the
    // first, released by the second, and then reset with the bus, after which it is enabled anew.
    for (const Step& step :
         {Step{"SET_FEATURE(ENDPOINT_HALT)", 3, kHalt},
          Step{"CLEAR_FEATURE(ENDPOINT_HALT)", 4, kTerminated}, Step{"bus reset", 2, kAborted}}) {
        SCOPED_TRACE(step.name);
        const size_t from = doneCount();
        ASSERT_EQ(submit(0x01, step.irp, 64), kNone);
        if (step.status == kAborted) {
            host().busReset();
        } else {
            // Standard requests to an endpoint: 3 is SET_FEATURE, 1 is CLEAR_FEATURE, feature 0 is
            // the halt and the index 0x01 names endpoint 1 OUT.
            host().control(0, {0x02, uint8_t(step.status == kHalt ? 0x03 : 0x01), 0, 0x01, 0});
        }
        badge().runFor(ms(30));
        // Arriving at SYS_Tasks shows the main loop runs again. A flush that kept serving requests
        // put back by the callback would hold the core in the interrupt.
        ASSERT_EQ(badge().runUntilSymbol("SYS_Tasks", ms(100)), StopReason::Symbol)
            << "the interrupt did not return";
        std::vector<Done> ended;
        // The control transfers and the reset add completions of their own to the log, so just
        // this step's request is kept.
        for (const Done& d : done(from))
            if (d.irp == step.irp) ended.push_back(d);
        // Two equal entries: the request as queued by the test, and the same one after the
        // callback submitted it again. The client does that once for each abort, which bounds the
        // sequence.
        EXPECT_EQ(ended,
                  (std::vector<Done>{{step.irp, step.status, 64}, {step.irp, step.status, 64}}));
    }
    // The queue is empty and whole: a request goes in and takes the host's packet.
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    host().resetToggle(0, 1);
    ASSERT_EQ(submit(0x01, 2, 64), kNone);
    EXPECT_EQ(outEp1(pattern(64, 0x11)).status, zsim::kUsbOk);
    EXPECT_EQ(memory(buffer(2), 64), pattern(64, 0x11));
}

// Cancel: a request queued behind the head is called back at once and the others stay linked in
// order; the head is only marked, and ends at its endpoint's next completion.
TEST_F(UsbDriver, CancelEndsAQueuedRequestAtOnceAndTheHeadAtItsNextPacket) {
    start(kAttachOnSession | kEager);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    for (uint32_t i : {2u, 3u, 4u, 5u}) ASSERT_EQ(submit(0x01, i, 64), kNone);
    // Request 3 stands directly behind the head. After it is unlinked request 4 takes that place,
    // so cancelling 4 next checks the links the first cancel left.
    EXPECT_EQ(result("DRV_USBFSV1_DEVICE_IRPCancel", {handle, irp(3, 64)}), kNone);
    EXPECT_EQ(done(), (std::vector<Done>{{3, kAborted, 0}}));
    EXPECT_EQ(result("DRV_USBFSV1_DEVICE_IRPCancel", {handle, irp(4, 64)}), kNone);
    EXPECT_EQ(done(), (std::vector<Done>{{3, kAborted, 0}, {4, kAborted, 0}}));
    // The head may be in the controller's hands, with bank 0 open for a packet, so it cannot be
    // given back right away.
    EXPECT_EQ(result("DRV_USBFSV1_DEVICE_IRPCancel", {handle, irp(2, 64)}), kNone);
    EXPECT_EQ(done().size(), 2u) << "the head is not called back";
    // The next packet ends the cancelled head with nothing taken; the one after it goes to the
    // request still queued.
    EXPECT_EQ(outEp1(pattern(64, 0x10)).status, zsim::kUsbOk);
    EXPECT_EQ(outEp1(pattern(64, 0x50)).status, zsim::kUsbOk);
    badge().runFor(us(200));
    // The marked head ends kCompleted with size 0, not kAborted, and uses up the 0x10 packet.
    // Request 5 then gets the whole 0x50 packet, which shows that the queue survived both
    // removals.
    EXPECT_EQ(done(),
              (std::vector<Done>{
                  {3, kAborted, 0}, {4, kAborted, 0}, {2, kCompleted, 0}, {5, kCompleted, 64}}));
    EXPECT_EQ(memory(buffer(5), 64), pattern(64, 0x50));
}

// ---- Endpoint operations and result codes -------------------------------------------------------

struct CodeCase {
    const char* name;
    // Run when the case's turn comes, so a request is prepared with irp() at that point of the
    // sequence and not while the table is built.
    std::function<int(DriverRig&)> op;
    int expected;
    // The driver's lock is held by someone else during the call. The operation then has to give up
    // with its code rather than wait.
    bool lockTaken = false;
};

TEST_F(UsbDriver, OperationsAnswerWithTheirResultCodes) {
    start(kAttachOnSession | kEager);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    const uint32_t h = handle;
    // Builds an operation from a name and arguments. Both are captured by copy, because the
    // closure is called after this helper has returned.
    auto drv = [](const char* fn, std::vector<uint32_t> args) {
        return [fn, args](DriverRig& r) { return r.result(fn, args); };
    };
    // The cases run in order and build on each other. The submit of 0 bytes leaves request 2
    // queued, which makes the next submit answer kInUse; the last cancel-all ends it, so the final
    // cancel finds nothing to cancel. Ten bytes are refused because they are not a whole number of
    // 64-byte packets.
    const std::vector<CodeCase> cases = {
        {"enable endpoint 2", drv("DRV_USBFSV1_DEVICE_EndpointEnable", {kInvalid, 0x02, 3, 64}),
         kEndpointInvalid},
        {"enable size 7", drv("DRV_USBFSV1_DEVICE_EndpointEnable", {h, 0x01, 3, 7}),
         kEndpointInvalid},
        {"enable size 1025", drv("DRV_USBFSV1_DEVICE_EndpointEnable", {h, 0x01, 3, 1025}),
         kEndpointInvalid},
        {"enable invalid handle", drv("DRV_USBFSV1_DEVICE_EndpointEnable", {kInvalid, 0x01, 3, 64}),
         kParameter},
        {"control enable of endpoint 1",
         drv("DRV_USBFSV1_DEVICE_EndpointEnable", {h, 0x01, kControl, 64}), kEndpointInvalid},
        {"control enable of 65 bytes",
         drv("DRV_USBFSV1_DEVICE_EndpointEnable", {h, 0x00, kControl, 65}), kEndpointInvalid},
        {"disable endpoint 2", drv("DRV_USBFSV1_DEVICE_EndpointDisable", {h, 0x02}),
         kEndpointInvalid},
        {"disable invalid handle", drv("DRV_USBFSV1_DEVICE_EndpointDisable", {kInvalid, 0x81}),
         kParameter},
        {"stall endpoint 2", drv("DRV_USBFSV1_DEVICE_EndpointStall", {kInvalid, 0x82}),
         kEndpointInvalid},
        {"stall invalid handle", drv("DRV_USBFSV1_DEVICE_EndpointStall", {kInvalid, 0x81}),
         kParameter},
        {"stall, lock taken", drv("DRV_USBFSV1_DEVICE_EndpointStall", {h, 0x01}), kOsal, true},
        {"stall clear, lock taken", drv("DRV_USBFSV1_DEVICE_EndpointStallClear", {h, 0x01}), kOsal,
         true},
        {"submit invalid handle",
         [](DriverRig& r) {
             return r.result("DRV_USBFSV1_DEVICE_IRPSubmit", {kInvalid, 0x01, r.irp(2, 64)});
         },
         kParameter},
        {"submit handle 0",
         [](DriverRig& r) {
             return r.result("DRV_USBFSV1_DEVICE_IRPSubmit", {0, 0x01, r.irp(2, 64)});
         },
         kParameter},
        {"submit endpoint 2", [](DriverRig& r) { return r.submit(0x02, 2, 64); }, kEndpointInvalid},
        {"submit on a disabled direction", [](DriverRig& r) { return r.submit(0x81, 2, 8); },
         kNotConfigured},
        {"submit OUT of 10 bytes", [](DriverRig& r) { return r.submit(0x01, 2, 10); }, kParameter},
        {"submit, lock taken", [](DriverRig& r) { return r.submit(0x01, 2, 64); }, kOsal, true},
        {"submit OUT of 0 bytes", [](DriverRig& r) { return r.submit(0x01, 2, 0); }, kNone},
        {"submit again while queued",
         [](DriverRig& r) {
             return r.result("DRV_USBFSV1_DEVICE_IRPSubmit", {r.handle, 0x01, r.irp(2, 64)});
         },
         kInUse},
        {"cancel invalid handle",
         [](DriverRig& r) {
             return r.result("DRV_USBFSV1_DEVICE_IRPCancel", {kInvalid, r.irp(2, 0)});
         },
         kParameter},
        {"cancel no request", drv("DRV_USBFSV1_DEVICE_IRPCancel", {h, 0}), kParameter},
        {"cancel, lock taken",
         [](DriverRig& r) {
             return r.result("DRV_USBFSV1_DEVICE_IRPCancel", {r.handle, r.irp(2, 0)});
         },
         kOsal, true},
        {"cancel-all endpoint 3", drv("DRV_USBFSV1_DEVICE_IRPCancelAll", {kInvalid, 0x03}),
         kEndpointInvalid},
        {"cancel-all invalid handle", drv("DRV_USBFSV1_DEVICE_IRPCancelAll", {kInvalid, 0x01}),
         kParameter},
        {"cancel-all, lock taken", drv("DRV_USBFSV1_DEVICE_IRPCancelAll", {h, 0x01}), kOsal, true},
        {"cancel-all", drv("DRV_USBFSV1_DEVICE_IRPCancelAll", {h, 0x01}), kNone},
        {"cancel an ended request",
         [](DriverRig& r) {
             return r.result("DRV_USBFSV1_DEVICE_IRPCancel", {r.handle, r.irp(2, 0)});
         },
         kParameter},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t doneBefore = doneCount();
        std::vector<bool> lines;
        for (int l = 80; l < 84; ++l) lines.push_back(badge().machine().irqEnabled(l));
        if (c.lockTaken) call("usbDrvTestLockSet", {0});
        EXPECT_EQ(c.op(*this), c.expected);
        if (c.lockTaken) {
            // An operation that could not take the lock must not release it either. 0 is taken, 1
            // is free.
            EXPECT_EQ(call("usbDrvTestLock"), 0u) << "the lock stays with its holder";
            call("usbDrvTestLockSet", {1});
        }
        // A refused call must have no side effect on the queue, so no completion may appear.
        if (c.expected != kNone) {
            EXPECT_EQ(doneCount(), doneBefore) << "nothing ended";
        }
        for (int l = 80; l < 84; ++l) EXPECT_EQ(badge().machine().irqEnabled(l), lines[l - 80]);
        EXPECT_EQ(call("usbDrvTestLock"), 1u);
    }
    EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {h, 0x01}));
}

// The guard masks the four lines and enables again exactly those that were enabled.
TEST_F(UsbDriver, GuardRestoresExactlyTheLinesThatWereEnabled) {
    start(kAttachOnSession | kEager);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> ops = {
        {"DRV_USBFSV1_DEVICE_EndpointStall", {handle, 0x01}},
        {"DRV_USBFSV1_DEVICE_EndpointStallClear", {handle, 0x01}},
        {"DRV_USBFSV1_DEVICE_IRPCancelAll", {handle, 0x01}},
        {"DRV_USBFSV1_DEVICE_EndpointDisable", {handle, 0x81}},
    };
    constexpr uint32_t kIser = 0xE000E100 + 4 * (80 / 32), kIcer = 0xE000E180 + 4 * (80 / 32);
    // None, all four, the two alternating pairs and the last one alone: a guard that turned all
    // lines on afterwards, or looked at one line for all, would fail on a mixed mask.
    for (uint32_t mask : {0x0u, 0xFu, 0x5u, 0xAu, 0x8u}) {
        for (const auto& [fn, args] : ops) {
            SCOPED_TRACE(std::string(fn) + " with lines " + std::to_string(mask));
            // A write to set-enable cannot turn a line off, so the four are cleared first and the
            // wanted ones set after.
            badge().machine().write32(kIcer, 0xFu << 16);
            badge().machine().write32(kIser, mask << 16);
            EXPECT_EQ(result(fn, args), kNone);
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(badge().machine().irqEnabled(80 + l), bool(mask & (1u << l)));
        }
        // A submit too, with the client's request.
        badge().machine().write32(kIcer, 0xFu << 16);
        badge().machine().write32(kIser, mask << 16);
        EXPECT_EQ(submit(0x01, 2, 64), kNone);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(badge().machine().irqEnabled(80 + l), bool(mask & (1u << l)));
        // Ends request 2 again; left queued, it would be refused as in use on the next mask.
        EXPECT_EQ(result("DRV_USBFSV1_DEVICE_IRPCancelAll", {handle, 0x01}), kNone);
    }
    // The last mask leaves three lines off, so they are switched on again for whatever follows.
    badge().machine().write32(kIser, 0xFu << 16);
}

TEST_F(UsbDriver, EndpointsAreProgrammedAsEnableAndDisableSay) {
    start(kAttachOnSession | kEager);
    const uint32_t table = read32(kUsb + UsbController::DESCADD);
    // A table entry is 32 bytes per endpoint, two banks of 16, with the packet-size word at offset
    // 4 of each bank.
    auto pcksize = [&](unsigned ep, unsigned bank) {
        return read32(table + 32 * ep + 16 * bank + 4);
    };
    // Bits 28 to 30 hold the size code, where code n stands for 8 << n bytes: 3 is 64 and 4 is
    // 128.
    auto code = [&](unsigned ep, unsigned bank) { return (pcksize(ep, bank) >> 28) & 7; };
    // Endpoint 0 as the reset handling enabled it.
    EXPECT_EQ(badge().read8(epReg(0, UsbController::EPCFG)), 0x11);
    // Bits 0x01 and 0x02 are the two banks' completions. Endpoint 0 has 0x10 in addition, which
    // endpoint 1 does not get below.
    EXPECT_EQ(badge().read8(epReg(0, UsbController::EPINTENSET)), 0x13);
    EXPECT_EQ(code(0, 0), 3u);
    EXPECT_EQ(code(0, 1), 3u);
    EXPECT_EQ(read32(table), addressOf("gDrvEP0BufferBank0"));
    EXPECT_EQ(read32(table + 16), addressOf("gDrvEP0BufferBank1"));
    // Endpoint 1: IN, then OUT, as interrupt endpoints of 64 bytes.
    ASSERT_EQ(enable(0x81, kInterrupt, 64), kNone);
    EXPECT_EQ(badge().read8(epReg(1, UsbController::EPCFG)), 0x40);
    EXPECT_EQ(badge().read8(epReg(1, UsbController::EPINTENSET)), 0x02);
    EXPECT_EQ(epStatus(1) & UsbController::BK1RDY, 0);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    // OUT adds its nibble and leaves the one IN wrote, so 0x40 becomes 0x44. Each nibble is the
    // transfer type plus one: 3 gives 4, and the control type 0 gives 1.
    EXPECT_EQ(badge().read8(epReg(1, UsbController::EPCFG)), 0x44);
    EXPECT_EQ(badge().read8(epReg(1, UsbController::EPINTENSET)), 0x03);
    // A ready OUT bank counts as full, so the host gets NAK until a request frees it. The IN bank
    // is the reverse: not ready means there is nothing to send.
    EXPECT_EQ(epStatus(1) & UsbController::BK0RDY, UsbController::BK0RDY) << "OUT answered NAK";
    EXPECT_EQ(code(1, 0), 3u);
    EXPECT_EQ(code(1, 1), 3u);
    // Sizes: 65 takes the 128-byte code, 1024 the largest.
    ASSERT_EQ(enable(0x81, kInterrupt, 65), kNone);
    EXPECT_EQ(code(1, 1), 4u);
    ASSERT_EQ(enable(0x81, kInterrupt, 1024), kNone);
    EXPECT_EQ(code(1, 1), 7u);
    ASSERT_EQ(enable(0x81, kInterrupt, 64), kNone);
    for (uint32_t ep : {0x00u, 0x80u, 0x01u, 0x81u})
        EXPECT_TRUE(call("DRV_USBFSV1_DEVICE_EndpointIsEnabled", {handle, ep})) << ep;
    // A stalled direction stays stalled through disable; disable of all leaves all disabled.
    EXPECT_EQ(result("DRV_USBFSV1_DEVICE_EndpointStall", {handle, 0x81}), kNone);
    EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, 0x01})) << "OUT runs on";
    // 0x10 is not an endpoint number here but selects every endpoint at once; a plain number such
    // as 0x02 is refused instead.
    EXPECT_EQ(result("DRV_USBFSV1_DEVICE_EndpointDisable", {handle, 0x10}), kNone);
    for (uint32_t ep : {0x00u, 0x80u, 0x01u, 0x81u})
        EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsEnabled", {handle, ep})) << ep;
    EXPECT_EQ(badge().read8(epReg(0, UsbController::EPCFG)), 0);
    EXPECT_EQ(badge().read8(epReg(1, UsbController::EPCFG)), 0);
    EXPECT_TRUE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, 0x81}));
    EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsStalled", {handle, 0x85}));
    // Endpoint 0 by either direction.
    for (uint32_t ep : {0x00u, 0x80u}) {
        ASSERT_EQ(enable(0x00, kControl, 64), kNone);
        EXPECT_EQ(result("DRV_USBFSV1_DEVICE_EndpointDisable", {handle, ep}), kNone);
        EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsEnabled", {handle, 0x00}));
        EXPECT_FALSE(call("DRV_USBFSV1_DEVICE_EndpointIsEnabled", {handle, 0x80}));
    }
}

// ---- The operations the images do not link ------------------------------------------------

TEST_F(UsbDriver, DeinitialiseStatusAndHostBusOperations) {
    boot();
    // The driver's handle is the address of its object, as the Open call further down confirms;
    // the functions taking an index use 0 for the same instance.
    const uint32_t h = addressOf("gDrvUSBObj");
    const uint32_t ctrlb = kUsb + UsbController::CTRLB;
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {0})), 2) << "ready";
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {kInvalid})), -1);
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {1})), -1);
    // Host resume and suspend: start-of-frame generation on and off.
    const uint16_t before = badge().read16(ctrlb);
    EXPECT_EQ(call("DRV_USBFSV1_HOST_Resume", {kInvalid}), 0u);
    EXPECT_EQ(call("DRV_USBFSV1_HOST_Suspend", {kInvalid}), 0u);
    EXPECT_EQ(badge().read16(ctrlb), before);
    EXPECT_EQ(call("DRV_USBFSV1_HOST_Resume", {h}), 1u);
    // Bit 0x0100 is added by the resume and taken away by the suspend, with the other bits of the
    // register left as they were.
    EXPECT_EQ(badge().read16(ctrlb), before | 0x0100);
    EXPECT_EQ(call("DRV_USBFSV1_HOST_Suspend", {h}), 1u);
    EXPECT_EQ(badge().read16(ctrlb), before);
    // De-initialisation of what is not the instance changes nothing.
    call("DRV_USBFSV1_Deinitialize", {kInvalid});
    call("DRV_USBFSV1_Deinitialize", {1});
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {0})), 2);
    EXPECT_TRUE(badge().read8(kUsb + UsbController::CTRLA) & UsbController::CTRLA_ENABLE);
    // The instance: uninitialised, controller disabled, lines off and not pending, client gone.
    call("usbDrvTestLines", {0});
    badge().machine().write32(0xE000E200 + 4 * (80 / 32), 0xFu << 16);  // all four pending
    call("DRV_USBFSV1_Deinitialize", {0});
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {0})), 0);
    EXPECT_FALSE(badge().read8(kUsb + UsbController::CTRLA) & UsbController::CTRLA_ENABLE);
    for (int l = 80; l < 84; ++l) {
        EXPECT_FALSE(badge().machine().irqEnabled(l)) << l;
        EXPECT_FALSE(badge().machine().irqPending(l)) << l;
    }
    // A second call finds the instance already gone and must leave it so.
    call("DRV_USBFSV1_Deinitialize", {0});
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {0})), 0);
    EXPECT_EQ(call("DRV_USBFSV1_Open", {0, 0}), h) << "the client was closed";
    // Initialised again: ready, and the lines stay off until start-up code enables them.
    EXPECT_EQ(call("DRV_USBFSV1_Initialize", {0, addressOf("drvUSBInit")}), 0u);
    EXPECT_EQ(int(call("DRV_USBFSV1_Status", {0})), 2);
    // Initialisation does not enable the lines itself; code that relies on interrupts has to do
    // that after it.
    for (int l = 80; l < 84; ++l) EXPECT_FALSE(badge().machine().irqEnabled(l)) << l;
}

TEST_F(UsbDriver, SingleVectorEntryServesLikeTheFourEntries) {
    start(kAttachOnSession | kEager);
    call("usbDrvTestLines", {0});
    // Several frames pass unserved, yet they leave one pending flag, which is why exactly one more
    // event is expected below.
    badge().runFor(ms(3));
    ASSERT_TRUE(badge().read16(kUsb + UsbController::INTFLAG) & 0x0004);
    // Sets all four lines pending in the NVIC, so the entry finds them as it would if each had
    // fired.
    badge().machine().write32(0xE000E200 + 4 * (80 / 32), 0xFu << 16);
    const size_t n = events().size();
    call("DRV_USBFSV1_USB_Handler");
    const auto e = events();
    ASSERT_EQ(e.size(), n + 1);
    EXPECT_EQ(e.back(), kSof);
    // Served and acknowledged. (The lines' pending bits were cleared at entry, while the flag
    // still held line 81 high, so that one latched again: the NVIC keeps it until taken.)
    EXPECT_FALSE(badge().read16(kUsb + UsbController::INTFLAG) & 0x0004);
    call("usbDrvTestLines", {1});
}

// ---- The capture of a run with a host attached -------------------------------------------------

using tag7tests::commandOutput;

TEST_F(UsbDriver, PacketAnalyserDecodesTheCaptureWithoutAMalformedPacket) {
    // The process id in the name keeps test processes running at the same time from writing to one
    // file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tag7_usb_driver_" + std::to_string(getpid()) + ".pcap"))
                                 .string();
    boot();
    handle = call("usbDrvTestStart", {kAttachOnSession | kEager});
    // The capture opens before the cable goes in so that it holds the whole session. start() plugs
    // the cable itself, so its steps are written out here.
    ASSERT_TRUE(badge().captureUsb(path));
    badge().plugUsb(true);
    badge().runFor(ms(150));
    EXPECT_EQ(control(kRead18).status, zsim::kUsbOk);
    EXPECT_EQ(control(kRead100).status, zsim::kUsbOk);
    EXPECT_EQ(control(kNoData).status, zsim::kUsbOk);
    EXPECT_EQ(control(kWrite10, pattern(10)).status, zsim::kUsbOk);
    EXPECT_EQ(control({0xC0, 0xFF, 0, 0, 8}).status, zsim::kUsbEpipe);
    ASSERT_EQ(enable(0x01, kInterrupt, 64), kNone);
    ASSERT_EQ(submit(0x01, 2, 64), kNone);
    EXPECT_EQ(outEp1(pattern(64)).status, zsim::kUsbOk);
    badge().runFor(ms(5));
    badge().reset();  // ends the capture
    recordWrites();
    const std::string fields = commandOutput(
        "tshark -r '" + path + "' -T fields -e usb.urb_type -e usb.urb_status 2>/dev/null");
    // Six transfers ran, five on endpoint 0 and one on endpoint 1, and each is captured as a
    // submission and a completion: 12 lines. The stalled request counts like the others.
    EXPECT_EQ(std::count(fields.begin(), fields.end(), '\n'), 12) << fields;
    const std::string verbose = commandOutput("tshark -r '" + path + "' -V 2>&1");
    // Checked first because output without "Malformed" proves nothing if the tool did not run;
    // stderr is merged in so the message shows why.
    EXPECT_NE(verbose.find("URB"), std::string::npos) << "tshark read nothing: " << verbose;
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tag7test

// The enumerating host against the controller model with no firmware behind it: a device whose
// pull-up is on but which never serves a bus reset, and one that takes setup packets but never
// answers them.
#include "board/usb_enumerator.hpp"
#include "usb_rig.hpp"

namespace zsim::usbtest {
namespace {

struct Recorder {
    std::vector<UsbEnumeration> results;
    UsbEnumerator::Done done() {
        return [this](const UsbEnumeration& e) { results.push_back(e); };
    }
};

std::vector<SimTime> resetBegins(const UsbHost& host) {
    std::vector<SimTime> out;
    for (const auto& e : host.log())
        if (e.kind == UsbLogEntry::Kind::ResetBegin) out.push_back(e.time);
    return out;
}

// Three attempts, each a port reset and a device descriptor read that gets no handshake, 100 ms
// apart; then nothing until the device disconnects and connects again.
TEST(UsbEnumerator, GivesUpAfterThreeAttemptsUntilTheDeviceIsPluggedAgain) {
    Rig r;
    UsbEnumerator host(r.sched, r.host);
    Recorder rec;
    host.autoEnumerate({}, rec.done());
    r.enableController();  // pull-up on, nobody serves the resets
    ASSERT_EQ(r.host.log().at(0).kind, UsbLogEntry::Kind::Connect);
    const SimTime connected = r.host.log().at(0).time;
    r.runFor(ms(5000));
    ASSERT_EQ(rec.results.size(), 1u);
    const UsbEnumeration& e = rec.results[0];
    EXPECT_FALSE(e.ok);
    ASSERT_EQ(e.attempts.size(), 3u) << e.summary();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.attempts[i].step, "device descriptor read/64");
        EXPECT_EQ(e.attempts[i].status, kUsbEproto);
        if (i > 0) {
            EXPECT_EQ(e.attempts[i].start - e.attempts[i - 1].end, ms(100));
        }
    }
    EXPECT_EQ(e.attempts[0].start - connected, ms(100));  // debounce
    EXPECT_EQ(resetBegins(r.host).size(), 3u);            // and none since giving up
    // Three tries of each SETUP, no answer to any.
    size_t setups = 0;
    for (const auto& t : r.host.log())
        if (t.kind == UsbLogEntry::Kind::Transaction) {
            EXPECT_EQ(t.handshake, UsbHandshake::None);
            setups += t.token == UsbToken::Setup;
        }
    EXPECT_EQ(setups, 9u);

    r.host.unplug();
    r.runFor(ms(50));
    ASSERT_EQ(rec.results.size(), 1u);
    r.host.plug();
    r.runFor(ms(1000));
    ASSERT_EQ(rec.results.size(), 2u);
    EXPECT_EQ(rec.results[1].attempts.size(), 3u);
    EXPECT_EQ(resetBegins(r.host).size(), 6u);
}

// A device that takes the setup packet and then NAKs the data stage for ever: each attempt ends
// at the host's 5 s control time-out.
TEST(UsbEnumerator, UnansweredRequestEndsAtTheControlTimeOut) {
    Rig r;
    r.irq.onRise = [&r](int) {
        // A firmware stand-in that serves the bus reset and nothing else.
        r.w16(U::INTFLAG, r.r16(U::INTFLAG));
        r.w8(U::DADD, 0x80);
    };
    r.enableController();
    r.w16(U::INTENSET, U::INT_EORST);
    r.enableEp0();
    UsbEnumerator host(r.sched, r.host);
    UsbEnumerationPolicy policy;
    policy.attempts = 2;
    std::optional<UsbEnumeration> e;
    host.enumerate(policy, [&e](const UsbEnumeration& x) { e = x; });
    r.runFor(ms(11000));
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->ok);
    ASSERT_EQ(e->attempts.size(), 2u) << e->summary();
    for (const auto& a : e->attempts) {
        EXPECT_EQ(a.status, kUsbEnoent) << e->summary();
        // Reset, recovery, then the read for 5 s.
        EXPECT_GE(a.end - a.start, ms(20 + 10 + 5000));
        EXPECT_LT(a.end - a.start, ms(20 + 10 + 5001));
    }
}

}  // namespace
}  // namespace zsim::usbtest

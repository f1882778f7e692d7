// The transaction host against the controller model, with a small firmware stand-in serving
// endpoint 0 from the controller's interrupts: the stages of control transfers, the result
// codes, bus time, frames, NAK retries and toggles, and the port's reaction to a connect.
#include <gtest/gtest.h>

#include "usb_rig.hpp"

namespace zsim::usbtest {
namespace {

using Reply = Responder::Reply;

// The value 0x0100 selects descriptor type 1, index 0. The 64 bytes asked for exceed the 18 of the
// descriptor, so the answer fits one short packet, which ends the data stage without a zero-length
// packet.
const UsbSetup kGetDevice{0x80, 6, 0x0100, 0, 64};
const std::vector<uint8_t> kDeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00,
                                                0x00, 0x40, 0x34, 0x12, 0x78, 0x56,
                                                0x00, 0x01, 0x01, 0x02, 0x00, 0x01};

// What a transaction looked like on the bus, for scripted expectations.
struct Seen {
    UsbToken token;
    bool data1;
    size_t bytes;
    UsbHandshake handshake;
    // Lets whole vectors of transactions be compared in one EXPECT_EQ. Address, endpoint and time
    // are not part of the comparison.
    bool operator==(const Seen&) const = default;
};
// Gives gtest readable text such as "IN DATA1 18 ACK" for a mismatch instead of a byte dump of the
// struct.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << toString(s.token) << (s.data1 ? " DATA1 " : " DATA0 ") << s.bytes << " "
              << toString(s.handshake);
}
// Keeps just the transactions, since the host's log also holds connect, disconnect and reset
// entries.
std::vector<Seen> transactions(const UsbHost& host) {
    std::vector<Seen> v;
    for (const auto& e : host.log())
        if (e.kind == UsbLogEntry::Kind::Transaction)
            v.push_back({e.token, e.data1, e.data.size(), e.handshake});
    return v;
}

struct HostRig : Rig {
    Responder fw{*this};
    explicit HostRig(UsbHostOptions o = quietHost()) : Rig(o) {
        attached();
        fw.start();
        host.clearLog();
    }
    // Submits a control transfer and advances simulated time in steps of 1 ms until the callback
    // has stored the result. The call may return up to 1 ms after the transfer ended, so tests
    // take times from the result and not from the scheduler.
    UsbTransferResult control(uint8_t address, const UsbSetup& s, std::vector<uint8_t> out = {}) {
        std::optional<UsbTransferResult> res;
        host.control(address, s, std::move(out), [&](const UsbTransferResult& x) { res = x; });
        // The bound is 7 s of simulated time. A control time-out set in the options has to stay
        // below it, or the loop gives up first and a default result is returned.
        for (int i = 0; i < 7000 && !res; ++i) runFor(ms(1));
        EXPECT_TRUE(res.has_value());
        return res.value_or(UsbTransferResult{});
    }
};

TEST(UsbHost, ControlTransferStages) {
    using T = UsbToken;
    using H = UsbHandshake;
    struct Case {
        const char* what;
        UsbSetup setup;
        Responder::Answer answer;
        std::vector<uint8_t> out;
        size_t received;
        std::vector<Seen> bus;
    };
    const Case cases[] = {
        {"read of 18 bytes asked with 64",
         kGetDevice,
         {Reply::Data, kDeviceDescriptor},
         {},
         18,
         {{T::Setup, false, 8, H::Ack}, {T::In, true, 18, H::Ack}, {T::Out, true, 0, H::Ack}}},
        {"read of 100 bytes: 64 and 36",
         {0x80, 6, 0x0200, 0, 255},
         {Reply::Data, bytes(100)},
         {},
         100,
         {{T::Setup, false, 8, H::Ack},
          {T::In, true, 64, H::Ack},
          {T::In, false, 36, H::Ack},
          {T::Out, true, 0, H::Ack}}},
        {"read of exactly 64 of 255: a zero-length packet ends it",
         {0x80, 6, 0x0200, 0, 255},
         {Reply::Data, bytes(64)},
         {},
         64,
         {{T::Setup, false, 8, H::Ack},
          {T::In, true, 64, H::Ack},
          {T::In, false, 0, H::Ack},
          {T::Out, true, 0, H::Ack}}},
        {"read of 64 asked with 64: no zero-length packet",
         {0x80, 6, 0x0200, 0, 64},
         {Reply::Data, bytes(100)},
         {},
         64,
         {{T::Setup, false, 8, H::Ack}, {T::In, true, 64, H::Ack}, {T::Out, true, 0, H::Ack}}},
        {"no data stage",
         {0x00, 9, 1, 0, 0},
         {Reply::NoData, {}},
         {},
         0,
         {{T::Setup, false, 8, H::Ack}, {T::In, true, 0, H::Ack}}},
        {"write of 10 bytes",
         {0x21, 9, 0x0200, 0, 10},
         {Reply::NoData, {}},
         bytes(10, 0x30),
         0,
         {{T::Setup, false, 8, H::Ack}, {T::Out, true, 10, H::Ack}, {T::In, true, 0, H::Ack}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case starts with fresh toggles, device address and recorded setups.
        HostRig r;
        r.fw.answer = [&](const std::vector<uint8_t>&) { return c.answer; };
        const auto res = r.control(0, c.setup, c.out);
        EXPECT_EQ(res.status, kUsbOk);
        EXPECT_EQ(res.data.size(), c.received);
        if (c.answer.reply == Reply::Data) {
            // Compares over the received length, because the answer can be longer: the case asking
            // for 64 has 100 bytes to offer.
            EXPECT_TRUE(std::equal(res.data.begin(), res.data.end(), c.answer.data.begin()));
        }
        EXPECT_EQ(transactions(r.host), c.bus) << r.host.logText();
        const auto packet = c.setup.bytes();
        EXPECT_EQ(r.fw.setups, (std::vector<std::vector<uint8_t>>{{packet.begin(), packet.end()}}));
        if (!c.out.empty()) {
            EXPECT_EQ(r.fw.outData, (std::vector<std::vector<uint8_t>>{c.out}));
        }
        EXPECT_TRUE(r.diag.reports.empty()) << r.diag.text();
    }
}

TEST(UsbHost, SetAddressThenTheNewAddress) {
    HostRig r;
    r.fw.answer = [](const std::vector<uint8_t>& s) {
        return s[1] == 6 ? Responder::Answer{Reply::Data, kDeviceDescriptor}
                         : Responder::Answer{Reply::NoData, {}};
    };
    EXPECT_EQ(r.control(0, {0x00, 5, 7, 0, 0}).status, kUsbOk);
    EXPECT_EQ(r.r8(U::DADD), U::DADD_ADDEN | 7u) << "applied after the status stage";
    EXPECT_EQ(r.control(7, kGetDevice).data, kDeviceDescriptor);
    EXPECT_EQ(r.control(0, kGetDevice).status, kUsbEproto) << "nobody at address 0 any more";
}

TEST(UsbHost, ResultCodes) {
    struct Case {
        const char* what;
        Reply reply;
        uint8_t address;
        int status;
        size_t attempts;  // SETUP transactions on the bus
    };
    const Case cases[] = {
        {"answered", Reply::Data, 0, kUsbOk, 1},
        {"stalled", Reply::Stall, 0, kUsbEpipe, 1},
        {"no device at the address: three tries", Reply::Data, 5, kUsbEproto, 3},
        {"never answered: time-out", Reply::Nothing, 0, kUsbEnoent, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UsbHostOptions o = quietHost();
        // Shortens the case without an answer; the other three end by themselves before it.
        o.controlTimeout = ms(50);
        HostRig r(o);
        r.fw.answer = [&](const std::vector<uint8_t>&) {
            return Responder::Answer{c.reply, kDeviceDescriptor};
        };
        const auto res = r.control(c.address, kGetDevice);
        EXPECT_EQ(res.status, c.status);
        // A SETUP without a handshake is sent again, so the count of SETUP tokens shows the
        // attempts. A stall is a valid answer and leads to no second one.
        size_t setups = 0;
        for (const auto& e : r.host.log()) setups += e.token == UsbToken::Setup;
        EXPECT_EQ(setups, c.attempts) << r.host.logText();
        if (c.status == kUsbEnoent) {
            // The transfer ends exactly at its deadline, not at the next frame or retry.
            EXPECT_EQ(res.completed - res.submitted, ms(50));
            // More than 50 NAKs in 50 ms means control retries come more than once per 1 ms frame,
            // unlike those of an interrupt endpoint.
            EXPECT_GT(res.naks, 50u) << "NAKed IN retried until the time-out";
        }
    }
}

TEST(UsbHost, BusTimeOfTransactions) {
    // Bits at 12 Mbit/s: token 35 (sync, PID, address, endpoint, CRC5, end of packet), data
    // packet 35 + 8 per byte, handshake 19, 8 bit times between packets, 18 of time-out.
    struct Case {
        UsbToken token;
        size_t bytes;
        UsbHandshake handshake;
        // Matters for an IN that brought data: when false, the 8-bit gap and 19-bit handshake give
        // way to the 18-bit time-out.
        bool hostAck;
        SimTime bits;
    };
    // For the first case, the data packet is 35 + 8 * 8 = 99 bits and the whole transaction 169
    // bits, about 14 us. An IN that is NAKed or unanswered has no data packet.
    const Case cases[] = {
        {UsbToken::Setup, 8, UsbHandshake::Ack, true, 35 + 8 + 99 + 8 + 19},
        {UsbToken::Out, 64, UsbHandshake::Nak, true, 35 + 8 + 547 + 8 + 19},
        {UsbToken::Out, 0, UsbHandshake::None, true, 35 + 8 + 35 + 18},
        {UsbToken::In, 18, UsbHandshake::Ack, true, 35 + 8 + 179 + 8 + 19},
        {UsbToken::In, 18, UsbHandshake::Ack, false, 35 + 8 + 179 + 18},
        {UsbToken::In, 0, UsbHandshake::Nak, true, 35 + 8 + 19},
        {UsbToken::In, 0, UsbHandshake::None, true, 35 + 18},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbHost::transactionTime(c.token, c.bytes, c.handshake, c.hostAck),
                  c.bits * kTicksPerSecond / 12'000'000)
            << toString(c.token) << " " << c.bytes << " " << toString(c.handshake);

    // A transfer's bus time is the sum of its transactions'; its simulated time is longer.
    HostRig r;
    r.fw.answer = [](const std::vector<uint8_t>&) {
        return Responder::Answer{Reply::Data, kDeviceDescriptor};
    };
    const auto res = r.control(0, kGetDevice);
    SimTime sum = 0;
    // The rig cleared the log after its set-up, so the sum covers this one transfer.
    for (const auto& e : r.host.log()) sum += e.busTime;
    EXPECT_EQ(res.busTime, sum);
    EXPECT_EQ(res.transactions, 3u);
    // SETUP with 8 bytes takes 169 bits, IN with 18 bytes 35 + 8 + 179 + 8 + 19 = 249, and the
    // empty status OUT 35 + 8 + 35 + 8 + 19 = 105.
    EXPECT_EQ(res.busTime, SimTime(169 + 249 + 105) * UsbHost::kBitTime);
    EXPECT_GE(res.completed - res.submitted, res.busTime);
}

TEST(UsbHost, TransactionsStayInsideFrames) {
    HostRig r;
    r.fw.answer = [](const std::vector<uint8_t>&) {
        // 255 bytes travel as 64, 64, 64 and 63, which gives several transactions to place in each
        // request.
        return Responder::Answer{Reply::Data, bytes(255)};
    };
    // Requests queued at every point of a frame.
    std::vector<SimTime> sofs;
    // Serves as the origin of the frame grid, so it has to be read before the loop shifts the time
    // off whole milliseconds.
    const SimTime start = r.sched.now();
    for (int i = 0; i < 40; ++i) {
        // control() and the 3 ms pause advance whole milliseconds, so this step alone moves the
        // submission within the frame: by 997 us in the first round and 22 us in the last, adding
        // up over the rounds.
        r.runFor(us(997) - us(25 * (i % 40)));
        r.control(0, {0x80, 6, 0x0200, 0, 255});
        r.runFor(ms(3));
    }
    for (const auto& e : r.host.log()) {
        if (e.kind != UsbLogEntry::Kind::Transaction) continue;
        const SimTime inFrame = (e.time - start) % ms(1);
        // The start of each frame is reserved for the start-of-frame packet.
        EXPECT_GE(inFrame, UsbHost::kSofTime) << e.text();
        // The whole transaction has to fit, so one that would cross the frame's end must wait for
        // the next frame.
        EXPECT_LE(inFrame + e.busTime, ms(1)) << e.text();
    }
}

TEST(UsbHost, InterruptOutRetriedOncePerFrameAndToggled) {
    HostRig r;
    r.enableEp1();
    r.w8(Rig::ep(1, U::EPINTENSET), U::TRCPT0);
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK0RDY);  // nothing armed: NAK
    std::vector<UsbTransferResult> done;
    auto record = [&](const UsbTransferResult& x) { done.push_back(x); };
    r.host.interruptOut(0, 1, bytes(64, 1), record);
    // The extra half frame puts the arming between two attempts: six are NAKed, and the seventh
    // finds the bank free.
    r.runFor(ms(5) + us(500));
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::BK0RDY);  // armed
    r.runFor(ms(2));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, kUsbOk);
    std::vector<SimTime> times;
    for (const auto& e : r.host.log()) times.push_back(e.time);
    ASSERT_EQ(times.size(), 7u) << r.host.logText();  // 6 NAKs, then the ACK
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], ms(1));
    // The six refused attempts left no report behind; the data is delivered once.
    EXPECT_EQ(r.fw.ep1Reports, (std::vector<std::vector<uint8_t>>{bytes(64, 1)}));

    // The next report goes as DATA1; after a bus reset the host starts again at DATA0.
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::BK0RDY);
    r.host.interruptOut(0, 1, bytes(10, 2), record);
    r.runFor(ms(2));
    EXPECT_TRUE(r.host.log().back().data1);
    r.host.busReset();
    r.runFor(ms(21));
    EXPECT_EQ(r.host.log().back().kind, UsbLogEntry::Kind::ResetEnd);
    // Address 0 has to be enabled again after the reset before the host can reach the device.
    r.w8(U::DADD, U::DADD_ADDEN);
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::BK0RDY);
    r.host.interruptOut(0, 1, bytes(10, 3), record);
    r.runFor(ms(2));
    EXPECT_FALSE(r.host.log().back().data1);
    EXPECT_EQ(done.size(), 3u);
    EXPECT_EQ(r.fw.ep1Reports.size(), 3u) << "the device reset its toggle too";
}

TEST(UsbHost, PortResetsTheDeviceItSeesConnect) {
    // Default options, unlike quietHost(), leave the reset on connect to the host. For the same
    // reason the test calls enableController() and not attached(), which would reset the bus
    // itself.
    Rig r(UsbHostOptions{});
    r.enableController();
    r.runFor(ms(200));
    // The connect must be the first entry, and the later times are measured from it: reset begins
    // after 100 ms and lasts 20 ms, well inside the 200 ms run.
    const SimTime connectedAt = r.host.log().at(0).time;
    using K = UsbLogEntry::Kind;
    std::vector<std::pair<K, SimTime>> seen;
    for (const auto& e : r.host.log()) seen.emplace_back(e.kind, e.time - connectedAt);
    EXPECT_EQ(seen, (std::vector<std::pair<K, SimTime>>{
                        {K::Connect, 0}, {K::ResetBegin, ms(100)}, {K::ResetEnd, ms(120)}}));
    EXPECT_TRUE(r.host.framesRunning());
    EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_EORST, U::INT_EORST);
    // Unplugged: the host sees the device go and stops its frames.
    r.host.unplug();
    EXPECT_FALSE(r.host.framesRunning());
    EXPECT_EQ(r.host.log().back().kind, K::Disconnect);
}

}  // namespace
}  // namespace zsim::usbtest

// The USB controller model on its own: registers, bus events, transactions against a descriptor
// table in RAM, DMA bounds, toggles, stalls, the four interrupt lines and the frame counter. The
// test plays the firmware; the scripted host sends the tokens.
#include <gtest/gtest.h>

#include "usb_rig.hpp"

namespace zsim::usbtest {
namespace {

// A valid 8-byte request for every test that needs a SETUP. The test plays the firmware and nobody
// acts on the request, so only its length and the unchanged copy in RAM matter.
const std::vector<uint8_t> kGetDevice = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00};

TEST(UsbController, ResetValuesAndSoftwareReset) {
    Rig r;
    EXPECT_EQ(r.r16(U::CTRLB), U::CTRLB_DETACH) << "detached (pull-up off) out of reset";
    EXPECT_FALSE(r.wire.pullUp());
    r.enableController();
    // The registers and one RAM byte get values that differ from their reset values, so the checks
    // after the reset cannot pass on something that was never changed.
    r.w8(U::DADD, 0x85);
    r.w16(U::INTENSET, 0x003D);
    r.w8(Rig::ep(1, U::EPCFG), 0x44);
    r.w8(Rig::ep(1, U::EPINTENSET), 0x03);
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK0RDY | U::DTGLIN);
    r.at(kTable) = 0x5A;

    r.w8(U::CTRLA, U::CTRLA_SWRST);
    EXPECT_EQ(r.r8(U::CTRLA), U::CTRLA_SWRST) << "the reset bit reads 1 until the reset is done";
    EXPECT_EQ(r.r8(U::SYNCBUSY), U::SYNCBUSY_SWRST);
    EXPECT_FALSE(r.wire.pullUp());
    // The reset takes kSyncTime to finish; until then CTRLA and SYNCBUSY both show the reset bit,
    // and only afterwards do they read 0.
    r.runFor(U::kSyncTime);
    EXPECT_EQ(r.r8(U::CTRLA), 0u);
    EXPECT_EQ(r.r8(U::SYNCBUSY), 0u);
    struct Reg {
        uint32_t off;
        unsigned size;
        uint32_t value;
    };
    // CTRLB is the one register here that does not come back as 0: its value 1 is the detach bit,
    // so firmware has to clear it again before the device can connect. Each register is read at
    // its own width.
    for (const Reg& g :
         {Reg{U::CTRLB, 2, 1}, Reg{U::DADD, 1, 0}, Reg{U::DESCADD, 4, 0}, Reg{U::INTENSET, 2, 0},
          Reg{U::INTFLAG, 2, 0}, Reg{Rig::ep(1, U::EPCFG), 1, 0},
          Reg{Rig::ep(1, U::EPINTENSET), 1, 0}, Reg{Rig::ep(1, U::EPSTATUS), 1, 0}})
        EXPECT_EQ(r.usb.busRead(g.off, g.size), g.value) << "register at +" << std::hex << g.off;
    EXPECT_EQ(r.at(kTable), 0x5A) << "RAM is not the controller's to reset";
    EXPECT_TRUE(r.takeReports().empty()) << r.diag.text();
}

TEST(UsbController, PullUpFollowsEnableAndDetach) {
    Rig r;
    // The host sees a device only while three things hold: the controller is enabled, DETACH is
    // clear and the cable is plugged. The steps below change them one at a time.
    auto connected = [&] { return r.host.deviceConnected(); };
    r.w16(U::CTRLB, 0);  // not detached, but not enabled either
    EXPECT_FALSE(connected());
    r.w8(U::CTRLA, U::CTRLA_ENABLE);
    EXPECT_FALSE(connected()) << "enabling takes its synchronisation time";
    r.runFor(U::kSyncTime);
    EXPECT_TRUE(connected());
    r.w16(U::CTRLB, U::CTRLB_DETACH);
    EXPECT_FALSE(connected());
    r.w16(U::CTRLB, 0);
    EXPECT_TRUE(connected());
    r.w8(U::CTRLA, U::CTRLA_SWRST);
    EXPECT_FALSE(connected()) << "software reset detaches (CTRLB back to 0x0001)";
    r.runFor(U::kSyncTime);
    // The cable is pulled while the pull-up is already off, so this changes nothing the host can
    // see and adds no log entry.
    r.host.unplug();
    r.w8(U::CTRLA, U::CTRLA_ENABLE);
    r.runFor(U::kSyncTime);
    r.w16(U::CTRLB, 0);
    EXPECT_TRUE(r.wire.pullUp());
    EXPECT_FALSE(connected()) << "no cable";
    r.host.plug();
    EXPECT_TRUE(connected());
    std::vector<UsbLogEntry::Kind> kinds;
    for (const auto& e : r.host.log()) kinds.push_back(e.kind);
    using K = UsbLogEntry::Kind;
    // The five entries are the end of the enable, the detach, its removal, the software reset and
    // the plug. Raising the pull-up with no cable logs nothing, and neither does the unplug before
    // it.
    EXPECT_EQ(kinds,
              (std::vector<K>{K::Connect, K::Disconnect, K::Connect, K::Disconnect, K::Connect}));
}

TEST(UsbController, FlagsAreWriteOneToClearAndEnablesASetClearPair) {
    Rig r;
    r.attached();
    r.host.suspend();
    r.runFor(ms(4));  // SUSPEND
    r.host.resume();
    r.runFor(ms(21));  // WAKEUP, EORSM
    r.busReset();      // EORST (acknowledged by the rig)
    // EORST is left out because the rig has already acknowledged it; the other four flags must all
    // be standing at once for the write tests below.
    const uint16_t raised = U::INT_SUSPEND | U::INT_WAKEUP | U::INT_EORSM | U::INT_SOF;
    EXPECT_EQ(r.r16(U::INTFLAG) & raised, raised);
    r.w16(U::INTFLAG, 0);
    EXPECT_EQ(r.r16(U::INTFLAG) & raised, raised) << "zeros change nothing";
    // Only the written bit may clear. Firmware relies on this to acknowledge one source without
    // losing others that rose meanwhile.
    r.w16(U::INTFLAG, U::INT_WAKEUP);
    EXPECT_EQ(r.r16(U::INTFLAG) & raised, raised & ~U::INT_WAKEUP);

    r.w16(U::INTENSET, 0x003D);
    r.w16(U::INTENCLR, U::INT_SOF);
    // 0x3D without the SOF bit, 0x04, is 0x39. The clear register reads back the same mask, not
    // the bits last written to it.
    EXPECT_EQ(r.r16(U::INTENSET), 0x0039u);
    EXPECT_EQ(r.r16(U::INTENCLR), 0x0039u) << "both registers read the enable mask";

    r.enableEp0();
    ASSERT_EQ(r.setup(0, 0, kGetDevice).handshake, UsbHandshake::Ack);
    // The SETUP left bank 0 marked busy. Without this the OUT below would get a NAK and TRCPT0
    // would never rise.
    r.w8(Rig::ep(0, U::EPSTATUSCLR), U::BK0RDY);
    // The packet is DATA1 because a SETUP sets both toggles; a DATA0 here would be acknowledged
    // but dropped, with no flag.
    ASSERT_EQ(r.out(0, 0, true, {}).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.epFlags(0), U::RXSTP | U::TRCPT0);
    r.w8(Rig::ep(0, U::EPINTFLAG), 0);
    EXPECT_EQ(r.epFlags(0), U::RXSTP | U::TRCPT0);
    r.w8(Rig::ep(0, U::EPINTFLAG), U::RXSTP);
    EXPECT_EQ(r.epFlags(0), U::TRCPT0);

    // EPSTATUSSET/EPSTATUSCLR change EPSTATUS bit by bit and read 0; EPSTATUS is read-only.
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::STALLRQ1 | U::BK0RDY);
    // Two bits are set and one is cleared, so the remaining STALLRQ1 shows that neither register
    // overwrites the bits it was not given.
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::BK0RDY);
    EXPECT_EQ(r.epStatus(1), U::STALLRQ1);
    EXPECT_EQ(r.r8(Rig::ep(1, U::EPSTATUSSET)), 0u);
    EXPECT_EQ(r.r8(Rig::ep(1, U::EPSTATUSCLR)), 0u);
    EXPECT_TRUE(r.takeReports().empty()) << r.diag.text();
    r.w8(Rig::ep(1, U::EPSTATUS), 0);
    EXPECT_EQ(r.takeReports().size(), 1u) << "a write to the read-only EPSTATUS is reported";
}

// Which interrupt line each source drives, and that a line is a level: high while flag and
// enable are both set.
TEST(UsbController, InterruptLines) {
    // A flag's enable and its acknowledge.
    struct Flag {
        // The bool picks the set or the clear register, so a single function turns the enable on
        // and off.
        std::function<void(Rig&, bool)> enable;
        std::function<void(Rig&)> clear;
    };
    // The bit is captured by value because the returned lambdas run long after this call has
    // ended.
    auto bus = [](uint16_t bit) {
        return Flag{[bit](Rig& r, bool on) { r.w16(on ? U::INTENSET : U::INTENCLR, bit); },
                    [bit](Rig& r) { r.w16(U::INTFLAG, bit); }};
    };
    // The same pair for an endpoint flag, which has its own enable and flag registers in the
    // endpoint's block.
    auto epf = [](unsigned n, uint8_t bit) {
        return Flag{[n, bit](Rig& r, bool on) {
                        r.w8(Rig::ep(n, on ? U::EPINTENSET : U::EPINTENCLR), bit);
                    },
                    [n, bit](Rig& r) { r.w8(Rig::ep(n, U::EPINTFLAG), bit); }};
    };
    struct Case {
        const char* source;
        std::function<void(Rig&)> raise;  // raises the flag (its enable still off)
        Flag flag;
        int line;
    };
    const std::vector<Case> cases = {
        {"start of frame", [](Rig& r) { r.runFor(ms(1)); }, bus(U::INT_SOF), 81},
        {"end of reset",
         [](Rig& r) {
             r.host.busReset();
             r.runFor(ms(21));
         },
         bus(U::INT_EORST), 80},
        {"suspend",
         [](Rig& r) {
             r.host.suspend();
             r.runFor(ms(4));
         },
         bus(U::INT_SUSPEND), 80},
        {"setup received", [](Rig& r) { r.setup(0, 0, kGetDevice); }, epf(0, U::RXSTP), 80},
        {"endpoint 0 OUT",
         [](Rig& r) {
             r.setup(0, 0, kGetDevice);
             r.w8(Rig::ep(0, U::EPSTATUSCLR), U::BK0RDY);
             r.out(0, 0, true, {});
         },
         epf(0, U::TRCPT0), 82},
        {"endpoint 0 IN",
         [](Rig& r) {
             r.setup(0, 0, kGetDevice);
             // Marks bank 1 as loaded; without it the IN would get a NAK and no flag.
             r.w8(Rig::ep(0, U::EPSTATUSSET), U::BK1RDY);
             r.in(0, 0);
         },
         epf(0, U::TRCPT1), 83},
        {"endpoint 1 OUT", [](Rig& r) { r.out(0, 1, false, bytes(8)); }, epf(1, U::TRCPT0), 82},
        {"endpoint 1 IN",
         [](Rig& r) {
             r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK1RDY);
             r.in(0, 1);
         },
         epf(1, U::TRCPT1), 83},
        {"endpoint 1 stall sent",
         [](Rig& r) {
             r.w8(Rig::ep(1, U::EPSTATUSSET), U::STALLRQ0);
             r.out(0, 1, false, bytes(8));
         },
         epf(1, U::STALL0), 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case has its own rig, so flags and enables from one source cannot hold a line up in
        // the next.
        Rig r;
        r.attached();
        r.enableEp1();
        // Attaching leaves bus flags behind. They are cleared so that the case starts from its own
        // event.
        r.w16(U::INTFLAG, U::INT_ALL);
        c.raise(r);
        for (int line : {80, 81, 82, 83}) EXPECT_FALSE(r.irq.high(line)) << "not enabled: " << line;
        c.flag.enable(r, true);
        // Every line is checked, not just the expected one, so a source wired to two lines fails
        // as well.
        for (int line : {80, 81, 82, 83}) EXPECT_EQ(r.irq.high(line), line == c.line) << line;
        // Switching the enable off and on again must not lose the event: the flag is stored apart
        // from the enable, and only the acknowledge below removes it.
        c.flag.enable(r, false);
        EXPECT_FALSE(r.irq.high(c.line)) << "enable off drops the line";
        c.flag.enable(r, true);
        EXPECT_TRUE(r.irq.high(c.line)) << "the flag is still there";
        c.flag.clear(r);
        EXPECT_FALSE(r.irq.high(c.line)) << "acknowledged";
    }
}

TEST(UsbController, AddressFilter) {
    Rig r;
    // The steps are done by hand here because attached() also leaves the device answering at
    // address 0, which is what this test has to see missing first.
    r.enableController();
    r.host.busReset();
    // The bus reset is still running after 10 ms and over by 21 ms.
    r.runFor(ms(21));
    r.enableEp0();
    EXPECT_EQ(r.setup(0, 0, kGetDevice).handshake, UsbHandshake::None)
        << "after a bus reset the address is not enabled until the firmware writes DADD";
    // The enable bit alone means address 0, so address 7 still gets no answer.
    r.w8(U::DADD, U::DADD_ADDEN);
    EXPECT_EQ(r.setup(0, 0, kGetDevice).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.setup(7, 0, kGetDevice).handshake, UsbHandshake::None);
    // The new address replaces the old one at once. Address 0 falls silent instead of being
    // answered as well.
    r.w8(U::DADD, U::DADD_ADDEN | 7);
    EXPECT_EQ(r.setup(0, 0, kGetDevice).handshake, UsbHandshake::None);
    EXPECT_EQ(r.setup(7, 0, kGetDevice).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.setup(7, 1, kGetDevice).handshake, UsbHandshake::None)
        << "endpoint 1 is not a control endpoint";
}

TEST(UsbController, SetupGoesIntoBankZeroInEveryState) {
    Rig r;
    r.attached();
    // Before the SETUP: bank 0 busy, both stall requests, IN data armed, toggles DATA0.
    r.w8(Rig::ep(0, U::EPSTATUSSET), U::BK0RDY | U::BK1RDY | U::STALLRQ0 | U::STALLRQ1);
    // A SETUP must be taken even from a state that would NAK or stall other tokens; otherwise a
    // host could not recover a stuck control endpoint.
    const auto e = r.setup(0, 0, kGetDevice);
    EXPECT_EQ(e.handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.get(kEp0Out, 8), kGetDevice);
    EXPECT_EQ(r.at(kEp0Out + 8), 0xA5) << "nothing beyond the 8 bytes";
    // Only the byte count of the descriptor word changes. If the size code were lost, later
    // packets would be checked against the wrong limit.
    EXPECT_EQ(r.pcksize(0, 0), kSize64 | 8) << "byte count 8, size code kept";
    // BK0RDY is set again because the 8 request bytes now fill bank 0, while BK1RDY is gone, so an
    // answer to the previous request cannot go out for this one.
    EXPECT_EQ(r.epStatus(0), U::BK0RDY | U::DTGLOUT | U::DTGLIN)
        << "stalls and armed IN data dropped, both stages start with DATA1";
    EXPECT_EQ(r.epFlags(0), U::RXSTP);
    // Stage packets now need DATA1.
    r.w8(Rig::ep(0, U::EPSTATUSCLR), U::BK0RDY);
    // The wrong toggle is acknowledged all the same, since to the device it looks like a repeat
    // whose first ACK was lost. It leaves the bank free, so the DATA1 packet below is taken
    // without another clear.
    EXPECT_EQ(r.out(0, 0, false, {}).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.epFlags(0) & U::TRCPT0, 0) << "a DATA0 packet after a SETUP is dropped";
    EXPECT_EQ(r.out(0, 0, true, {}).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.epFlags(0) & U::TRCPT0, U::TRCPT0);
    EXPECT_TRUE(r.takeReports().empty()) << r.diag.text();
}

TEST(UsbController, InDataComesFromBankOneByByteCount) {
    Rig r;
    r.attached();
    // The SETUP sets DTGLIN, so the first IN below is expected to be DATA1.
    r.setup(0, 0, kGetDevice);
    // The buffer holds 64 bytes but the byte count says 18, so the length sent can only come from
    // the descriptor.
    r.put(kEp0In, bytes(64, 0x10));
    r.bank(0, 1, kEp0In, kSize64 | 18);
    r.w8(Rig::ep(0, U::EPSTATUSSET), U::BK1RDY);
    // Without the host's ACK the packet stays armed and goes again with the same toggle.
    auto e = r.in(0, 0, false);
    EXPECT_EQ(e.handshake, UsbHandshake::Ack);
    EXPECT_EQ(e.data, bytes(18, 0x10));
    EXPECT_TRUE(e.data1);
    // TRCPT1 has to wait for the host's ACK. Raised earlier, it would let firmware refill the
    // buffer while the packet might still have to be repeated.
    EXPECT_EQ(r.epFlags(0) & U::TRCPT1, 0);
    e = r.in(0, 0);
    EXPECT_EQ(e.data, bytes(18, 0x10));
    EXPECT_TRUE(e.data1);
    EXPECT_EQ(r.epFlags(0) & U::TRCPT1, U::TRCPT1);
    // Only after the ACK does the controller release bank 1 and flip the toggle, here from DATA1
    // back to DATA0.
    EXPECT_EQ(r.epStatus(0) & (U::BK1RDY | U::DTGLIN), 0u) << "bank 1 free, next IN DATA0";
    EXPECT_EQ(r.in(0, 0).handshake, UsbHandshake::Nak) << "nothing armed";
    EXPECT_EQ(r.pcksize(0, 1), kSize64 | 18) << "an IN leaves the byte count as it was";

    // A zero-length packet, then a count above the packet size: one packet of 64 bytes and a
    // report; then a multi-packet size: reported, one packet as the byte count says.
    struct Case {
        uint32_t pcksize;
        size_t sent;
        bool reported;
    };
    // A count of 100 is cut to the 64-byte packet size, and the multi-packet case sends its 10
    // bytes. Both are reported, as is AUTO_ZLP, although its 64 bytes go out in one normal packet.
    // An empty packet is ordinary and raises no report.
    for (const Case& c : {Case{kSize64 | 0, 0, false}, Case{kSize64 | 100, 64, true},
                          Case{kSize64 | (64u << B::MULTI_PACKET_SHIFT) | 10, 10, true},
                          Case{kSize64 | B::AUTO_ZLP | 64, 64, true}}) {
        SCOPED_TRACE(c.pcksize);
        r.bank(0, 1, kEp0In, c.pcksize);
        // Each packet sent clears BK1RDY, so every round has to arm the bank again.
        r.w8(Rig::ep(0, U::EPSTATUSSET), U::BK1RDY);
        e = r.in(0, 0);
        EXPECT_EQ(e.handshake, UsbHandshake::Ack);
        EXPECT_EQ(e.data.size(), c.sent);
        EXPECT_EQ(!r.takeReports().empty(), c.reported) << r.diag.text();
    }
}

TEST(UsbController, NakWhileTheBankIsNotReady) {
    Rig r;
    r.attached();
    r.enableEp1();
    EXPECT_EQ(r.in(0, 1).handshake, UsbHandshake::Nak) << "IN bank not ready";
    // The ready bits mean opposite things by direction: BK0RDY set says the OUT bank is full and
    // cannot receive, BK1RDY set says the IN bank is loaded and can send.
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK0RDY);
    EXPECT_EQ(r.out(0, 1, false, bytes(64)).handshake, UsbHandshake::Nak) << "OUT bank busy";
    EXPECT_EQ(r.get(kEp1Out, 1)[0], 0xA5) << "nothing written";
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::BK0RDY);
    EXPECT_EQ(r.out(0, 1, false, bytes(64)).handshake, UsbHandshake::Ack);
    // The toggle is right this time, DATA1 after DATA0, so the NAK can only come from the full
    // bank.
    EXPECT_EQ(r.out(0, 1, true, bytes(64)).handshake, UsbHandshake::Nak)
        << "the packet taken holds the bank until the firmware frees it";
    // A direction whose type is 0 does not answer at all.
    r.w8(Rig::ep(1, U::EPCFG), 0x40);
    EXPECT_EQ(r.out(0, 1, true, bytes(8)).handshake, UsbHandshake::None);
    // Endpoint 2 was never configured. It stays silent rather than sending a NAK, which would tell
    // the host to keep trying.
    EXPECT_EQ(r.in(0, 2).handshake, UsbHandshake::None);
}

TEST(UsbController, StallRequestsAndTheSetupThatClearsThem) {
    Rig r;
    r.attached();
    r.enableEp1();
    // Bank 1 is armed together with the stall, so the IN below shows that a stall request wins
    // over a ready packet.
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::STALLRQ0 | U::STALLRQ1 | U::BK1RDY);
    EXPECT_EQ(r.out(0, 1, false, bytes(8)).handshake, UsbHandshake::Stall);
    EXPECT_EQ(r.in(0, 1).handshake, UsbHandshake::Stall);
    EXPECT_EQ(r.epFlags(1), U::STALL0 | U::STALL1);
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::STALLRQ1);
    // The packet armed before the stall is still there and goes out as soon as the request is
    // cleared.
    EXPECT_EQ(r.in(0, 1).handshake, UsbHandshake::Ack) << "IN un-stalled, OUT still stalled";
    EXPECT_EQ(r.out(0, 1, false, bytes(8)).handshake, UsbHandshake::Stall);

    // Requests on endpoint 1 end only when firmware clears them, but on the control endpoint the
    // next SETUP removes both.
    r.w8(Rig::ep(0, U::EPSTATUSSET), U::STALLRQ0 | U::STALLRQ1);
    EXPECT_EQ(r.in(0, 0).handshake, UsbHandshake::Stall);
    EXPECT_EQ(r.setup(0, 0, kGetDevice).handshake, UsbHandshake::Ack) << "SETUP always taken";
    // Nothing is armed, so NAK is the normal answer; a stall request left behind would give a
    // Stall here.
    EXPECT_EQ(r.in(0, 0).handshake, UsbHandshake::Nak) << "the SETUP dropped the stall";
}

TEST(UsbController, DataTogglesOfAnInterruptEndpoint) {
    Rig r;
    r.attached();
    r.enableEp1();
    // OUT: DATA0 taken, a repeated DATA0 acknowledged and dropped, DATA1 taken.
    EXPECT_EQ(r.out(0, 1, false, bytes(10, 1)).handshake, UsbHandshake::Ack);
    // Each packet taken flips the expected toggle: after the first DATA0 the bit is set and DATA1
    // is due.
    EXPECT_EQ(r.epStatus(1) & U::DTGLOUT, U::DTGLOUT);
    r.w8(Rig::ep(1, U::EPINTFLAG), U::TRCPT0);
    // The bank is freed first so that the repeat is judged by its toggle; a full bank would answer
    // NAK instead.
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::BK0RDY);
    // The repeat carries different bytes, from 50 instead of 1, so a write to the buffer would
    // show.
    EXPECT_EQ(r.out(0, 1, false, bytes(10, 50)).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.epFlags(1) & U::TRCPT0, 0) << "a duplicate raises nothing";
    EXPECT_EQ(r.get(kEp1Out, 10), bytes(10, 1)) << "and is not written";
    EXPECT_EQ(r.epStatus(1) & U::BK0RDY, 0) << "and leaves the bank free";
    EXPECT_EQ(r.out(0, 1, true, bytes(10, 20)).handshake, UsbHandshake::Ack);
    EXPECT_EQ(r.get(kEp1Out, 10), bytes(10, 20));
    // The DATA1 packet brings the toggle round to DATA0 again.
    EXPECT_EQ(r.epStatus(1) & U::DTGLOUT, 0);
    // IN: DATA0, DATA1, then the firmware's toggle clear brings DATA0 back.
    for (bool expected : {false, true}) {
        r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK1RDY);
        EXPECT_EQ(r.in(0, 1).data1, expected);
    }
    r.w8(Rig::ep(1, U::EPSTATUSCLR), U::DTGLIN);
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK1RDY);
    EXPECT_FALSE(r.in(0, 1).data1);
}

TEST(UsbController, BusResetPutsTheEndpointsInTheDefaultState) {
    for (bool survives : {false, true}) {
        SCOPED_TRACE(survives ? "endpoint state survives" : "as the hardware does it");
        U::Config c;
        // With this option set, the reset leaves endpoint status and flags as they were.
        // Everything else checked below must be the same in both runs.
        c.endpointStateSurvivesReset = survives;
        Rig r(quietHost(), c);
        r.attached();
        r.enableEp1();
        r.w16(U::INTENSET, 0x003D);
        r.w8(U::DADD, U::DADD_ADDEN | 9);
        // DTGLOUT makes the endpoint expect DATA1, which is why the packet below is sent with that
        // toggle.
        r.w8(Rig::ep(1, U::EPSTATUSSET), U::DTGLOUT | U::STALLRQ1 | U::BK1RDY);
        r.w8(Rig::ep(1, U::EPINTENSET), U::TRCPT0);
        // This OUT uses address 9, fills bank 0, raises TRCPT0 and flips DTGLOUT back to 0, so
        // there is endpoint state for the reset to clear.
        r.out(9, 1, true, bytes(4));
        r.host.busReset();
        r.runFor(ms(10));
        EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_EORST, 0) << "end of reset only at its end";
        // 10 + 11 = 21 ms from the start of the reset, which is past its end.
        r.runFor(ms(11));
        EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_EORST, U::INT_EORST);
        EXPECT_EQ(r.r8(U::DADD), 0u);
        EXPECT_EQ(r.r8(U::STATUS) & U::STATUS_SPEED, 0u) << "full speed";
        // The surviving value is the stall and IN bits set above plus the BK0RDY from the packet;
        // DTGLOUT is missing because that packet had already flipped it.
        EXPECT_EQ(r.epStatus(1), survives ? uint32_t(U::STALLRQ1 | U::BK1RDY | U::BK0RDY) : 0u);
        EXPECT_EQ(r.epFlags(1), survives ? uint32_t(U::TRCPT0) : 0u);
        EXPECT_EQ(r.r8(Rig::ep(1, U::EPCFG)), 0x44u) << "configuration stays";
        EXPECT_EQ(r.r8(Rig::ep(1, U::EPINTENSET)), U::TRCPT0);
        // Interrupt enables and EPCFG outlast a bus reset, unlike the software reset, which
        // returns them to 0.
        EXPECT_EQ(r.r16(U::INTENSET), 0x003Du);
    }
}

TEST(UsbController, DmaStaysInsideThePacketSizeAndRam) {
    Rig r;
    r.attached();
    r.enableEp1();
    // 65 bytes into a 64-byte bank: babble. What fits is written, nothing beyond, no handshake,
    // no flag, bank 0 stays free.
    auto e = r.out(0, 1, false, bytes(65, 1));
    EXPECT_EQ(e.handshake, UsbHandshake::None);
    EXPECT_EQ(r.get(kEp1Out, 64), bytes(64, 1));
    EXPECT_EQ(r.at(kEp1Out + 64), 0xA5) << "the byte after the bank";
    EXPECT_EQ(r.epFlags(1), 0u);
    EXPECT_EQ(r.epStatus(1) & U::BK0RDY, 0);
    // A smaller size code caps the same way.
    r.bank(1, 0, kEp1Out, (1u << B::SIZE_SHIFT));  // 16 bytes
    // The packet before filled these 64 bytes with its own pattern. They are set to 0xA5 again so
    // that a write at offset 16 would be seen.
    r.put(kEp1Out, std::vector<uint8_t>(64, 0xA5));
    EXPECT_EQ(r.out(0, 1, false, bytes(17)).handshake, UsbHandshake::None);
    EXPECT_EQ(r.at(kEp1Out + 16), 0xA5);
    EXPECT_TRUE(r.takeReports().empty()) << "babble is the host's fault: " << r.diag.text();

    // A bad CRC: no handshake, the bank's status records it.
    r.bank(1, 0, kEp1Out, kSize64);
    EXPECT_EQ(r.out(0, 1, false, bytes(8), UsbPacketFault::CrcError).handshake, UsbHandshake::None);
    // The CRC error is recorded in the bank's descriptor in RAM and not in an endpoint flag, so
    // firmware gets no TRCPT0 for it.
    EXPECT_EQ(r.at(Rig::bankAt(1, 0) + B::STATUS_BK) & B::STATUS_BK_CRCERR, B::STATUS_BK_CRCERR);
    EXPECT_EQ(r.epFlags(1), 0u);

    // Buffers outside RAM, or running past its end: RAM access error, reported, nothing moved.
    struct Case {
        const char* what;
        uint32_t addr;
        size_t len;
    };
    // The first address after RAM. Writing 9 bytes at end - 8 puts just the last one outside, the
    // smallest overrun possible.
    const uint32_t end = Ram::kBase + Ram::kSize;
    for (const Case& c :
         {Case{"address 0", 0, 8}, Case{"flash", 0x00004000, 8},
          Case{"past the end of RAM", end - 8, 9}, Case{"peripheral space", 0x41000000, 4}}) {
        SCOPED_TRACE(c.what);
        // Clears the RAM access flag of the round before, which would otherwise satisfy the check
        // below.
        r.w16(U::INTFLAG, U::INT_ALL);
        r.bank(1, 0, c.addr, kSize64);
        // The copy is taken after bank(), because the descriptor it fills in lies in RAM too.
        const auto before = r.ram.bytes;
        e = r.out(0, 1, false, bytes(c.len));
        EXPECT_EQ(e.handshake, UsbHandshake::None);
        EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_RAMACER, U::INT_RAMACER);
        const auto reports = r.takeReports();
        EXPECT_EQ(reports.size(), 1u) << r.diag.text();
        // Comparing the whole RAM shows that the part of a packet that would still fit is not
        // written either: with 9 bytes at end - 8, the first 8 stay out as well.
        EXPECT_EQ(r.ram.bytes, before);
    }
    // The same for IN data and for a descriptor table outside RAM.
    r.bank(1, 1, end - 4, kSize64 | 8);
    // The 8 bytes start at end - 4, so half of them lie outside RAM; no data packet goes out, not
    // even a short one.
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK1RDY);
    EXPECT_EQ(r.in(0, 1).handshake, UsbHandshake::None);
    EXPECT_EQ(r.takeReports().size(), 1u) << r.diag.text();
    r.w32(U::DESCADD, end);
    // Without a readable descriptor there is no buffer address, so even a SETUP, otherwise always
    // taken, gets no answer.
    EXPECT_EQ(r.setup(0, 0, kGetDevice).handshake, UsbHandshake::None);
    EXPECT_EQ(r.takeReports().size(), 1u) << r.diag.text();
}

TEST(UsbController, FrameNumberFollowsTimeWithoutAnEventPerFrame) {
    Rig r;
    r.attached();  // frames run from the end of the reset
    r.runFor(ms(1));
    // The frame number is worked out from the time when it is read. An event per frame would wake
    // the scheduler every millisecond for nothing.
    EXPECT_EQ(r.sched.nextTime(), kNever)
        << "nothing scheduled while the bus only carries frames and SOF is not enabled";
    const uint16_t f0 = r.host.frameNumber();
    // The extra half millisecond places the read between two frame starts, so the count of five
    // does not depend on which event comes first at a boundary.
    r.runFor(ms(5) + us(500));
    // The sum is masked with 0x7FF because the number has eleven bits and may wrap during the five
    // frames.
    EXPECT_EQ((r.r16(U::FNUM) & U::FNUM_MASK) >> U::FNUM_SHIFT, (f0 + 5u) & 0x7FF);
    EXPECT_EQ(r.r16(U::FNUM) & ~uint32_t(U::FNUM_MASK), 0u);
    EXPECT_EQ(r.usb.frameNumber(), r.host.frameNumber());

    // With the SOF interrupt on, line 81 rises once per frame while each SOF is acknowledged.
    r.w16(U::INTFLAG, U::INT_SOF);
    r.w16(U::INTENSET, U::INT_SOF);
    r.irq.changes.clear();
    for (int i = 0; i < 5; ++i) {
        r.runFor(ms(1));
        r.w16(U::INTFLAG, U::INT_SOF);
    }
    EXPECT_EQ(r.irq.rises(81).size(), 5u);
    // Frames stop: suspend after 3 ms of idle, and no more frame numbers.
    r.w16(U::INTFLAG, U::INT_ALL);
    r.host.suspend();
    const uint16_t last = r.usb.frameNumber();
    // 3 ms after the last SOF, which went out less than a frame ago.
    r.runFor(ms(1) + us(900));
    // The last SOF was less than 1 ms before the suspend, so after 1.9 ms the bus has been idle
    // for less than 2.9 ms, still under the limit.
    EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_SUSPEND, 0);
    // That makes 3 ms since the suspend call and at least as much since the last SOF.
    r.runFor(ms(1) + us(100));
    EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_SUSPEND, U::INT_SUSPEND);
    EXPECT_EQ(r.usb.frameNumber(), last);
    EXPECT_TRUE(r.usb.suspended());
    // Resume: wakeup at once, end of resume after the resume signalling, frames again.
    r.host.resume();
    r.runFor(us(1));
    // Firmware can see the wakeup while the resume signalling is still running; EORSM must not be
    // there yet.
    EXPECT_EQ(r.r16(U::INTFLAG) & (U::INT_WAKEUP | U::INT_EORSM), U::INT_WAKEUP);
    r.runFor(ms(21));
    EXPECT_EQ(r.r16(U::INTFLAG) & U::INT_EORSM, U::INT_EORSM);
    EXPECT_NE(r.usb.frameNumber(), last);
}

TEST(UsbController, FrameNumberWrapsAtElevenBits) {
    Rig r;
    r.enableController();
    r.w8(U::DADD, U::DADD_ADDEN);
    // Frames are started directly, without a bus reset, so frame 0 falls at a known time and the
    // count below is exact.
    r.host.startFrames();
    // Frame 2047 starts 2047 ms after frame 0; the extra 100 us keeps the read clear of the
    // boundary.
    r.runFor(ms(2047) + us(100));
    EXPECT_EQ(r.usb.frameNumber(), 2047u);
    // The number sits above three low bits, which read 0 here.
    EXPECT_EQ(r.r16(U::FNUM), 2047u << 3);
    r.runFor(ms(1));
    EXPECT_EQ(r.usb.frameNumber(), 0u) << "2048 frames from the first: back to 0";
}

TEST(UsbController, UnmodelledAccessesAreReported) {
    Rig r;
    struct Case {
        const char* what;
        std::function<void(Rig&)> access;
    };
    // Every access here must give one report. The host mode case sets the enable bit in the same
    // write and still counts once.
    const Case cases[] = {
        {"reserved offset", [](Rig& r) { r.r8(0x004); }},
        {"beyond an endpoint's registers", [](Rig& r) { r.w8(Rig::ep(0, 0xA), 1); }},
        {"unknown CTRLB bit", [](Rig& r) { r.w16(U::CTRLB, 0x0200); }},
        {"reserved EPSTATUS bit", [](Rig& r) { r.w8(Rig::ep(0, U::EPSTATUSSET), 0x08); }},
        {"not a transfer type", [](Rig& r) { r.w8(Rig::ep(0, U::EPCFG), 0x06); }},
        {"misaligned descriptor table", [](Rig& r) { r.w32(U::DESCADD, kTable + 2); }},
        {"host mode", [](Rig& r) { r.w8(U::CTRLA, U::CTRLA_MODE_HOST | U::CTRLA_ENABLE); }},
        {"read-only STATUS", [](Rig& r) { r.w8(U::STATUS, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig per access keeps the report of one case out of the count of the next.
        Rig rig;
        c.access(rig);
        EXPECT_EQ(rig.takeReports().size(), 1u) << rig.diag.text();
    }
}

}  // namespace
}  // namespace zsim::usbtest

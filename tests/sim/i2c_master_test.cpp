// SERCOM2/SERCOM3 in I2C master mode with chips on the bus: the wire sequences of writes and
// write-reads as the trace records them, missing acknowledges, bus errors, lost arbitration,
// byte times from BAUD, the interrupt lines and the register behaviour a library relies on.
#include <gtest/gtest.h>

#include <sstream>

#include "i2c_rig.hpp"

namespace zsim {
namespace {

using i2ctest::Master;
using i2ctest::R;
using i2ctest::Rig;
using Strings = std::vector<std::string>;

// A register-file chip at 0x6F with known contents at 0x03..0x05.
struct ChipRig : Rig {
    I2cRegisterDevice& chip = bus.add<I2cRegisterDevice>(0x6F);
    Master lib{*this};
    ChipRig() {
        initialise();
        chip.at(3) = 0x11;
        chip.at(4) = 0x22;
        chip.at(5) = 0x33;
    }
};

struct WireCase {
    const char* name;
    uint16_t address;
    std::vector<uint8_t> write;
    size_t readSize;
    bool readOnly;
    Strings wire;
    Master::Err error;
    std::vector<uint8_t> received;
};

TEST(I2cMaster, TransfersProduceTheDocumentedWireSequences) {
    const WireCase cases[] = {
        {"write of two bytes",
         0x6F,
         {0x03, 0x7A},
         0,
         false,
         {"S 0x6F W A 03A 7AA P"},
         Master::None,
         {}},
        {"write-read",
         0x6F,
         {0x03},
         3,
         false,
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 11A 22A 33N P"},
         Master::None,
         {0x11, 0x22, 0x33}},
        {"write-read of one byte",
         0x6F,
         {0x04},
         1,
         false,
         {"S 0x6F W A 04A Sr", "Sr 0x6F R A 22N P"},
         Master::None,
         {0x22}},
        {"write of nothing", 0x6F, {}, 0, false, {"S 0x6F W A P"}, Master::None, {}},
        {"write-read reading nothing",
         0x6F,
         {0x03},
         0,
         false,
         {"S 0x6F W A 03A P"},
         Master::None,
         {}},
        {"plain read", 0x6F, {}, 2, true, {"S 0x6F R A 00A 00N P"}, Master::None, {0x00, 0x00}},
        {"no chip at the address", 0x50, {0x01}, 0, false, {"S 0x50 W N NACK"}, Master::Nak, {}},
        {"no chip, read", 0x50, {}, 1, true, {"S 0x50 R N NACK"}, Master::Nak, {}},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRig r;
        ASSERT_TRUE(c.readOnly ? r.lib.read(c.address, c.readSize)
                               : r.lib.writeRead(c.address, c.write, c.readSize));
        EXPECT_FALSE(r.lib.write(c.address, {0xEE})) << "a second start while busy is refused";
        r.lib.run();
        EXPECT_FALSE(r.lib.busy());
        EXPECT_EQ(r.bus.summaries(), c.wire);
        EXPECT_EQ(r.lib.error, c.error);
        EXPECT_EQ(r.lib.received, c.received);
        EXPECT_EQ(r.lib.callbacks, 1u);
        EXPECT_EQ(r.f.diag.text(), "");
        EXPECT_FALSE(r.anyLineHigh());
    }
}

TEST(I2cMaster, WrittenBytesReachTheChipsRegisters) {
    ChipRig r;
    ASSERT_TRUE(r.lib.write(0x6F, {0x10, 0xA1, 0xB2, 0xC3}));
    r.lib.run();
    EXPECT_EQ(r.chip.at(0x10), 0xA1);
    EXPECT_EQ(r.chip.at(0x11), 0xB2);
    EXPECT_EQ(r.chip.at(0x12), 0xC3);
    // The pointer kept counting: a read without a pointer write continues at 0x13.
    r.chip.at(0x13) = 0x5A;
    ASSERT_TRUE(r.lib.read(0x6F, 1));
    r.lib.run();
    EXPECT_EQ(r.lib.received, std::vector<uint8_t>{0x5A});
}

TEST(I2cMaster, MissingAcknowledgeEndsTheTransferAndTheNextOneBeginsWithARepeatedStart) {
    struct Case {
        const char* name;
        void (*inject)(I2cBus&);
        Strings wire;
    };
    const Case cases[] = {
        {"address", [](I2cBus& b) { b.nackAddress(0x6F); }, {"S 0x6F W N NACK"}},
        {"first data byte", [](I2cBus& b) { b.nackData(0x6F, 0); }, {"S 0x6F W A 00N NACK"}},
        {"third data byte",
         [](I2cBus& b) { b.nackData(0x6F, 2); },
         {"S 0x6F W A 00A 01A 02N NACK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRig r;
        c.inject(r.bus);
        ASSERT_TRUE(r.lib.write(0x6F, {0x00, 0x01, 0x02, 0x03}));
        r.lib.run();
        EXPECT_EQ(r.lib.error, Master::Nak);
        EXPECT_EQ(r.lib.callbacks, 1u);
        EXPECT_TRUE(r.status() & R::RXNACK);
        // No stop was sent: the master still owns the bus.
        EXPECT_EQ(r.busState(), unsigned(R::BusState::Owner));
        EXPECT_EQ(r.bus.summaries(), c.wire);

        r.bus.clearTrace();
        ASSERT_TRUE(r.lib.write(0x6F, {0x00, 0x09}));
        r.lib.run();
        EXPECT_EQ(r.lib.error, Master::None);
        EXPECT_EQ(r.bus.summaries(), Strings{"Sr 0x6F W A 00A 09A P"});
        EXPECT_EQ(r.busState(), unsigned(R::BusState::Idle));
        EXPECT_EQ(r.f.diag.text(), "");
    }
}

TEST(I2cMaster, BusErrorIsReportedAlsoBetweenTransfers) {
    ChipRig r;
    // Between transfers: BUSERR and the ERROR flag, on the block's last line.
    r.bus.busErrorNow();
    EXPECT_TRUE(r.status() & R::BUSERR);
    EXPECT_EQ(r.intflag(), R::ERROR);
    EXPECT_TRUE(r.f.irq.high(57));
    r.lib.run();
    EXPECT_EQ(r.lib.error, Master::Bus);
    EXPECT_EQ(r.lib.callbacks, 1u);
    EXPECT_FALSE(r.anyLineHigh());

    // During a transfer: it ends at the next byte, with no stop; the bus is idle afterwards, so
    // the next transfer begins with a plain start.
    r.bus.clearTrace();
    ASSERT_TRUE(r.lib.write(0x6F, {0x00, 0x01}));
    r.bus.busErrorAtNext();
    r.lib.run();
    EXPECT_EQ(r.lib.error, Master::Bus);
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W N BUSERR"});
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Idle));
    ASSERT_TRUE(r.lib.write(0x6F, {0x00}));
    r.lib.run();
    EXPECT_EQ(r.lib.error, Master::None);
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W N BUSERR", "S 0x6F W A 00A P"}));
    // ADDR cleared BUSERR.
    EXPECT_FALSE(r.status() & R::BUSERR);
}

// A chip that makes the master lose arbitration at the byte after its first address phase.
struct ContestedChip : I2cRegisterDevice {
    I2cBus* bus = nullptr;
    bool done = false;
    ContestedChip() : I2cRegisterDevice(0x6F) {}
    bool start(uint16_t a, bool read) override {
        if (!done) bus->loseArbitrationAtNext();
        done = true;
        return I2cRegisterDevice::start(a, read);
    }
};

TEST(I2cMaster, LostArbitrationRestartsTheTransferWhenTheBusIsFree) {
    {
        SCOPED_TRACE("at the address");
        ChipRig r;
        r.bus.loseArbitrationAtNext();
        const SimTime t0 = r.f.sched.now();
        ASSERT_TRUE(r.lib.write(0x6F, {0x00, 0x01}));
        r.lib.run();
        EXPECT_EQ(r.lib.error, Master::None);
        EXPECT_EQ(r.lib.callbacks, 1u) << "the caller hears only of the restarted transfer";
        EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W N ARBLOST", "S 0x6F W A 00A 01A P"}));
        // The restart waited for the other master's traffic before its start.
        const auto& t = r.bus.trace();
        EXPECT_GE(t[1].time - t[0].time, (10 + R::kOtherMasterPeriods) * r.m.sclPeriod());
        EXPECT_GT(t[1].time, t0);
        EXPECT_FALSE(r.status() & R::ARBLOST) << "ADDR clears ARBLOST";
    }
    {
        SCOPED_TRACE("in the middle of a write-read");
        Rig r;
        auto& chip = r.bus.add<ContestedChip>();
        chip.bus = &r.bus;
        chip.at(3) = 0x11;
        chip.at(4) = 0x22;
        r.initialise();
        Master lib{r};
        ASSERT_TRUE(lib.writeRead(0x6F, {0x03}, 2));
        lib.run();
        EXPECT_EQ(lib.error, Master::None);
        EXPECT_EQ(r.bus.summaries(),
                  (Strings{"S 0x6F W A ARBLOST", "S 0x6F W A 03A Sr", "Sr 0x6F R A 11A 22N P"}));
        EXPECT_EQ(lib.received, (std::vector<uint8_t>{0x11, 0x22}));
        EXPECT_EQ(r.f.diag.text(), "");
    }
}

// SCL from BAUD: f = 48 MHz / (10 + 2 BAUD + 48 MHz x 100 ns).
TEST(I2cMaster, ByteTimesFollowTheBusRate) {
    struct Case {
        uint8_t baud;
        double sclHz;
    };
    for (const Case c : {Case{52, 48e6 / 118.8}, Case{232, 48e6 / 478.8}}) {
        SCOPED_TRACE(int(c.baud));
        Rig r;
        r.bus.add<I2cRegisterDevice>(0x18);
        r.initialise(c.baud);
        EXPECT_NEAR(r.m.sclHz(), c.sclHz, c.sclHz * 1e-3);
        const double period = 1.0 / c.sclHz;

        // Start plus the address byte with its acknowledge: 1 + 9 periods.
        SimTime t0 = r.f.sched.now();
        r.m.busWrite(R::ADDR, 4, 0x18 << 1);
        EXPECT_EQ(r.intflag() & R::MB, 0) << "ADDR clears MB";
        SimTime t1 = r.waitFlag(R::MB);
        ASSERT_NE(t1, kNever);
        EXPECT_NEAR(toSeconds(t1 - t0), 10 * period, period * 0.01);
        // One data byte: 9 periods.
        r.m.busWrite(R::DATA, 1, 0x05);
        EXPECT_EQ(r.intflag() & R::MB, 0) << "DATA clears MB";
        SimTime t2 = r.waitFlag(R::MB);
        ASSERT_NE(t2, kNever);
        EXPECT_NEAR(toSeconds(t2 - t1), 9 * period, period * 0.01);
        EXPECT_FALSE(r.status() & R::RXNACK);
        // Stop: the bus is idle one period later.
        r.m.busWrite(R::CTRLB, 4, r.m.busRead(R::CTRLB, 4) | 0x00030000);
        EXPECT_EQ(r.busState(), unsigned(R::BusState::Owner));
        r.f.runFor(SimTime(period * 1.01 * double(kTicksPerSecond)));
        EXPECT_EQ(r.busState(), unsigned(R::BusState::Idle));
        EXPECT_EQ(r.bus.summaries(), Strings{"S 0x18 W A 05A P"});
    }
}

TEST(I2cMaster, SmartModeReadAcknowledgesAndClocksTheNextByte) {
    Rig r;
    auto& chip = r.bus.add<I2cRegisterDevice>(0x18);
    chip.at(0) = 0xC1;
    chip.at(1) = 0x7E;
    r.initialise(232);
    const SimTime T = r.m.sclPeriod();
    r.m.busWrite(R::ADDR, 4, (0x18 << 1) | 1);
    const SimTime t0 = r.f.sched.now();
    // Address, then the first byte clocked in before SB.
    ASSERT_EQ(r.waitFlag(R::SB), t0 + 18 * T);
    EXPECT_TRUE(r.status() & R::CLKHOLD);
    // The read acknowledges; the next byte comes 9 periods later (acknowledge bit + 8 bits).
    EXPECT_EQ(r.m.busRead(R::DATA, 1), 0xC1u);
    EXPECT_TRUE(r.m.lastAccessHadSideEffect());
    EXPECT_EQ(r.intflag() & R::SB, 0);
    const SimTime t1 = r.f.sched.now();
    ASSERT_EQ(r.waitFlag(R::SB), t1 + 9 * T);
    // Not-acknowledge and stop before taking the last byte: the read then starts nothing.
    r.m.busWrite(R::CTRLB, 4, r.m.busRead(R::CTRLB, 4) | 0x00070000);
    EXPECT_EQ(r.m.busRead(R::CTRLB, 4), 0x00040100u) << "CMD reads back 0, ACKACT stays";
    EXPECT_EQ(r.m.busRead(R::DATA, 1), 0x7Eu);
    r.f.runFor(ms(1));
    EXPECT_EQ(r.intflag(), 0);
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Idle));
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x18 R A C1A 7EN P"});
    EXPECT_EQ(r.f.diag.text(), "");
}

TEST(I2cMaster, FlagsDriveTheirOwnInterruptLines) {
    // SERCOM3: MB and SB on lines 58 and 59, ERROR on 61.
    Rig r(R::kSERCOM3, "sercom3");
    r.bus.add<I2cRegisterDevice>(0x18);
    r.initialise(232);
    r.m.busWrite(R::ADDR, 4, 0x18 << 1);
    r.waitFlag(R::MB);
    EXPECT_TRUE(r.f.irq.high(58));
    EXPECT_FALSE(r.f.irq.high(59));
    r.m.busWrite(R::ADDR, 4, (0x18 << 1) | 1);
    EXPECT_FALSE(r.f.irq.high(58));
    r.waitFlag(R::SB);
    EXPECT_TRUE(r.f.irq.high(59));
    r.m.busWrite(R::INTFLAG, 1, 0x83);
    EXPECT_FALSE(r.anyLineHigh());
    r.bus.busErrorNow();
    EXPECT_TRUE(r.f.irq.high(61));
    EXPECT_FALSE(r.f.irq.high(58) || r.f.irq.high(59) || r.f.irq.high(60));
    // With the interrupts disabled the flag stays but the line drops.
    r.m.busWrite(R::INTENCLR, 1, 0x83);
    EXPECT_EQ(r.m.busRead(R::INTENSET, 1), 0u);
    EXPECT_FALSE(r.f.irq.high(61));
    EXPECT_EQ(r.intflag(), R::ERROR);
    // A lost arbitration sets ARBLOST, an error status bit: MB and ERROR, on lines 58 and 61.
    r.m.busWrite(R::INTFLAG, 1, 0x83);
    r.m.busWrite(R::INTENSET, 1, 0x83);
    r.bus.loseArbitrationAtNext();
    r.m.busWrite(R::ADDR, 4, 0x18 << 1);
    ASSERT_NE(r.waitFlag(R::MB), kNever);
    EXPECT_EQ(r.intflag(), R::MB | R::ERROR);
    EXPECT_TRUE(r.status() & R::ARBLOST);
    EXPECT_TRUE(r.f.irq.high(58) && r.f.irq.high(61));
    EXPECT_FALSE(r.f.irq.high(59) || r.f.irq.high(60));
}

TEST(I2cMaster, RegistersReadBackAsALibraryExpects) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    // Enabled, the bus state is unknown until forced idle.
    r.m.busWrite(R::CTRLB, 4, 0x00000100);
    r.m.busWrite(R::BAUD, 4, 52);
    r.m.busWrite(R::CTRLA, 4, 0x00100016);
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Unknown));
    r.m.busWrite(R::STATUS, 2, 0x0010);
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Idle));
    r.m.busWrite(R::INTENSET, 1, 0x83);
    EXPECT_EQ(r.m.busRead(R::INTENSET, 1), 0x83u);
    EXPECT_EQ(r.m.busRead(R::INTENCLR, 1), 0x83u);
    EXPECT_EQ(r.m.busRead(R::CTRLA, 4), 0x00100016u);
    EXPECT_EQ(r.m.busRead(R::BAUD, 4), 52u);

    // Set-up again while enabled, with the same values: accepted silently.
    r.initialise();
    EXPECT_EQ(r.f.diag.text(), "");
    // A changed rate while enabled is not taken.
    r.m.busWrite(R::BAUD, 4, 232);
    EXPECT_EQ(r.m.busRead(R::BAUD, 4), 52u);
    EXPECT_NE(r.f.diag.text().find("enable-protected BAUD"), std::string::npos);
    r.f.diag.reports.clear();

    // The owner state while a transfer holds the bus, and CMD executes once.
    r.m.busWrite(R::ADDR, 4, 0x6F << 1);
    r.waitFlag(R::MB);
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Owner));
    r.m.busWrite(R::CTRLB, 4, r.m.busRead(R::CTRLB, 4) | 0x00030000);
    r.f.runFor(ms(1));
    r.m.busWrite(R::CTRLB, 4, r.m.busRead(R::CTRLB, 4) & ~R::CTRLB_ACKACT);
    r.f.runFor(ms(1));
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A P"});
    EXPECT_EQ(r.f.diag.text(), "");

    // Software reset: everything back to reset values, disabled.
    r.m.busWrite(R::CTRLA, 4, 0x1);
    EXPECT_EQ(r.m.busRead(R::CTRLA, 4), 0u);
    EXPECT_EQ(r.m.busRead(R::INTENSET, 1), 0u);
    EXPECT_EQ(r.busState(), 0u);
}

TEST(I2cMaster, StartBeforeTheBusStateIsForcedIdleWaitsAndIsReported) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    r.m.busWrite(R::CTRLB, 4, 0x00000100);
    r.m.busWrite(R::BAUD, 4, 52);
    r.m.busWrite(R::CTRLA, 4, 0x00100016);
    r.m.busWrite(R::ADDR, 4, 0x6F << 1);
    EXPECT_EQ(r.waitFlag(R::MB, ms(5)), kNever);
    EXPECT_NE(r.f.diag.text().find("bus state is unknown"), std::string::npos);
    // Forcing idle lets the waiting start go.
    r.m.busWrite(R::STATUS, 2, 0x0010);
    EXPECT_NE(r.waitFlag(R::MB), kNever);
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A ..."});
}

TEST(I2cMaster, TransfersNeedThePinsRoutedToTheBlock) {
    ChipRig r;
    // PA13 back to a plain pin.
    r.port.busWrite(i2ctest::kPinCfg + 13, 1, 0x00);
    ASSERT_TRUE(r.lib.write(0x6F, {0x00, 0x01}));
    r.lib.run();
    EXPECT_EQ(r.lib.error, Master::Nak);
    EXPECT_TRUE(r.bus.trace().empty()) << "nothing reached the bus";
    EXPECT_NE(
        r.f.diag.text().find("I2C transfer while pins not routed (PA12 function C, PA13 GPIO)"),
        std::string::npos)
        << r.f.diag.text();
}

// A chip answering to a 10-bit address.
struct TenBitChip : I2cRegisterDevice {
    TenBitChip() : I2cRegisterDevice(0x00) {}
    bool matches(uint8_t) const override { return false; }
    bool matchesTenBit(uint16_t a) const override { return a == 0x155; }
};

TEST(I2cMaster, TenBitAddressesUseTheReadHeaderAfterARepeatedStart) {
    Rig r;
    auto& chip = r.bus.add<TenBitChip>();
    chip.at(7) = 0x9C;
    chip.at(8) = 0x3D;
    r.initialise();
    Master lib{r};
    ASSERT_TRUE(lib.write(0x155, {0x07, 0x9C}));
    lib.run();
    ASSERT_TRUE(lib.writeRead(0x155, {0x07}, 2));
    lib.run();
    EXPECT_EQ(lib.error, Master::None);
    EXPECT_EQ(lib.received, (std::vector<uint8_t>{0x9C, 0x3D}));
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x155/10 W A 07A 9CA P", "S 0x155/10 W A 07A Sr",
                                          "Sr 0x155/10 W A Sr", "Sr 0x155/10 R A 9CA 3DN P"}));
}

TEST(I2cMaster, TraceLinesCarryTimeAndBus) {
    ChipRig r;
    r.f.runFor(ms(2));
    ASSERT_TRUE(r.lib.writeRead(0x6F, {0x03}, 1));
    r.lib.run();
    std::ostringstream out;
    r.bus.writeTrace(out);
    EXPECT_EQ(out.str(),
              "    2.000000 ms sercom2 S 0x6F W A 03A Sr\n"
              "    2.047025 ms sercom2 Sr 0x6F R A 11N P\n");
}

}  // namespace
}  // namespace zsim

// Faults that hit a chosen address phase of a bus, whatever chip it addresses: a chip that does
// not acknowledge its address or a byte, a spurious start or stop (a bus error), a second master
// that wins the arbitration, and a line that something on the board pulls low as the address
// goes out. The master sees each as it would on the wires.
#include <gtest/gtest.h>

#include "core/state_keeper.hpp"
#include "i2c_rig.hpp"

namespace zsim {
namespace {

using i2ctest::Master;
using i2ctest::Rig;
using Fault = I2cBus::PhaseFault;
using Strings = std::vector<std::string>;

struct Chips {
    I2cRegisterDevice* clock;
    I2cRegisterDevice* sensor;
};

Chips addChips(Rig& r) {
    auto& clock = r.bus.add<I2cRegisterDevice>(0x6F, 16);
    auto& sensor = r.bus.add<I2cRegisterDevice>(0x18, 16);
    clock.at(3) = 0x42;
    sensor.at(5) = 0xC1;
    sensor.at(6) = 0x93;
    return {&clock, &sensor};
}

// Two write-reads, to two chips: address phases 0 and 1, then 2 and 3.
Strings twoReads(Rig& r, Master& lib) {
    r.bus.clearTrace();
    EXPECT_TRUE(lib.writeRead(0x6F, {0x03}, 1));
    lib.run();
    EXPECT_TRUE(lib.writeRead(0x18, {0x05}, 2));
    lib.run();
    return r.bus.summaries();
}

TEST(I2cPhaseFault, EachKindHitsThePhaseItWasSetFor) {
    struct Case {
        const char* what;
        Fault kind;
        unsigned phase;
        std::optional<unsigned> atByte;
        Strings trace;
        Master::Err error;  // of the second transfer
    };
    const Case cases[] = {
        {"address of the sensor's write", Fault::AddressNack, 2, {},
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W N NACK"}, Master::Nak},
        {"address of the sensor's read", Fault::AddressNack, 3, {},
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W A 05A Sr", "Sr 0x18 R N NACK"},
         Master::Nak},
        {"the register pointer", Fault::DataNack, 2, {},
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W A 05N NACK"}, Master::Nak},
        {"a read phase has no written byte", Fault::DataNack, 3, {},
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W A 05A Sr", "Sr 0x18 R A C1A 93N P"},
         Master::None},
        {"bus error at an address", Fault::BusError, 2, {},
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W N BUSERR"}, Master::Bus},
        {"bus error at the second byte read", Fault::BusError, 3, 1u,
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W A 05A Sr", "Sr 0x18 R A C1A BUSERR"},
         Master::Bus},
        // The transfer starts again after the winner's stop and goes through.
        {"arbitration lost at an address", Fault::ArbitrationLost, 2, {},
         {"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W N ARBLOST", "S 0x18 W A 05A Sr",
          "Sr 0x18 R A C1A 93N P"},
         Master::None},
        {"arbitration lost at the register pointer", Fault::ArbitrationLost, 0, 0u,
         {"S 0x6F W A ARBLOST", "S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P", "S 0x18 W A 05A Sr",
          "Sr 0x18 R A C1A 93N P"},
         Master::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        addChips(r);
        r.initialise();
        Master lib{r};
        r.bus.faultAtPhase(c.kind, c.phase, 1, c.atByte);
        EXPECT_EQ(twoReads(r, lib), c.trace);
        EXPECT_EQ(lib.error, c.error);
        EXPECT_FALSE(lib.busy());
        // Once only: the same transfers go through again (after a refusal the master has kept
        // the bus: a repeated start).
        const std::string start = c.error == Master::Nak ? "Sr" : "S";
        EXPECT_EQ(twoReads(r, lib), (Strings{start + " 0x6F W A 03A Sr", "Sr 0x6F R A 42N P",
                                             "S 0x18 W A 05A Sr", "Sr 0x18 R A C1A 93N P"}));
        EXPECT_EQ(r.f.diag.text(), "");
    }
}

TEST(I2cPhaseFault, PhasesCountFromWhenTheFaultIsSetAndCanHitEveryOneAfter) {
    Rig r;
    addChips(r);
    r.initialise();
    Master lib{r};
    twoReads(r, lib);
    EXPECT_EQ(r.bus.phasesSeen(), 4u);
    // Two phases in a row: both phases of the clock read.
    r.bus.clearTrace();
    r.bus.faultAtPhase(Fault::AddressNack, 0, 2);
    ASSERT_TRUE(lib.writeRead(0x6F, {0x03}, 1));
    lib.run();
    ASSERT_TRUE(lib.writeRead(0x6F, {0x03}, 1));
    lib.run();
    ASSERT_TRUE(lib.writeRead(0x6F, {0x03}, 1));
    lib.run();
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W N NACK", "Sr 0x6F W N NACK",
                                          "Sr 0x6F W A 03A Sr", "Sr 0x6F R A 42N P"}));

    // For good, from the second phase on.
    r.bus.clearTrace();
    r.bus.faultAtPhase(Fault::BusError, 1, I2cBus::kEveryPhase);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lib.writeRead(0x18, {0x05}, 2));
        lib.run();
        EXPECT_EQ(lib.error, Master::Bus);
    }
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x18 W A 05A Sr", "Sr 0x18 R N BUSERR",
                                          "S 0x18 W N BUSERR", "S 0x18 W N BUSERR"}));
}

TEST(I2cPhaseFault, LineHeldLowFromAnAddressForAWhile) {
    {
        // SDA: the start cannot be made; once let go the transfer goes again and through.
        Rig r;
        addChips(r);
        r.initialise();
        Master lib{r};
        r.bus.holdLowAtPhase(I2cLine::Sda, 1, ms(2));
        ASSERT_TRUE(lib.writeRead(0x18, {0x05}, 2));
        lib.run(ms(1));
        EXPECT_TRUE(r.bus.sdaHeldLow());
        EXPECT_TRUE(lib.busy());
        lib.run();
        EXPECT_FALSE(r.bus.sdaHeldLow());
        EXPECT_FALSE(lib.busy());
        EXPECT_EQ(lib.error, Master::None);
        EXPECT_EQ(lib.received, (std::vector<uint8_t>{0xC1, 0x93}));
        const Strings trace = r.bus.summaries();
        ASSERT_GE(trace.size(), 3u);
        EXPECT_EQ(trace[1], "Sr 0x18 R N ARBLOST");
        EXPECT_EQ(trace.back(), "Sr 0x18 R A C1A 93N P");
        EXPECT_EQ(r.f.diag.text(), "");
    }
    {
        // SCL: the master stalls after the address until it is let go.
        Rig r;
        addChips(r);
        r.initialise();
        Master lib{r};
        r.bus.holdLowAtPhase(I2cLine::Scl, 0, ms(5));
        ASSERT_TRUE(lib.writeRead(0x6F, {0x03}, 1));
        lib.run(ms(4));
        EXPECT_TRUE(r.bus.sclHeldLow());
        EXPECT_TRUE(lib.busy());
        EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A ..."});
        lib.run();
        EXPECT_FALSE(lib.busy());
        EXPECT_EQ(lib.error, Master::None);
        EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W A 03A Sr", "Sr 0x6F R A 42N P"}));
    }
    {
        // A chip caught mid-byte: let go only once SCL has been clocked by hand.
        Rig r;
        addChips(r);
        r.initialise();
        Master lib{r};
        r.bus.holdSdaUntilClockedAtPhase(1, 3);
        ASSERT_TRUE(lib.writeRead(0x18, {0x05}, 2));
        lib.run(ms(100));
        EXPECT_TRUE(r.bus.sdaHeldLow());
        EXPECT_TRUE(lib.busy());
        EXPECT_EQ(r.bus.summaries()[1], "Sr 0x18 R N ARBLOST");
    }
    {
        // For good: still held long after.
        Rig r;
        addChips(r);
        r.initialise();
        Master lib{r};
        r.bus.holdLowAtPhase(I2cLine::Sda, 0);
        ASSERT_TRUE(lib.write(0x6F, {0x03}));
        lib.run(ms(200));
        EXPECT_TRUE(r.bus.sdaHeldLow());
        EXPECT_TRUE(lib.busy());
    }
}

// A snapshot of the bus keeps the faults set and the phases counted: restored, the same phase
// is hit again.
TEST(I2cPhaseFault, ASnapshotKeepsTheFaultsSet) {
    Rig r;
    addChips(r);
    r.initialise();
    Master lib{r};
    r.bus.faultAtPhase(Fault::AddressNack, 1);
    StateKeeper k;
    r.bus.keepState(k);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(lib.writeRead(0x6F, {0x03}, 1));
        lib.run();
        EXPECT_EQ(lib.error, Master::Nak);
        EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W A 03A Sr", "Sr 0x6F R N NACK"}));
        EXPECT_EQ(r.bus.phasesSeen(), 2u);
        k.restore();
        r.initialise();
    }
}

// A snapshot taken while an address phase is on the wires: the phase ends, a clear empties the
// trace, and the restore must bring the open entry back for the master's next bytes.
TEST(I2cPhaseFault, ASnapshotInsideATransferKeepsItsEntryThroughAClear) {
    Rig r;
    addChips(r);
    r.initialise();
    Master lib{r};
    ASSERT_TRUE(lib.write(0x6F, {0x03, 0x11, 0x22, 0x33}));
    for (int i = 0; i < 100 && r.bus.summaries().empty(); ++i) lib.run(us(2));
    ASSERT_TRUE(lib.busy());
    const Strings atSnapshot = r.bus.summaries();
    ASSERT_EQ(atSnapshot.size(), 1u);
    StateKeeper k;
    r.bus.keepState(k);
    lib.run();
    ASSERT_FALSE(lib.busy());
    r.bus.clearTrace();
    k.restore();
    EXPECT_EQ(r.bus.summaries(), atSnapshot);
    r.bus.clearTrace();
    EXPECT_EQ(r.bus.summaries(), atSnapshot) << "the open entry stays through a clear";
}

}  // namespace
}  // namespace zsim

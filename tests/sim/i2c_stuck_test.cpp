// A line of an I2C bus held low while the SERCOM master works, as the master sees it on the
// wires: with SDA low it loses arbitration at the first high bit it sends, with SCL low it
// cannot clock and waits, and only its SCL low time-out (when enabled) ends that wait.
#include <gtest/gtest.h>

#include "i2c_rig.hpp"

namespace zsim {
namespace {

using i2ctest::Master;
using i2ctest::R;
using i2ctest::Rig;
using Strings = std::vector<std::string>;

TEST(I2cStuck, SdaHeldInTheMiddleOfAWriteLosesArbitrationAtTheFirstHighBit) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    r.initialise();
    Master lib{r};
    ASSERT_TRUE(lib.write(0x6F, {0x00, 0x05}));
    for (unsigned i = 0; i < 2; ++i) {  // the address, then the first byte
        ASSERT_NE(r.waitFlag(R::MB), kNever);
        lib.handler();
    }
    r.bus.holdLow(I2cLine::Sda, true);
    lib.run(ms(20));
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A 00A ARBLOST"});
    EXPECT_TRUE(lib.busy()) << "the restarted transfer waits for the bus";
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Busy));

    // Let go (a stop): the transfer goes again from its first byte.
    r.bus.holdLow(I2cLine::Sda, false);
    lib.run();
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(lib.error, Master::None);
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W A 00A ARBLOST", "S 0x6F W A 00A 05A P"}));
    EXPECT_EQ(r.f.diag.text(), "");
}

// Zero bits go out, and the low SDA reads as an acknowledge; the stop cannot be made, so the
// bus stays busy, and the next start waits until SDA is let go, which is the stop.
TEST(I2cStuck, SdaHeldBeforeAStopLeavesTheBusBusyUntilLetGo) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    r.initialise();
    Master lib{r};
    ASSERT_TRUE(lib.write(0x6F, {0x00, 0x00}));
    ASSERT_NE(r.waitFlag(R::MB), kNever);
    lib.handler();
    r.bus.holdLow(I2cLine::Sda, true);
    lib.run(ms(20));
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(lib.error, Master::None);
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A 00A 00A ..."});
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Busy));
    ASSERT_TRUE(lib.write(0x6F, {0x01}));
    lib.run(ms(20));
    EXPECT_TRUE(lib.busy());

    r.bus.holdLow(I2cLine::Sda, false);
    lib.run();
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W A 00A 00A P", "S 0x6F W A 01A P"}));
    EXPECT_EQ(r.f.diag.text(), "");
}

TEST(I2cStuck, SdaHeldDuringAReadGivesZerosAndTheNotAcknowledgeLosesArbitration) {
    Rig r;
    auto& chip = r.bus.add<I2cRegisterDevice>(0x18, 16);
    chip.at(5) = 0xC1;
    chip.at(6) = 0x93;
    r.initialise();
    Master lib{r};
    ASSERT_TRUE(lib.writeRead(0x18, {0x05}, 2));
    for (unsigned i = 0; i < 3; ++i) {  // address, register pointer, read address
        ASSERT_NE(r.waitFlag(R::MB | R::SB), kNever);
        lib.handler();
    }
    r.bus.holdLow(I2cLine::Sda, true);
    lib.run(ms(20));
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x18 W A 05A Sr", "Sr 0x18 R A C1A 00N ARBLOST"}));
    EXPECT_EQ(lib.received, (std::vector<uint8_t>{0xC1, 0x00}));
    EXPECT_EQ(r.f.diag.text(), "");
}

TEST(I2cStuck, SclHeldLowStallsTheMasterUntilLetGo) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    r.initialise();
    Master lib{r};
    r.bus.holdLow(I2cLine::Scl, true);
    EXPECT_EQ(r.port.level(pins::PA13), PinLevel::Low);
    ASSERT_TRUE(lib.write(0x6F, {0x00, 0x01}));
    lib.run(ms(100));
    EXPECT_TRUE(lib.busy());
    EXPECT_EQ(lib.interrupts, 0u) << "no flag without a clock";
    EXPECT_TRUE(r.bus.summaries().empty());
    EXPECT_EQ(r.status() & R::LOWTOUT, 0) << "the time-out is off";

    r.bus.holdLow(I2cLine::Scl, false);
    lib.run();
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(lib.error, Master::None);
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A 00A 01A P"});
    EXPECT_EQ(r.f.diag.text(), "");
}

TEST(I2cStuck, SclLowTimeOutEndsTheStallWithABusError) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    // As the library initialises, with the SCL low time-out enabled (CTRLA bit 30).
    r.m.busWrite(R::CTRLB, 4, 0x00000100);
    r.m.busWrite(R::BAUD, 4, 52);
    r.m.busWrite(R::CTRLA, 4, 0x40100016);
    r.m.busWrite(R::STATUS, 2, 0x0010);
    r.m.busWrite(R::INTENSET, 1, 0x83);
    Master lib{r};
    r.bus.holdLow(I2cLine::Scl, true);
    ASSERT_TRUE(lib.write(0x6F, {0x00}));
    const SimTime started = r.f.sched.now();
    lib.run(ms(100));
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(lib.error, Master::Bus);
    EXPECT_EQ(r.status() & (R::LOWTOUT | R::BUSERR), R::LOWTOUT | R::BUSERR);
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Idle));
    EXPECT_GE(r.f.sched.now() - started, ms(25));
    EXPECT_EQ(r.f.diag.text(), "");
}

}  // namespace
}  // namespace zsim

// The first I2C bus after a reset that caught a chip in the middle of a read: the chip holds SDA
// low until SCL has been pulsed by hand enough times. The firmware's recovery turns PA12 into
// an input and PA13 into an output, pulses PA13 while PA12 reads low (up to 32 times), and hands
// both pins back to SERCOM2.
#include <gtest/gtest.h>

#include "i2c_rig.hpp"

namespace zsim {
namespace {

using i2ctest::Master;
using i2ctest::R;
using i2ctest::Rig;
using Strings = std::vector<std::string>;

constexpr uint32_t kDirClr = 0x04, kDirSet = 0x08, kOutClr = 0x14, kOutSet = 0x18, kIn = 0x20;

// The recovery as the PORT sees it; returns the number of pulses made.
unsigned clockBusFree(Rig& r) {
    Port& p = r.port;
    p.busWrite(i2ctest::kPinCfg + 12, 1, 0x02);  // PA12: input buffer on, no peripheral
    p.busWrite(i2ctest::kPinCfg + 13, 1, 0x00);
    p.busWrite(i2ctest::kPmux + 6, 1, 0x00);
    p.busWrite(kDirClr, 4, 1u << 12);
    // PA13 becomes an output (still low) and is set high right after: a glitch, not a clock.
    p.busWrite(kDirSet, 4, 1u << 13);
    p.busWrite(kOutSet, 4, 1u << 13);
    r.f.runFor(us(2));
    unsigned pulses = 0;
    for (int i = 0; i < 32; ++i) {
        if (p.busRead(kIn, 4) & (1u << 12)) break;
        p.busWrite(kOutClr, 4, 1u << 13);
        r.f.runFor(us(30));
        p.busWrite(kOutSet, 4, 1u << 13);
        r.f.runFor(us(30));
        ++pulses;
    }
    p.busWrite(i2ctest::kPinCfg + 12, 1, 0x01);
    p.busWrite(i2ctest::kPinCfg + 13, 1, 0x01);
    p.busWrite(i2ctest::kPmux + 6, 1, 0x22);
    return pulses;
}

TEST(I2cRecovery, HeldSdaIsReleasedAfterTheChipHasBeenClocked) {
    for (unsigned k : {0u, 1u, 9u, 32u}) {
        SCOPED_TRACE(k);
        Rig r;
        r.bus.add<I2cRegisterDevice>(0x6F);
        r.bus.holdSdaLow(k);
        r.initialise();
        if (k > 0) {
            EXPECT_EQ(r.port.level(pins::PA12), PinLevel::Low);
        }
        EXPECT_EQ(clockBusFree(r), k);
        EXPECT_EQ(r.bus.manualPulses(), k);
        EXPECT_EQ(r.port.level(pins::PA12), PinLevel::High);

        // The master set up again takes the bus normally.
        r.initialise();
        Master lib{r};
        ASSERT_TRUE(lib.write(0x6F, {0x00, 0x01}));
        lib.run();
        EXPECT_EQ(lib.error, Master::None);
        EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W A 00A 01A P"});
        EXPECT_EQ(r.f.diag.text(), "");
    }
}

// Only the firmware's clocking by hand counts: SCL going low and high while the pin belongs to
// SERCOM2 (multiplexer on), here by a probe on the wire, clocks nothing out of the chip.
TEST(I2cRecovery, SclPulsesWhileTheSercomOwnsThePinDoNotClockTheChip) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    r.bus.holdSdaLow(9);
    r.initialise();
    for (int i = 0; i < 9; ++i) {
        r.port.drive(pins::PA13, false);
        r.f.runFor(us(30));
        r.port.release(pins::PA13);
        r.f.runFor(us(30));
    }
    EXPECT_EQ(r.bus.manualPulses(), 0u);
    EXPECT_EQ(r.port.level(pins::PA12), PinLevel::Low);
    EXPECT_EQ(clockBusFree(r), 9u);
    EXPECT_EQ(r.port.level(pins::PA12), PinLevel::High);
}

TEST(I2cRecovery, SdaStillHeldMakesEveryStartLoseArbitrationAndTheBusStaysBusy) {
    Rig r;
    r.bus.add<I2cRegisterDevice>(0x6F);
    r.bus.holdSdaLow(40);
    r.initialise();
    EXPECT_EQ(clockBusFree(r), 32u);
    EXPECT_EQ(r.port.level(pins::PA12), PinLevel::Low);
    r.initialise();
    Master lib{r};
    ASSERT_TRUE(lib.write(0x6F, {0x00}));
    lib.run(ms(100));
    // The first start lost arbitration; the restart waits for a free bus that never comes.
    EXPECT_TRUE(lib.busy());
    EXPECT_EQ(lib.callbacks, 0u);
    EXPECT_EQ(r.bus.summaries(), Strings{"S 0x6F W N ARBLOST"});
    EXPECT_EQ(r.busState(), unsigned(R::BusState::Busy));

    // Were SDA released later (the chip let go by itself), the release with SCL high is a stop:
    // the waiting start goes.
    r.bus.holdSdaLow(0);
    lib.run();
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(lib.error, Master::None);
    EXPECT_EQ(r.bus.summaries(), (Strings{"S 0x6F W N ARBLOST", "S 0x6F W A 00A P"}));
}

TEST(I2cRecovery, ShortLowGlitchesOnSclAreNotClocks) {
    Rig r;
    r.bus.holdSdaLow(2);
    r.port.busWrite(i2ctest::kPinCfg + 13, 1, 0x00);
    r.port.busWrite(kDirSet, 4, 1u << 13);
    r.port.busWrite(kOutSet, 4, 1u << 13);
    for (SimTime low : {us(0), SimTime(200), us(1), us(2), us(2)}) {
        r.port.busWrite(kOutClr, 4, 1u << 13);
        r.f.runFor(low);
        r.port.busWrite(kOutSet, 4, 1u << 13);
        r.f.runFor(us(2));
    }
    // Only the two pulses of 2 us count; they release SDA.
    EXPECT_EQ(r.bus.manualPulses(), 2u);
    EXPECT_FALSE(r.bus.sdaHeldLow());
    EXPECT_EQ(r.port.level(pins::PA12), PinLevel::High);
}

}  // namespace
}  // namespace zsim

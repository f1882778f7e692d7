// Start-up recovery of the clock chip's I2C bus: SCL clocked by hand on PA13 until a chip that a
// reset caught mid-read lets go of SDA (PA12), at most 32 pulses, then the pins go back to SERCOM2.
#include "fw_support.hpp"

namespace tag7test {
namespace {

struct RecoveryCase {
    unsigned holdPulses;  // 0: SDA free
    unsigned expectedPulses;
};

class BusRecovery : public BadgeTest {
protected:
    // Clock pulses the port drove on PA13: falls from high. (Taking the pin over as an output
    // before its level is set high shows a short low first, which is not a clock.)
    unsigned sclPulses() {
        unsigned pulses = 0;
        bool wasHigh = false;
        for (const auto& c : badge().outputTrace()) {
            if (c.pin != Badge::pin("PA13")) continue;
            if (!c.high && wasHigh) ++pulses;
            wasHigh = c.high;
        }
        return pulses;
    }
};

TEST_P(BusRecovery, PulsesSclUntilSdaIsFree) {
    for (const RecoveryCase c : {RecoveryCase{0, 0}, RecoveryCase{1, 1}, RecoveryCase{9, 9},
                                 RecoveryCase{32, 32}, RecoveryCase{40, 32}}) {
        SCOPED_TRACE("SDA held for " + std::to_string(c.holdPulses) + " pulses");
        badge().reset();
        if (c.holdPulses) badge().bus1().holdSdaLow(c.holdPulses);
        bootToBanner();  // the recovery runs just before the banner
        EXPECT_EQ(sclPulses(), c.expectedPulses);
        EXPECT_EQ(badge().bus1().manualPulses(), c.expectedPulses);
        EXPECT_EQ(badge().bus1().sdaHeldLow(), c.holdPulses > 32);
        // SERCOM2 has both pins again.
        EXPECT_EQ(badge().read8(0x41008000 + 0x40 + 12), 0x01);
        EXPECT_EQ(badge().read8(0x41008000 + 0x40 + 13), 0x01);
        EXPECT_EQ(badge().read8(0x41008000 + 0x36), 0x22);
        badge().bus1().holdSdaLow(0);
    }
    badge().reset();
}

TAG7_BOTH_IMAGES(BusRecovery);

}  // namespace
}  // namespace tag7test

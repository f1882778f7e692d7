// The accelerometer on I2C bus 1: identity, the badge's start-up (reboot, identity check,
// configuration), data-ready timing at the output data rate and its clearing, the axis bytes
// for orientations in the badge's 12-bit 8 g format and in other formats, scripted motion, and
// the badge's polled read through the SERCOM2 master.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "board/accelerometer.hpp"
#include "i2c_rig.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

using Acc = Accelerometer;
constexpr uint8_t kAcc = Acc::kAddress;

struct Rig {
    fake::Context f;
    I2cBus bus{f.ctx, "sercom2"};
    Accelerometer acc{f.ctx};

    Rig() { bus.attach(acc); }

    // S, 0x0E+W, reg, data, P. False when the chip did not acknowledge.
    bool writeReg(uint8_t reg, uint8_t value) {
        if (bus.start(f.sched.now(), kAcc, false, false, false) != I2cResult::Ack) return false;
        const bool ok = bus.write(reg) == I2cResult::Ack && bus.write(value) == I2cResult::Ack;
        bus.stop();
        return ok;
    }
    // S, 0x0E+W, reg, Sr, 0x0E+R, one byte, P. Nothing when the address was refused.
    std::optional<uint8_t> readReg(uint8_t reg) {
        if (bus.start(f.sched.now(), kAcc, false, false, false) != I2cResult::Ack) {
            bus.stop();
            return std::nullopt;
        }
        bus.write(reg);
        if (bus.start(f.sched.now(), kAcc, false, true, true) != I2cResult::Ack) return {};
        uint8_t b = 0;
        bus.read(b);
        bus.acknowledgeRead(false);
        bus.stop();
        return b;
    }
    uint8_t reg(uint8_t r) { return readReg(r).value_or(0xEE); }

    // The badge's start-up: reboot, 10 ms, identity, configuration (12 bits, 8 g).
    void startUp() {
        ASSERT_TRUE(writeReg(Acc::CTRL_REG2, 0x80));
        f.runFor(ms(10));
        ASSERT_EQ(reg(Acc::WHO_AM_I), 0x35);
        ASSERT_TRUE(writeReg(Acc::CTRL_REG1, 0xF0));
    }
    bool dataReady() { return reg(Acc::INT_SOURCE1) & 0x10; }
    // Runs events until data-ready is set; the time, or kNever.
    SimTime waitDataReady(SimTime limit = ms(200)) {
        const SimTime end = f.sched.now() + limit;
        while (!dataReady()) {
            const SimTime next = f.sched.nextTime();
            if (next == kNever || next > end) return kNever;
            f.sched.runUntil(next);
        }
        return f.sched.now();
    }
    // Six bytes in the badge's order: X high, X low, Y high, Y low, Z high, Z low.
    std::string axisBytes() {
        std::string s;
        char buf[8];
        for (uint8_t low : {Acc::XOUT_L, Acc::YOUT_L, Acc::ZOUT_L}) {
            const uint8_t hi = reg(uint8_t(low + 1));
            const uint8_t lo = reg(low);
            std::snprintf(buf, sizeof buf, "%s%02X%02X", s.empty() ? "" : " ", hi, lo);
            s += buf;
        }
        return s;
    }
};

TEST(SensorAccelerometer, IdentityIsTheExpectedChipOrTheOneSet) {
    Rig r;
    EXPECT_EQ(r.reg(Acc::WHO_AM_I), 0x35);
    r.acc.setIdentity(0x12);
    EXPECT_EQ(r.reg(Acc::WHO_AM_I), 0x12);
    ASSERT_TRUE(r.writeReg(Acc::CTRL_REG2, 0x80));
    r.f.runFor(ms(5));
    EXPECT_EQ(r.reg(Acc::WHO_AM_I), 0x12) << "the identity survives a reboot";
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
}

TEST(SensorAccelerometer, RebootRestoresPowerOnStateAndRefusesTheBusMeanwhile) {
    Rig r;
    ASSERT_TRUE(r.writeReg(Acc::CTRL_REG1, 0xF0));
    ASSERT_TRUE(r.writeReg(Acc::DATA_CTRL_REG, 0x03));
    ASSERT_TRUE(r.writeReg(Acc::INT_CTRL_REG1, 0x38));
    r.f.runFor(ms(30));
    ASSERT_TRUE(r.dataReady());
    const SimTime rebootAt = r.f.sched.now();
    ASSERT_TRUE(r.writeReg(Acc::CTRL_REG2, 0x80));
    r.f.sched.runUntil(rebootAt + ms(2) - 1);
    EXPECT_FALSE(r.readReg(Acc::WHO_AM_I)) << "address acknowledged during the reboot";
    r.f.sched.runUntil(rebootAt + ms(2));
    EXPECT_EQ(r.reg(Acc::WHO_AM_I), 0x35);
    EXPECT_EQ(r.reg(Acc::CTRL_REG1), 0x00) << "standby after reboot";
    EXPECT_EQ(r.reg(Acc::CTRL_REG2), 0x00);
    EXPECT_EQ(r.reg(Acc::DATA_CTRL_REG), 0x02);
    EXPECT_EQ(r.reg(Acc::INT_CTRL_REG1), 0x00);
    EXPECT_EQ(r.reg(Acc::INT_SOURCE1), 0x00);
    EXPECT_EQ(r.axisBytes(), "0000 0000 0000");
    const uint64_t samples = r.acc.samples();
    r.f.runFor(ms(200));
    EXPECT_EQ(r.acc.samples(), samples) << "no sampling in standby";
    EXPECT_EQ(r.acc.reboots(), 1u);
}

TEST(SensorAccelerometer, BadgeStartUpConfiguresTwelveBitsEightG) {
    Rig r;
    r.startUp();
    EXPECT_TRUE(r.acc.operating());
    EXPECT_EQ(r.acc.resolutionBits(), 12u);
    EXPECT_EQ(r.acc.rangeG(), 8u);
    EXPECT_EQ(r.reg(Acc::CTRL_REG1), 0xF0);
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
}

TEST(SensorAccelerometer, DataReadyComesAtTheOutputDataRateAndClearsWhenDataIsRead) {
    struct Case {
        uint8_t dataCtrl;  // 0xFF: power-on value
        SimTime period;
    };
    const Case cases[] = {
        {0xFF, ms(20)},  // 50 Hz from power-on
        {0x00, ms(80)},  // 12.5 Hz
        {0x03, ms(10)},  // 100 Hz
        {0x07, us(625)}, {0x08, ms(1280)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dataCtrl));
        Rig r;
        if (c.dataCtrl != 0xFF) {
            ASSERT_TRUE(r.writeReg(Acc::DATA_CTRL_REG, c.dataCtrl));
        }
        EXPECT_EQ(r.acc.samplePeriod(), c.period);
        const SimTime on = r.f.sched.now();
        ASSERT_TRUE(r.writeReg(Acc::CTRL_REG1, 0xF0));
        EXPECT_FALSE(r.dataReady());
        // Data-ready first one period after the switch to operating, then every period.
        for (int k = 1; k <= 4; ++k) {
            const SimTime t = r.waitDataReady(c.period * 2);
            ASSERT_NE(t, kNever) << "sample " << k;
            EXPECT_EQ(t, on + c.period * k) << "sample " << k;
            EXPECT_TRUE(r.dataReady()) << "polling does not clear it";
            EXPECT_EQ(r.reg(Acc::STATUS) & 0x10, 0x10);
            r.reg(Acc::XOUT_H);
            EXPECT_FALSE(r.dataReady()) << "reading the data clears it";
            EXPECT_EQ(r.reg(Acc::STATUS) & 0x10, 0);
        }
    }
}

TEST(SensorAccelerometer, DataReadyStaysSetAcrossUnreadSamplesAndInterruptReleaseClearsIt) {
    Rig r;
    ASSERT_TRUE(r.writeReg(Acc::CTRL_REG1, 0xF0));
    r.f.runFor(ms(100));
    EXPECT_EQ(r.acc.samples(), 5u);
    EXPECT_TRUE(r.dataReady());
    r.reg(Acc::INT_REL);
    EXPECT_FALSE(r.dataReady());
}

TEST(SensorAccelerometer, WithoutDataReadyEnableOrInStandbyTheFlagNeverComes) {
    for (const uint8_t ctrl1 : {uint8_t(0xD0), uint8_t(0x70)}) {  // no DRDYE; standby
        SCOPED_TRACE(int(ctrl1));
        Rig r;
        r.acc.setAcceleration(0.5, 0, -1);
        ASSERT_TRUE(r.writeReg(Acc::CTRL_REG1, ctrl1));
        EXPECT_EQ(r.waitDataReady(ms(500)), kNever);
        if (ctrl1 & 0x80)
            EXPECT_EQ(r.axisBytes(), "0800 0000 F000") << "the outputs still follow the samples";
        else
            EXPECT_EQ(r.axisBytes(), "0000 0000 0000");
    }
}

// Axis bytes in the badge's format: 12 bits left-justified, 8 g, 256 counts per g.
TEST(SensorAccelerometer, AxisBytesForOrientationsInTwelveBitsEightG) {
    struct Case {
        const char* name;
        std::function<void(Acc&)> pose;
        const char* bytes;  // X, Y, Z high:low
    };
    const Case cases[] = {
        {"flat", [](Acc& a) { a.lieFlat(); }, "0000 0000 F000"},
        {"tilted 30 deg about X", [](Acc& a) { a.tilt(30, 0); }, "0000 0800 F220"},
        {"tilted 5 deg about X", [](Acc& a) { a.tilt(5, 0); }, "0000 0160 F010"},
        {"on its side (90 deg about Y)", [](Acc& a) { a.tilt(0, 90); }, "F000 0000 0000"},
        {"upside down", [](Acc& a) { a.setAcceleration(0, 0, 1); }, "0000 0000 1000"},
        {"mixed", [](Acc& a) { a.setAcceleration(0.1, -0.05, 1.2); }, "01A0 FF30 1330"},
        {"beyond the range", [](Acc& a) { a.setAcceleration(9, -9, 7.999); }, "7FF0 8000 7FF0"},
        {"one count", [](Acc& a) { a.setAcceleration(1.0 / 256, -1.0 / 256, 0); },
         "0010 FFF0 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.startUp();
        c.pose(r.acc);
        ASSERT_NE(r.waitDataReady(), kNever);
        EXPECT_EQ(r.axisBytes(), c.bytes);
    }
}

// Positions scripted ahead (as --motion gives them) are felt from their moment on.
TEST(SensorAccelerometer, ScriptedTiltAndFlatTakeEffectAtTheirTimes) {
    Rig r;
    r.startUp();
    const SimTime t0 = r.f.sched.now();
    r.acc.tiltAt(t0 + ms(100), 30, 0);
    r.acc.lieFlatAt(t0 + ms(300));
    ASSERT_NE(r.waitDataReady(), kNever);
    EXPECT_EQ(r.axisBytes(), "0000 0000 F000");
    r.f.runFor(t0 + ms(150) - r.f.sched.now());
    ASSERT_NE(r.waitDataReady(), kNever);
    EXPECT_EQ(r.axisBytes(), "0000 0800 F220");  // as tilt(30, 0) at once
    r.f.runFor(t0 + ms(350) - r.f.sched.now());
    ASSERT_NE(r.waitDataReady(), kNever);
    EXPECT_EQ(r.axisBytes(), "0000 0000 F000");
}

TEST(SensorAccelerometer, OtherResolutionsAndRangesFollowControlRegister1) {
    struct Case {
        uint8_t ctrl1;
        unsigned bits, range;
        const char* bytes;  // for (0.3, -0.3, -1) g
    };
    const Case cases[] = {
        {0xE0, 12, 2, "1330 ECD0 C000"},   // 1024 counts per g: 307, -307, -1024
        {0xE8, 12, 4, "09A0 F660 E000"},   // 512: 154 (153.6), -154, -512
        {0xE4, 12, 16, "0260 FDA0 F800"},  // 128: 38 (38.4), -38, -128
        {0xA0, 8, 2, "1300 ED00 C000"},    // 64: 19 (19.2), -19, -64
        {0xB0, 8, 8, "0500 FB00 F000"},    // 16: 5 (4.8), -5, -16
        {0xF8, 14, 8, "04CC FB34 F000"},   // 1024: 307, -307, -1024 in 14 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ctrl1));
        Rig r;
        r.acc.setAcceleration(0.3, -0.3, -1);
        ASSERT_TRUE(r.writeReg(Acc::CTRL_REG1, c.ctrl1));
        EXPECT_EQ(r.acc.resolutionBits(), c.bits);
        EXPECT_EQ(r.acc.rangeG(), c.range);
        ASSERT_NE(r.waitDataReady(), kNever);
        EXPECT_EQ(r.axisBytes(), c.bytes);
        EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
    }
}

// Single-register reads take what the outputs hold: a sample between the high and the low byte
// gives halves of two samples. A burst read is one sample, even with a sample falling inside it.
TEST(SensorAccelerometer, SingleReadsTearAcrossASampleABurstReadDoesNot) {
    Rig r;
    r.acc.setAcceleration(0.3, 0, -1);  // X: 77 counts = 0x04D0
    ASSERT_TRUE(r.writeReg(Acc::CTRL_REG1, 0xF0));
    ASSERT_NE(r.waitDataReady(), kNever);
    EXPECT_EQ(r.reg(Acc::XOUT_H), 0x04);
    r.acc.setAcceleration(0.25, 0, -1);  // X: 64 counts = 0x0400
    r.f.runFor(ms(20));                  // the next sample
    EXPECT_EQ(r.reg(Acc::XOUT_L), 0x00) << "the low byte of the new sample";

    // Burst from XOUT_L: a sample due in the middle waits for the stop.
    r.acc.setAcceleration(0.3, 0, -1);
    ASSERT_NE(r.waitDataReady(), kNever);  // 0x04D0 again
    const uint64_t before = r.acc.samples();
    ASSERT_EQ(r.bus.start(r.f.sched.now(), kAcc, false, false, false), I2cResult::Ack);
    r.bus.write(Acc::XOUT_L);
    ASSERT_EQ(r.bus.start(r.f.sched.now(), kAcc, false, true, true), I2cResult::Ack);
    uint8_t low = 0, high = 0;
    r.bus.read(low);
    r.bus.acknowledgeRead(true);
    r.acc.setAcceleration(0.55, 0, -1);  // X: 141 counts = 0x08D0
    r.f.runFor(ms(20));                  // the next sample is due now
    EXPECT_EQ(r.acc.samples(), before);
    r.bus.read(high);
    r.bus.acknowledgeRead(false);
    r.bus.stop();
    EXPECT_EQ(low, 0xD0);
    EXPECT_EQ(high, 0x04);
    EXPECT_EQ(r.acc.samples(), before + 1);  // written at the stop
    EXPECT_EQ(r.reg(Acc::XOUT_H), 0x08);
}

TEST(SensorAccelerometer, ShakeMovesEverySampleFarFromRestThenSettlesBack) {
    Rig r;
    r.startUp();
    r.acc.shake(ms(100), ms(500));
    auto axis = [&](uint8_t low) {
        const uint8_t hi = r.reg(uint8_t(low + 1));
        const uint8_t lo = r.reg(low);
        return int(int16_t(uint16_t(hi << 8 | lo))) >> 4;
    };
    int moved = 0, still = 0;
    SimTime last = 0;
    while (r.f.sched.now() < ms(1000)) {
        const SimTime t = r.waitDataReady();
        ASSERT_NE(t, kNever);
        ASSERT_GT(t, last) << "data-ready again without a new sample";
        last = t;
        const int x = axis(Acc::XOUT_L), y = axis(Acc::YOUT_L), z = axis(Acc::ZOUT_L);
        const bool atRest = std::abs(x) <= 39 && std::abs(y) <= 39 && z >= -289 && z <= -211;
        if (t >= ms(100) && t < ms(600)) {
            EXPECT_FALSE(atRest) << "sample at " << toMs(t) << " ms: " << x << " " << y;
            EXPECT_GE(std::max(std::abs(x), std::abs(y)), 181);
            ++moved;
        } else {
            EXPECT_TRUE(atRest) << "sample at " << toMs(t) << " ms: " << x << " " << y << " " << z;
            EXPECT_EQ(x, 0);
            EXPECT_EQ(y, 0);
            EXPECT_EQ(z, -256);
            ++still;
        }
    }
    EXPECT_EQ(moved, 25);  // 500 ms at 50 Hz
    EXPECT_GT(still, 10);
}

TEST(SensorAccelerometer, ScheduledAccelerationChangesAtItsTime) {
    Rig r;
    r.startUp();
    r.acc.setAccelerationAt(ms(60), 0.5, 0, -1);
    EXPECT_EQ(r.acc.acceleration().x, 0.0);
    r.f.sched.runUntil(ms(60));
    EXPECT_EQ(r.acc.acceleration().x, 0.5);
}

TEST(SensorAccelerometer, WritesToReadOnlyOrUnusedRegistersAreReported) {
    Rig r;
    ASSERT_TRUE(r.writeReg(Acc::WHO_AM_I, 0x00));
    EXPECT_EQ(r.reg(Acc::WHO_AM_I), 0x35);
    ASSERT_TRUE(r.writeReg(Acc::ZOUT_H, 0x12));
    r.reg(0x40);
    EXPECT_EQ(r.f.diag.reports.size(), 3u) << r.f.diag.text();
}

// The driver's three-axis read on the SERCOM2 master: poll INT_SOURCE1 until bit 4, then the
// six single-byte reads, high byte first.
TEST(SensorAccelerometer, BadgeAxisReadThroughTheSercom2Master) {
    i2ctest::Rig rig(i2ctest::R::kSERCOM2, "sercom2");
    auto& acc = rig.bus.add<Accelerometer>(rig.f.ctx);
    acc.tilt(30, 0);
    rig.initialise();
    i2ctest::Master lib(rig);
    auto readByte = [&](uint8_t reg) {
        EXPECT_TRUE(lib.writeRead(kAcc, {reg}, 1));
        lib.run();
        EXPECT_EQ(lib.error, i2ctest::Master::None);
        return lib.received.empty() ? uint8_t(0xEE) : lib.received[0];
    };
    EXPECT_TRUE(lib.write(kAcc, {Acc::CTRL_REG1, 0xF0}));
    lib.run();
    unsigned polls = 0;
    while (!(readByte(Acc::INT_SOURCE1) & 0x10)) ASSERT_LT(++polls, 1000u);
    EXPECT_GT(polls, 10u) << "data-ready came too early";
    int16_t axes[3];
    for (int k = 0; k < 3; ++k) {
        const uint8_t hi = readByte(uint8_t(Acc::XOUT_H + 2 * k));
        const uint8_t lo = readByte(uint8_t(Acc::XOUT_L + 2 * k));
        axes[k] = int16_t(int16_t(uint16_t(hi << 8 | lo)) >> 4);
    }
    EXPECT_EQ(axes[0], 0);
    EXPECT_EQ(axes[1], 128);
    EXPECT_EQ(axes[2], -222);
    EXPECT_FALSE(readByte(Acc::INT_SOURCE1) & 0x10) << "data-ready cleared by the read";
    EXPECT_TRUE(rig.f.diag.reports.empty()) << rig.f.diag.text();
}

}  // namespace
}  // namespace zsim

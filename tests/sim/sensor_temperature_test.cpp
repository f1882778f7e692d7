// The temperature sensor on I2C bus 2: the ambient register's two bytes for temperatures above
// and below zero, its alarm flags, the register pointer and plain registers, and the badge's
// read through the SERCOM3 master.
#include <gtest/gtest.h>

#include <cstdio>

#include "board/temperature_sensor.hpp"
#include "i2c_rig.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kSensor = TemperatureSensor::kAddress;

// A master on the bus, one wire event per call.
struct Rig {
    fake::Context f;
    I2cBus bus{f.ctx, "sercom3"};
    TemperatureSensor sensor{f.ctx};

    Rig() { bus.attach(sensor); }

    bool write(const Bytes& bytes) {
        if (bus.start(f.sched.now(), kSensor, false, false, false) != I2cResult::Ack) return false;
        for (uint8_t b : bytes)
            if (bus.write(b) != I2cResult::Ack) return false;
        bus.stop();
        return true;
    }
    Bytes read(size_t n, bool repeated = false) {
        Bytes out;
        if (bus.start(f.sched.now(), kSensor, false, true, repeated) != I2cResult::Ack) return out;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = 0;
            bus.read(b);
            bus.acknowledgeRead(i + 1 < n);
            out.push_back(b);
        }
        bus.stop();
        return out;
    }
    // S, 0x18+W, reg, Sr, 0x18+R, n bytes, P: the badge's transaction.
    Bytes writeRead(uint8_t reg, size_t n) {
        if (bus.start(f.sched.now(), kSensor, false, false, false) != I2cResult::Ack) return {};
        if (bus.write(reg) != I2cResult::Ack) return {};
        return read(n, true);
    }
};

std::string hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

TEST(SensorTemperature, AmbientRegisterBytesForTemperatures) {
    struct Case {
        double celsius;
        Bytes bytes;  // U, L
    };
    const Case cases[] = {
        {25.0625, {0x01, 0x91}},  // 401 sixteenths
        {0.0, {0x00, 0x00}},      {0.5, {0x00, 0x08}},
        {-5.25, {0x1F, 0xAC}},  // -84 sixteenths, 13-bit two's complement with the sign in U bit 4
        {-0.0625, {0x1F, 0xFF}},  {100.0, {0x06, 0x40}},
        {255.9375, {0x0F, 0xFF}}, {-256.0, {0x10, 0x00}},
        {300.0, {0x0F, 0xFF}},  // limited to the register's range
        {21.03, {0x01, 0x50}},  // rounded to the nearest sixteenth: 21.0
        {21.04, {0x01, 0x51}},  // 21.0625
    };
    Rig r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.celsius);
        r.sensor.setTemperature(c.celsius);
        EXPECT_EQ(hex(r.writeRead(TemperatureSensor::REG_AMBIENT, 2)), hex(c.bytes));
    }
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
}

TEST(SensorTemperature, PowersUpAtRoomTemperatureWithoutConfiguration) {
    Rig r;
    EXPECT_EQ(hex(r.writeRead(5, 2)), "01 90");  // 25.0 degrees
    EXPECT_EQ(r.sensor.temperature(), 25.0);
}

TEST(SensorTemperature, AlarmFlagsSitAboveTheSignAndLeaveTheTemperature) {
    Rig r;
    r.sensor.setTemperature(25.0625);
    r.sensor.setAlarmFlags(0x7);
    EXPECT_EQ(hex(r.writeRead(5, 2)), "E1 91");
    r.sensor.setTemperature(-5.25);
    EXPECT_EQ(hex(r.writeRead(5, 2)), "FF AC");
    r.sensor.setAlarmFlags(0x2);
    EXPECT_EQ(hex(r.writeRead(5, 2)), "5F AC");
    EXPECT_EQ(r.sensor.temperature(), -5.25);
}

TEST(SensorTemperature, PointerSelectsSixteenBitRegistersThatRepeatOnLongReads) {
    Rig r;
    r.sensor.setTemperature(25.0625);
    ASSERT_TRUE(r.write({0x02, 0x12, 0x34}));  // register 2 := 0x1234
    ASSERT_TRUE(r.write({0x03, 0xAB}));        // a lone upper byte is dropped
    EXPECT_EQ(hex(r.writeRead(0x02, 4)), "12 34 12 34");
    EXPECT_EQ(hex(r.writeRead(0x03, 2)), "00 00");
    EXPECT_EQ(hex(r.writeRead(0x15, 2)), "01 91") << "pointer bits 7:4 are ignored";
    EXPECT_EQ(hex(r.read(2)), "01 91") << "a read without a pointer write uses the last pointer";
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();

    ASSERT_TRUE(r.write({0x05, 0x00, 0x00}));
    EXPECT_EQ(r.f.diag.reports.size(), 1u) << "ambient register is read-only";
    EXPECT_EQ(hex(r.writeRead(0x05, 2)), "01 91");
}

TEST(SensorTemperature, BadgeReadThroughTheSercom3Master) {
    i2ctest::Rig rig(i2ctest::R::kSERCOM3, "sercom3");
    auto& sensor = rig.bus.add<TemperatureSensor>(rig.f.ctx);
    sensor.setTemperature(-5.25);
    rig.initialise();
    i2ctest::Master lib(rig);
    ASSERT_TRUE(lib.writeRead(kSensor, {0x05}, 2));
    lib.run();
    EXPECT_FALSE(lib.busy());
    EXPECT_EQ(lib.error, i2ctest::Master::None);
    EXPECT_EQ(hex(lib.received), "1F AC");
    EXPECT_EQ(rig.bus.summaries(),
              (std::vector<std::string>{"S 0x18 W A 05A Sr", "Sr 0x18 R A 1FA ACN P"}));
    EXPECT_TRUE(rig.f.diag.reports.empty()) << rig.f.diag.text();
}

}  // namespace
}  // namespace zsim

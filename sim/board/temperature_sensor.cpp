/*
 * Answers I2C transfers from a bank of 16-bit registers, one of which holds the temperature set by
 * the simulation. start() decides whether the next written byte is the register pointer and makes
 * every transfer begin with an upper byte. writeByte() and readByte() then share one flag that
 * alternates between the two halves, and stop() clears it.
 */
#include "temperature_sensor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zsim {

namespace {
constexpr uint16_t kFlagsMask = 0xE000;
constexpr uint16_t kTemperatureMask = 0x1FFF;  // 13-bit two's complement, sixteenths
}  // namespace

TemperatureSensor::TemperatureSensor(SimContext& ctx) : ctx_(ctx) {
    setTemperature(kPowerUpCelsius);
}

bool TemperatureSensor::start(uint16_t, bool read) {
    pointerNext_ = !read;
    lowNext_ = false;
    return true;
}

bool TemperatureSensor::writeByte(uint8_t byte) {
    if (pointerNext_) {
        pointer_ = byte & 0x0F;
        pointerNext_ = false;
        return true;
    }
    if (!lowNext_) {
        upper_ = byte;
        lowNext_ = true;
        return true;
    }
    lowNext_ = false;
    // The bytes are still acknowledged; only the store is skipped.
    if (pointer_ == REG_AMBIENT) {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "temperature sensor: write of 0x%02X%02X to the read-only ambient register",
                      upper_, byte);
        ctx_.diag.report(buf);
        return true;
    }
    // The pointer stays put, so a further pair overwrites the same register.
    regs_[pointer_] = uint16_t(upper_ << 8 | byte);
    return true;
}

uint8_t TemperatureSensor::readByte() {
    const uint16_t v = regs_[pointer_];
    const uint8_t b = lowNext_ ? uint8_t(v & 0xFF) : uint8_t(v >> 8);
    lowNext_ = !lowNext_;
    return b;
}

void TemperatureSensor::stop() {
    pointerNext_ = false;
    lowNext_ = false;
}

void TemperatureSensor::setTemperature(double celsius) {
    // The limits are the 13-bit signed range, so masking cannot change the sign.
    const double sixteenths = std::clamp(std::round(celsius * 16.0), -4096.0, 4095.0);
    const auto v = uint16_t(int32_t(sixteenths) & kTemperatureMask);
    regs_[REG_AMBIENT] = uint16_t((regs_[REG_AMBIENT] & kFlagsMask) | v);
}

void TemperatureSensor::setAlarmFlags(uint8_t flags) {
    regs_[REG_AMBIENT] =
        uint16_t((regs_[REG_AMBIENT] & kTemperatureMask) | uint16_t((flags & 0x07) << 13));
}

double TemperatureSensor::temperature() const {
    int32_t v = regs_[REG_AMBIENT] & kTemperatureMask;
    // Bit 12 is the sign: 0x1FAC is 8108, less 8192 gives -84, or -5.25 degrees.
    if (v & 0x1000) v -= 0x2000;
    return v / 16.0;
}

}  // namespace zsim

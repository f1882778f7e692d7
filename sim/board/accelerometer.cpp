/*
 * Models an accelerometer as a bank of byte registers whose contents change on bus accesses and on
 * scheduled sample events. Register writes start, stop or re-time the sample timer; each sample
 * takes the acceleration of that moment, encodes it with the range and resolution then selected,
 * and may raise the data-ready flag, which reads clear again. The start and stop of a read
 * transaction bracket a flag that makes sampling wait. Motion calls change only the resting vector
 * or the shake, so they show in the registers at the next sample.
 */
#include "accelerometer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "core/bits.hpp"

namespace zsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// CTRL_REG1 bits 4:2, the range (with bit 6, the resolution, for the 14-bit ones).
constexpr Field kRange{2, 3};
// DATA_CTRL_REG bits 3:0, the output data rate.
constexpr Field kDataRate{0, 4};

// Sample periods of the DATA_CTRL_REG codes 0x00..0x0B.
constexpr SimTime kPeriods[12] = {
    kTicksPerSecond * 2 / 25,   // 12.5 Hz
    kTicksPerSecond / 25,       // 25 Hz
    kTicksPerSecond / 50,       // 50 Hz
    kTicksPerSecond / 100,      // 100 Hz
    kTicksPerSecond / 200,      // 200 Hz
    kTicksPerSecond / 400,      // 400 Hz
    kTicksPerSecond / 800,      // 800 Hz
    kTicksPerSecond / 1600,     // 1600 Hz
    kTicksPerSecond * 32 / 25,  // 0.781 Hz
    kTicksPerSecond * 16 / 25,  // 1.563 Hz
    kTicksPerSecond * 8 / 25,   // 3.125 Hz
    kTicksPerSecond * 4 / 25,   // 6.25 Hz
};

}  // namespace

Accelerometer::Accelerometer(SimContext& ctx) : I2cRegisterDevice(kAddress, kRegisters), ctx_(ctx) {
    powerOn();
}

// Clears only what the chip loses on a restart. The identity, the scripted motion and the counters
// are left alone because reboot() calls this too; a held-back sample is dropped.
void Accelerometer::powerOn() {
    for (size_t i = 0; i < kRegisters; ++i) at(i) = 0;
    at(DATA_CTRL_REG) = kPowerOnDataRate;
    reading_ = false;
    sampleHeldBack_ = false;
    sampleTimer_.cancel();
}

bool Accelerometer::start(uint16_t address, bool read) {
    // A refused start leaves reading_ untouched, so it cannot make later samples wait for a stop.
    if (rebooting_) return false;
    reading_ = read;
    return I2cRegisterDevice::start(address, read);
}

void Accelerometer::stop() {
    I2cRegisterDevice::stop();
    reading_ = false;
    // reading_ must already be false here, or sample() would hold itself back again. However many
    // samples fell due during the read, one is taken now, with the acceleration at the stop.
    if (sampleHeldBack_) {
        sampleHeldBack_ = false;
        sample();
    }
}

void Accelerometer::report(const char* what, size_t index, int value) {
    char buf[112];
    // The default value of -1 marks an access that carries no data, such as a read.
    if (value >= 0)
        std::snprintf(buf, sizeof buf, "accelerometer: %s 0x%02X (value 0x%02X)", what,
                      unsigned(index), unsigned(value));
    else
        std::snprintf(buf, sizeof buf, "accelerometer: %s 0x%02X", what, unsigned(index));
    ctx_.diag.report(buf);
}

bool Accelerometer::known(size_t i) {
    // clang-format off
    static constexpr uint8_t kNamed[] = {
        XOUT_L, XOUT_H, YOUT_L, YOUT_H, ZOUT_L, ZOUT_H, DCST_RESP, WHO_AM_I, INT_SOURCE1,
        INT_SOURCE2, STATUS, INT_REL, CTRL_REG1, CTRL_REG2, INT_CTRL_REG1, INT_CTRL_REG2,
        DATA_CTRL_REG, WAKEUP_COUNTER, NA_COUNTER, SELF_TEST, WAKEUP_THRESHOLD_H,
        WAKEUP_THRESHOLD_L};
    // clang-format on
    return std::find(std::begin(kNamed), std::end(kNamed), i) != std::end(kNamed);
}

bool Accelerometer::readOnly(size_t i) {
    return (i >= XOUT_L && i <= DCST_RESP) || i == WHO_AM_I || i == INT_SOURCE1 ||
           i == INT_SOURCE2 || i == STATUS || i == INT_REL;
}

uint8_t Accelerometer::readRegister(size_t i) {
    if (!known(i)) report("read of unused register", i);
    if (i >= XOUT_L && i <= ZOUT_H) {
        // Reading any one of the six output bytes drops data-ready; the STATUS bit falls only once
        // no other bit is left in INT_SOURCE1.
        at(INT_SOURCE1) &= uint8_t(~INT1_DRDY);
        if (!at(INT_SOURCE1)) at(STATUS) &= uint8_t(~STATUS_INT);
        return at(i);
    }
    switch (i) {
        case WHO_AM_I:
            return identity_;
        case INT_REL:
            at(INT_SOURCE1) = 0;
            at(INT_SOURCE2) = 0;
            at(STATUS) &= uint8_t(~STATUS_INT);
            return 0;
        default:
            return at(i);
    }
}

void Accelerometer::writeRegister(size_t i, uint8_t v) {
    if (!known(i)) report("write of unused register", i, v);
    if (readOnly(i)) {
        report("write to read-only register", i, v);
        return;
    }
    // The old value shows whether the operating bit changed. Rewriting CTRL_REG1 with the bit
    // still set, say to change the range, keeps the running sample schedule.
    const uint8_t old = at(i);
    at(i) = v;
    switch (i) {
        case CTRL_REG1:
            if ((v & CTRL1_OPERATING) && !(old & CTRL1_OPERATING)) startSampling();
            if (!(v & CTRL1_OPERATING) && (old & CTRL1_OPERATING)) {
                sampleTimer_.cancel();
            }
            if (kRange.get(v) == 3 || kRange.get(v) == 5)
                report("range bits not defined, taken as 2 g, in register", i, v);
            break;
        case CTRL_REG2:
            // powerOn() also zeroes the CTRL_REG2 value just stored, so the reboot bit does not
            // stay set.
            if (v & CTRL2_REBOOT) reboot();
            break;
        case DATA_CTRL_REG:
            if (kDataRate.get(v) > 0x0B)
                report("output data rate not defined, taken as 12.5 Hz, in register", i, v);
            if (operating()) startSampling();
            break;
        default:
            break;
    }
}

// Registers take their power-on values at once; the timer only ends the time in which start()
// refuses the address.
void Accelerometer::reboot() {
    ++reboots_;
    powerOn();
    rebooting_ = true;
    rebootTimer_.after(kRebootTime, [this] { rebooting_ = false; });
}

SimTime Accelerometer::samplePeriod() const {
    // The field can hold 0 to 15 but the table has 12 entries, so codes 0x0C to 0x0F must not
    // index it.
    const unsigned code = kDataRate.get(at(DATA_CTRL_REG));
    return code <= 0x0B ? kPeriods[code] : kPeriods[0];
}

unsigned Accelerometer::resolutionBits() const {
    const uint8_t c = at(CTRL_REG1);
    // With the resolution bit clear the output is 8 bits wide even for range codes 6 and 7.
    if (!(c & CTRL1_RES)) return 8;
    return kRange.get(c) >= 6 ? 14 : 12;
}

unsigned Accelerometer::rangeG() const {
    switch (kRange.get(at(CTRL_REG1))) {
        case 1:
            return 16;
        case 2:
            return 4;
        case 4:
        case 6:
            return 8;
        case 7:
            return 16;
        default:
            return 2;
    }
}

void Accelerometer::startSampling() {
    scheduleSample(ctx_.sched.now() + samplePeriod());
}

// The next event is computed from the due time t, and a held-back sample still books it, so a long
// read does not shift the later ones.
void Accelerometer::scheduleSample(SimTime t) {
    sampleTimer_.at(t, [this, t] {
        sample();
        scheduleSample(t + samplePeriod());
    });
}

void Accelerometer::sample() {
    if (reading_) {
        sampleHeldBack_ = true;
        return;
    }
    ++samples_;
    encode(acceleration());
    if (at(CTRL_REG1) & CTRL1_DRDYE) {
        at(INT_SOURCE1) |= INT1_DRDY;
        at(STATUS) |= STATUS_INT;
    }
}

void Accelerometer::encode(const Vector& a) {
    const unsigned bits = resolutionBits();
    // At 8 bits and 2 g this is 128 / 2 = 64 counts per g: -1 g gives -64, stored as 0xC000, while
    // +2 g gives 128, is clamped to 127 and stored as 0x7F00.
    const double perG = double(1u << (bits - 1)) / double(rangeG());
    const double lo = -double(1u << (bits - 1)), hi = double((1u << (bits - 1)) - 1);
    const double axes[3] = {a.x, a.y, a.z};
    for (unsigned k = 0; k < 3; ++k) {
        const auto v = int32_t(std::clamp(std::round(axes[k] * perG), lo, hi));
        const auto raw = uint16_t(uint32_t(v) << (16 - bits));
        at(XOUT_L + 2 * k) = uint8_t(raw & 0xFF);
        at(XOUT_H + 2 * k) = uint8_t(raw >> 8);
    }
}

void Accelerometer::setAcceleration(double gx, double gy, double gz) {
    rest_ = {gx, gy, gz};
}

void Accelerometer::setAccelerationAt(SimTime t, double gx, double gy, double gz) {
    // A time already past is moved to the present.
    ctx_.sched.at(std::max(t, ctx_.sched.now()),
                  [this, gx, gy, gz] { setAcceleration(gx, gy, gz); });
}

namespace {
// Gravity in the chip's axes, turned from lying flat (0, 0, -1) g by a degrees about X, then b
// degrees about Y.
struct Gravity {
    double x, y, z;
};
// The result always has length 1 g: tilted(90, 0) is (0, 1, 0) and tilted(0, 90) is (-1, 0, 0),
// apart from rounding.
Gravity tilted(double aboutXDegrees, double aboutYDegrees) {
    const double a = aboutXDegrees * kPi / 180, b = aboutYDegrees * kPi / 180;
    return {-std::cos(a) * std::sin(b), std::sin(a), -std::cos(a) * std::cos(b)};
}
}  // namespace

void Accelerometer::tilt(double aboutXDegrees, double aboutYDegrees) {
    const Gravity g = tilted(aboutXDegrees, aboutYDegrees);
    setAcceleration(g.x, g.y, g.z);
}

void Accelerometer::tiltAt(SimTime at, double aboutXDegrees, double aboutYDegrees) {
    const Gravity g = tilted(aboutXDegrees, aboutYDegrees);
    setAccelerationAt(at, g.x, g.y, g.z);
}

void Accelerometer::shake(SimTime t, SimTime duration, double amplitude, double hz) {
    const SimTime start = std::max(t, ctx_.sched.now());
    // The id keeps the end of an older shake from stopping a newer one. With shakes of 10 ms at 0
    // and at 5 ms, the end event at 10 ms finds id 2 instead of 1 and leaves the second running
    // until 15 ms.
    const uint64_t id = ++shakeId_;
    ctx_.sched.at(start, [this, start, amplitude, hz, id] {
        shake_ = Shake{start, amplitude, hz, id};
    });
    ctx_.sched.at(start + duration, [this, id] {
        if (shake_ && shake_->id == id) shake_.reset();
    });
}

Accelerometer::Vector Accelerometer::acceleration() const {
    Vector a = rest_;
    if (shake_) {
        // The phase counts from the start of the shake, so it begins with the full amplitude on X
        // and none on Y or Z.
        const double phase = 2 * kPi * shake_->hz * toSeconds(ctx_.sched.now() - shake_->start);
        a.x += shake_->amplitude * std::cos(phase);
        a.y += shake_->amplitude * std::sin(phase);
        a.z += 0.3 * shake_->amplitude * std::sin(2 * phase);
    }
    return a;
}

}  // namespace zsim

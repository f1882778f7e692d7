// The three-axis accelerometer module on I2C bus 1 (SERCOM2), 7-bit address 0x0E.
//
// Registers (one byte each, behind an auto-incrementing pointer set by the first byte written):
//   0x06..0x0B  X, Y, Z output, low byte then high byte each (read-only)
//   0x0C        DCST_RESP (read-only, 0)
//   0x0F        WHO_AM_I, the identity: 0x35 (setIdentity for another chip)
//   0x16        INT_SOURCE1: bit 4 (0x10) new data ready (read-only)
//   0x17        INT_SOURCE2 (read-only, 0)
//   0x18        STATUS: bit 4 (0x10) set while INT_SOURCE1 has a bit set (read-only)
//   0x1A        INT_REL: reading it clears INT_SOURCE1 and STATUS (read-only, reads 0)
//   0x1B        CTRL_REG1: bit 7 operating (0 = standby), bit 6 resolution (1 = 12 bits, 0 = 8),
//               bit 5 data-ready enable, bits 4:2 range: 0x00 2 g, 0x08 4 g, 0x10 8 g,
//               0x04 16 g, 0x18 8 g and 0x1C 16 g with 14 bits (when bit 6 is set)
//   0x1D        CTRL_REG2: bit 7 software reboot; the other bits are storage
//   0x21        DATA_CTRL_REG: output data rate, 0x00 12.5 Hz, 0x01 25, 0x02 50, 0x03 100,
//               0x04 200, 0x05 400, 0x06 800, 0x07 1600, 0x08 0.781, 0x09 1.563, 0x0A 3.125,
//               0x0B 6.25 Hz (others are reported and taken as 12.5 Hz); power-on 0x02, 50 Hz
//   0x1E, 0x1F, 0x29, 0x2A, 0x3A, 0x6A, 0x6B  storage (interrupt control, wake-up, self test)
// Any other register is storage too, but an access to it is reported: the badge has no use
// for one. A write to a read-only register is reported and ignored.
//
// Sampling. While CTRL_REG1 bit 7 is set the chip samples at the output data rate: the first
// sample one period after the switch to operating, then one every period (scheduled events,
// with no drift). Each sample writes the acceleration of that moment into the output registers
// and, with data-ready enabled (CTRL_REG1 bit 5), sets INT_SOURCE1 bit 4. Reading any output
// register (or INT_REL) clears it; it stays set however many samples pass unread. A change of
// the data rate while operating restarts the period from the write. In standby nothing is
// sampled and the outputs keep their last values (0 after power-up or reboot).
// Output format: a value v of n bits (n = 8, 12 or 14) is two's complement, left-justified in
// 16 bits: high:low = v << (16 - n). Counts per g = 2^(n-1) / range, so 12 bits at 8 g give
// 256 counts per g (+1 g = 0x10 0x00 high:low, -1 g = 0xF0 0x00). Values are rounded to the
// nearest count and limited to the range. The outputs are not latched by reads: a sample
// writes all six at once, and a read of a single register returns what it holds then, so two
// single-register reads with a sample between them (high byte, then low byte) get halves of
// two samples. Only a burst read is kept whole: a sample that falls inside a read transaction
// (from its start to its stop) is held back and written when the transaction ends, so the
// bytes read in one transaction, 0x06 to 0x0B with the auto-incrementing pointer, come from
// one sample.
//
// Reboot. Writing CTRL_REG2 with bit 7 set reboots the chip: every register returns to its
// power-on value (standby, data rate 50 Hz, outputs and flags 0), and for kRebootTime (2 ms)
// the chip does not acknowledge its address.
//
// Motion. The acceleration the chip feels, in g along its own axes, is scripted:
// setAcceleration (now) and setAccelerationAt (scheduled); lieFlat() (lieFlatAt) is (0, 0, -1) g,
// the badge lying flat, which is also how it starts; tilt(a, b) (tiltAt) turns it from flat by a
// degrees about X, then b degrees about Y: (-cos a sin b, sin a, -cos a cos b) g. shake(at,
// duration) adds, from `at` for `duration`, a circular motion in the X-Y plane of `amplitude` g at
// `hz` with a smaller wobble on Z at twice the rate (a later shake takes over from an earlier one).
// At every sample of a shake |x| or |y| is at least amplitude / sqrt(2) away from the resting
// value (181 counts at 1 g), far outside any still window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bus/i2c_bus.hpp"
#include "core/interfaces.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"

namespace zsim {

class Accelerometer : public I2cRegisterDevice {
public:
    static constexpr uint8_t kAddress = 0x0E;
    static constexpr uint8_t kIdentity = 0x35;
    static constexpr size_t kRegisters = 0x80;
    static constexpr SimTime kRebootTime = 2 * kTicksPerMs;

    enum : uint8_t {
        XOUT_L = 0x06,
        XOUT_H = 0x07,
        YOUT_L = 0x08,
        YOUT_H = 0x09,
        ZOUT_L = 0x0A,
        ZOUT_H = 0x0B,
        DCST_RESP = 0x0C,
        WHO_AM_I = 0x0F,
        INT_SOURCE1 = 0x16,
        INT_SOURCE2 = 0x17,
        STATUS = 0x18,
        INT_REL = 0x1A,
        CTRL_REG1 = 0x1B,
        CTRL_REG2 = 0x1D,
        INT_CTRL_REG1 = 0x1E,
        INT_CTRL_REG2 = 0x1F,
        DATA_CTRL_REG = 0x21,
        WAKEUP_COUNTER = 0x29,
        NA_COUNTER = 0x2A,
        SELF_TEST = 0x3A,
        WAKEUP_THRESHOLD_H = 0x6A,
        WAKEUP_THRESHOLD_L = 0x6B,
    };
    enum : uint8_t {
        CTRL1_OPERATING = 0x80,
        CTRL1_RES = 0x40,
        CTRL1_DRDYE = 0x20,
        CTRL2_REBOOT = 0x80,
        INT1_DRDY = 0x10,
        STATUS_INT = 0x10,
    };
    static constexpr uint8_t kPowerOnDataRate = 0x02;  // 50 Hz

    struct Vector {
        double x = 0, y = 0, z = 0;
    };

    explicit Accelerometer(SimContext& ctx);
    Accelerometer(const Accelerometer&) = delete;
    Accelerometer& operator=(const Accelerometer&) = delete;

    // ---- I2cDevice ----
    bool start(uint16_t address, bool read) override;
    void stop() override;

    // ---- Variants ----
    // The identity WHO_AM_I returns (kept across reboots).
    void setIdentity(uint8_t id) { identity_ = id; }

    // ---- Motion, in g ----
    void setAcceleration(double gx, double gy, double gz);
    void setAccelerationAt(SimTime at, double gx, double gy, double gz);
    void lieFlat() { setAcceleration(0, 0, -1); }
    void tilt(double aboutXDegrees, double aboutYDegrees);
    // The same positions taken at time `at` (at once for a time not in the future).
    void lieFlatAt(SimTime at) { setAccelerationAt(at, 0, 0, -1); }
    void tiltAt(SimTime at, double aboutXDegrees, double aboutYDegrees);
    void shake(SimTime at, SimTime duration, double amplitude = 1.0, double hz = 5.0);
    // The acceleration now (resting value plus any shake).
    Vector acceleration() const;

    // ---- Read-back ----
    bool operating() const { return at(CTRL_REG1) & CTRL1_OPERATING; }
    bool rebooting() const { return rebooting_; }
    bool dataReady() const { return at(INT_SOURCE1) & INT1_DRDY; }
    SimTime samplePeriod() const;
    // Resolution in bits and range in g that CTRL_REG1 selects.
    unsigned resolutionBits() const;
    unsigned rangeG() const;
    uint64_t samples() const { return samples_; }
    uint64_t reboots() const { return reboots_; }

protected:
    uint8_t readRegister(size_t index) override;
    void writeRegister(size_t index, uint8_t value) override;

public:
    void keepState(StateKeeper& k) override {
        I2cRegisterDevice::keepState(k);
        k.keep(identity_, rebooting_, sampleTimer_, rebootTimer_, rest_, shake_, shakeId_,
               reading_, sampleHeldBack_, samples_, reboots_);
    }

private:
    struct Shake {
        SimTime start = 0;
        double amplitude = 0, hz = 0;
        uint64_t id = 0;
    };
    void powerOn();
    void reboot();
    void startSampling();
    void scheduleSample(SimTime at);
    void sample();
    void encode(const Vector& a);
    static bool known(size_t index);
    static bool readOnly(size_t index);
    void report(const char* what, size_t index, int value = -1);

    SimContext& ctx_;
    uint8_t identity_ = kIdentity;
    bool rebooting_ = false;
    Timer sampleTimer_{ctx_.sched};
    Timer rebootTimer_{ctx_.sched};
    Vector rest_{0, 0, -1};
    std::optional<Shake> shake_;
    uint64_t shakeId_ = 0;
    bool reading_ = false;         // a read transaction is running
    bool sampleHeldBack_ = false;  // a sample came during it
    uint64_t samples_ = 0, reboots_ = 0;
};

}  // namespace zsim

// The ambient temperature sensor on I2C bus 2 (SERCOM3), 7-bit address 0x18.
//
// Sixteen 16-bit registers behind a register pointer. The first byte written after the
// address sets the pointer (its bits 3:0 select the register; bits 7:4 are ignored); further
// bytes written are register data, upper byte first, and the register takes the pair when its
// lower byte arrives (a lone upper byte is dropped). A read returns the selected register's
// upper byte, then its lower byte, and then the same two again for as long as the master reads;
// the pointer does not move. The pointer keeps its value between transactions, so a read without
// a preceding pointer write reads the register last selected.
//
// Register 5, ambient temperature (read-only; a write to it is reported and ignored):
//   upper byte U: bits 7:5 alarm flags (setAlarmFlags), bit 4 sign (set below 0 degrees),
//                 bits 3:0 whole degrees bits 7:4;
//   lower byte L: bits 7:4 whole degrees bits 3:0, bits 3:0 sixteenths of a degree.
// Bits 12:0 of U:L hold the temperature in sixteenths of a degree as a 13-bit two's-complement
// number (the sign bit is bit 12): +25.0625 -> U 0x01 L 0x91, -5.25 (-84 sixteenths) -> U 0x1F
// L 0xAC. A temperature is rounded to the nearest sixteenth and limited to -256 .. +255.9375.
// The sensor converts on its own from power-up without any configuration; the model holds the
// temperature last set, from the moment it is set (no conversion delay). Power-up: 25.0 degrees,
// no alarm flags. Every other register is plain storage, 0 at power-up.
#pragma once

#include <array>
#include <cstdint>

#include "bus/i2c_bus.hpp"
#include "core/interfaces.hpp"

namespace zsim {

class TemperatureSensor : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x18;
    static constexpr size_t kRegisters = 16;
    static constexpr uint8_t REG_AMBIENT = 5;
    static constexpr double kPowerUpCelsius = 25.0;

    explicit TemperatureSensor(SimContext& ctx);

    // ---- I2cDevice ----
    bool matches(uint8_t addr7) const override { return addr7 == kAddress; }
    bool start(uint16_t address, bool read) override;
    bool writeByte(uint8_t byte) override;
    uint8_t readByte() override;
    void stop() override;

    // ---- Set-up ----
    void setTemperature(double celsius);
    // The alarm flags in bits 7:5 of the ambient register's upper byte (bits 2:0 of `flags`).
    void setAlarmFlags(uint8_t flags);

    // ---- Read-back ----
    // The temperature as the ambient register holds it (in steps of 1/16 degree).
    double temperature() const;
    // Register contents, ambient register included, as a read returns them.
    uint16_t registerValue(size_t index) const { return regs_.at(index); }
    uint8_t pointer() const { return pointer_; }

    void keepState(StateKeeper& k) override {
        k.keep(regs_, pointer_, pointerNext_, lowNext_, upper_);
    }

private:
    SimContext& ctx_;
    std::array<uint16_t, kRegisters> regs_{};
    uint8_t pointer_ = 0;
    bool pointerNext_ = false;  // the next written byte sets the pointer
    bool lowNext_ = false;      // the next byte (read or written) is the lower one
    uint8_t upper_ = 0;         // upper byte written, waiting for its lower byte
};

}  // namespace zsim

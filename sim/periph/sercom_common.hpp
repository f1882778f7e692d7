// The part of a SERCOM that is the same in every mode: the register offsets of the common view,
// CTRLA with software reset and enable (every other CTRLA field is enable-protected), the
// INTENCLR/INTENSET pair, INTFLAG and SYNCBUSY, and the four interrupt lines: +0 for flag bit 0,
// +1 for bit 1, +2 for bit 2, +3 for all the others.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bits.hpp"
#include "core/peripheral.hpp"

namespace zsim {

// Fields the SERCOM modes share: CTRLA.MODE (1 USART, 3 SPI host, 5 I2C master), CTRLA.DOPO
// (SPI data-out pinout), CTRLA.FORM (USART frame, SPI frame), CTRLA.SAMPR (USART sampling).
namespace sercom {
constexpr Field kMode{2, 3}, kDopo{16, 2}, kForm{24, 4}, kSampr{13, 3};
}  // namespace sercom

class SercomBase : public Peripheral {
public:
    static constexpr uint32_t CTRLA = 0x00;
    static constexpr uint32_t CTRLB = 0x04;
    static constexpr uint32_t BAUD = 0x0C;
    static constexpr uint32_t INTENCLR = 0x14;
    static constexpr uint32_t INTENSET = 0x16;
    static constexpr uint32_t INTFLAG = 0x18;
    static constexpr uint32_t STATUS = 0x1A;
    static constexpr uint32_t SYNCBUSY = 0x1C;
    static constexpr uint32_t DATA = 0x28;

    static constexpr uint32_t CTRLA_SWRST = 1u << 0;
    static constexpr uint32_t CTRLA_ENABLE = 1u << 1;

    bool enabled() const { return reg(CTRLA) & CTRLA_ENABLE; }

protected:
    SercomBase(SimContext& ctx, const char* name, uint32_t base, uint32_t size, int irqLine0);

    // CTRLA with the bits `writeMask`: SWRST resets the block; while it is enabled a write keeps
    // everything but SWRST and ENABLE, reports that (ctrlaProtectedWrite) and then hands the new
    // value to the mode (ctrlaWritten) before the lines are updated.
    void addCtrla(uint32_t writeMask);
    // BAUD, enable-protected as a whole; an ignored write is reported by baudProtectedWrite.
    void addBaud(uint8_t width, uint32_t writeMask);
    // INTENCLR/INTENSET on `enableMask` (`changed` runs after a write, updateLines() when empty),
    // INTFLAG with the write-one-to-clear bits `w1cMask` reading as flags(), and SYNCBUSY (every
    // write is synchronised at once).
    void addInterruptRegisters(uint32_t enableMask, uint32_t w1cMask,
                               std::function<void()> changed = {});

    // Restores the bits `mask` of the register at `offset` when a write made while the block was
    // enabled changed them; true when it did (the caller reports it).
    bool keepProtected(uint32_t offset, uint32_t mask, uint32_t value, uint32_t old,
                       bool wasEnabled);

    virtual void ctrlaWritten(uint32_t value, uint32_t old) = 0;
    virtual void ctrlaProtectedWrite(uint32_t value);
    virtual void baudProtectedWrite(uint32_t value);
    // INTFLAG as read: the stored flags plus those the mode derives from its state.
    virtual uint32_t flags() const { return reg(INTFLAG); }
    // Drives the interrupt lines from the enabled flags.
    void updateLines();

    // "GPIO" or "function C": what the pin multiplexer gives a pin.
    static std::string functionText(std::optional<uint8_t> fn);

    int irqLine0_;
};

}  // namespace zsim

/*
 * Registers the CTRLA, BAUD and interrupt registers for a mode model and turns its flags into
 * interrupt line levels. Write hooks run after the value is stored, so a protected field is put
 * back afterwards by keepProtected. CTRLA writes then go to the mode's ctrlaWritten, and
 * updateLines recomputes the four lines from flags() and the INTENSET mask.
 */
#include "sercom_common.hpp"

#include <cstdio>

#include "reg_helpers.hpp"

namespace zsim {

namespace {
// CTRLA: everything but SWRST and ENABLE is enable-protected.
constexpr uint32_t kCtrlaProtected = ~(SercomBase::CTRLA_SWRST | SercomBase::CTRLA_ENABLE);
}  // namespace

SercomBase::SercomBase(SimContext& ctx, const char* name, uint32_t base, uint32_t size,
                       int irqLine0)
    : Peripheral(ctx, name, base, size), irqLine0_(irqLine0) {}

void SercomBase::addCtrla(uint32_t writeMask) {
    addRegister(regdef(CTRLA, 4, "CTRLA", 0, Access::ReadWrite, writeMask, {},
                       [this](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                           if (v & CTRLA_SWRST) {
                               reset();
                               // The mode never sees a reset write, so ENABLE set together with
                               // SWRST does not start it.
                               return;
                           }
                           // Protection follows the old ENABLE bit, so the write that disables the
                           // block still cannot change the other fields.
                           if (keepProtected(CTRLA, kCtrlaProtected, v, old, old & CTRLA_ENABLE))
                               ctrlaProtectedWrite(v);
                           // Passes the stored value, since v may hold field changes that were
                           // just undone.
                           ctrlaWritten(reg(CTRLA), old);
                           updateLines();
                       }));
}

void SercomBase::addBaud(uint8_t width, uint32_t writeMask) {
    addRegister(regdef(BAUD, width, "BAUD", 0, Access::ReadWrite, writeMask, {},
                       [this, writeMask](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                           if (keepProtected(BAUD, writeMask, v, old, enabled()))
                               baudProtectedWrite(v);
                       }));
}

void SercomBase::addInterruptRegisters(uint32_t enableMask, uint32_t w1cMask,
                                       std::function<void()> changed) {
    // A caller's own hook replaces this default and must call updateLines() itself.
    if (!changed) changed = [this] { updateLines(); };
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 1, "INTENCLR", "INTENSET", enableMask,
                             std::move(changed));
    addRegister(pair.clear);
    addRegister(pair.set);
    addRegister(regdef(
        INTFLAG, 1, "INTFLAG", 0, Access::W1C, w1cMask, [this](uint32_t) { return flags(); },
        afterWrite([this] { updateLines(); })));
    addRegister(regdef(SYNCBUSY, 4, "SYNCBUSY", 0, Access::ReadOnly));
}

bool SercomBase::keepProtected(uint32_t offset, uint32_t mask, uint32_t value, uint32_t old,
                               bool wasEnabled) {
    if (!wasEnabled || !((value ^ old) & mask)) return false;
    // With CTRLA at 0x16, writing 0x0C stores 0x14: ENABLE clears, but the mode stays 5.
    reg(offset) = (value & ~mask) | (old & mask);
    return true;
}

void SercomBase::ctrlaProtectedWrite(uint32_t) {
    report("write to enable-protected CTRLA fields while enabled ignored");
}

void SercomBase::baudProtectedWrite(uint32_t) {
    report("write to enable-protected BAUD while enabled ignored");
}

void SercomBase::updateLines() {
    // INTENSET's storage holds the mask for both enable registers.
    const uint32_t active = flags() & reg(INTENSET);
    ctx_.irq.setLevel(irqLine0_ + 0, active & 0x01);
    ctx_.irq.setLevel(irqLine0_ + 1, active & 0x02);
    ctx_.irq.setLevel(irqLine0_ + 2, active & 0x04);
    // Flags 0x81 with mask 0x80 raise only this line.
    ctx_.irq.setLevel(irqLine0_ + 3, active & ~0x07u);
}

std::string SercomBase::functionText(std::optional<uint8_t> fn) {
    if (!fn) return "GPIO";
    char buf[16];
    std::snprintf(buf, sizeof buf, "function %c", char('A' + *fn));
    return buf;
}

}  // namespace zsim

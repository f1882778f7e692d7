// Bits of register values: byte lanes of an access, and register fields by name.
#pragma once

#include <cstdint>

namespace zsim {

// Mask of the byte lanes [first, first + count) of a 32-bit value: laneMask(1, 2) 0x00FFFF00.
constexpr uint32_t laneMask(unsigned first, unsigned count) {
    const uint64_t bits = (count >= 4) ? 0xFFFFFFFFull : ((1ull << (8 * count)) - 1);
    return uint32_t(bits << (8 * first));
}

// Who may change a field: firmware and hardware (ReadWrite), hardware only (ReadOnly), firmware
// only with the value not kept (WriteOnly, such as a command field that reads back 0).
enum class FieldAccess : uint8_t { ReadWrite, ReadOnly, WriteOnly };

// A field of a register: `width` bits from bit `pos`.
//
//     constexpr Field kPrescaler{8, 3};       // CTRLA.PRESCALER, bits 10:8
//     kPrescaler.get(reg(CTRLA))              // instead of (reg(CTRLA) >> 8) & 7
//     kPrescaler.set(v, 4)                    // v with the field replaced
struct Field {
    uint8_t pos;
    uint8_t width;
    FieldAccess access = FieldAccess::ReadWrite;

    constexpr uint32_t mask() const {
        return uint32_t(((width >= 32 ? 0x1'0000'0000ull : 1ull << width) - 1) << pos);
    }
    constexpr uint32_t get(uint32_t value) const { return (value & mask()) >> pos; }
    constexpr bool test(uint32_t value) const { return (value & mask()) != 0; }
    // The field's value placed at its position (bits beyond the width dropped).
    constexpr uint32_t of(uint32_t fieldValue) const { return (fieldValue << pos) & mask(); }
    constexpr uint32_t set(uint32_t value, uint32_t fieldValue) const {
        return (value & ~mask()) | of(fieldValue);
    }
    // True when the field differs between two register values.
    constexpr bool changed(uint32_t a, uint32_t b) const { return ((a ^ b) & mask()) != 0; }
};

// A field of one bit.
constexpr Field bit(uint8_t pos, FieldAccess access = FieldAccess::ReadWrite) {
    return Field{pos, 1, access};
}

static_assert(Field{8, 3}.mask() == 0x700 && Field{8, 3}.get(0x0000'0D00) == 5);
static_assert(Field{0, 32}.mask() == 0xFFFF'FFFF && Field{24, 4}.of(0x1F) == 0x0F00'0000);
static_assert(laneMask(0, 4) == 0xFFFF'FFFF && laneMask(1, 2) == 0x00FF'FF00);

}  // namespace zsim

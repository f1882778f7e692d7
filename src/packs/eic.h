// EIC: external interrupt controller, 16 lines.
#ifndef EIC_H
#define EIC_H

#include <cstddef>
#include <cstdint>

struct eic_registers_t {
    volatile uint8_t EIC_CTRLA;  // 0x00
    uint8_t reserved_0x01[0x03];
    volatile const uint32_t EIC_SYNCBUSY;  // 0x04
    uint8_t reserved_0x08[0x04];
    volatile uint32_t EIC_INTENCLR;  // 0x0C write one: line's interrupt off
    volatile uint32_t EIC_INTENSET;  // 0x10 write one: line's interrupt on
    volatile uint32_t EIC_INTFLAG;   // 0x14 write one to clear
    uint8_t reserved_0x18[0x04];
    volatile uint32_t EIC_CONFIG[2];  // 0x1C lines 0-7, 0x20 lines 8-15
};

static_assert(offsetof(eic_registers_t, EIC_CTRLA) == 0x00);
static_assert(offsetof(eic_registers_t, EIC_SYNCBUSY) == 0x04);
static_assert(offsetof(eic_registers_t, EIC_INTENCLR) == 0x0C);
static_assert(offsetof(eic_registers_t, EIC_INTENSET) == 0x10);
static_assert(offsetof(eic_registers_t, EIC_INTFLAG) == 0x14);
static_assert(offsetof(eic_registers_t, EIC_CONFIG[0]) == 0x1C);
static_assert(offsetof(eic_registers_t, EIC_CONFIG[1]) == 0x20);

#define EIC_BASE_ADDRESS 0x40002800UL
#define EIC_REGS (reinterpret_cast<eic_registers_t*>(EIC_BASE_ADDRESS))

// CTRLA
#define EIC_CTRLA_SWRST_Msk (1U << 0)
#define EIC_CTRLA_ENABLE_Msk (1U << 1)

// SYNCBUSY
#define EIC_SYNCBUSY_SWRST_Msk (1UL << 0)
#define EIC_SYNCBUSY_ENABLE_Msk (1UL << 1)

// INTENCLR / INTENSET / INTFLAG: bit n = line n
#define EIC_EXTINT_Msk(n) (1UL << (n))

// CONFIG: one nibble per line (line n of a word at bits 4 * (n % 8))
#define EIC_CONFIG_SENSE_Pos(n) (4U * ((n) % 8U))
#define EIC_CONFIG_SENSE_NONE 0x0UL
#define EIC_CONFIG_SENSE_RISE 0x1UL
#define EIC_CONFIG_SENSE_FALL 0x2UL
#define EIC_CONFIG_SENSE_BOTH 0x3UL
#define EIC_CONFIG_SENSE_HIGH 0x4UL
#define EIC_CONFIG_SENSE_LOW 0x5UL
#define EIC_CONFIG_FILTEN 0x8UL

#endif  // EIC_H

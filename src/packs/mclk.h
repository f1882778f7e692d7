// MCLK: main clock (CPU divider) and the bus clock masks.
#ifndef MCLK_H
#define MCLK_H

#include <cstddef>
#include <cstdint>

struct mclk_registers_t {
    uint8_t reserved_0x00[0x03];
    volatile uint8_t MCLK_INTFLAG;  // 0x03
    uint8_t reserved_0x04[0x01];
    volatile uint8_t MCLK_CPUDIV;  // 0x05 CPU clock = GCLK0 / CPUDIV
    uint8_t reserved_0x06[0x0A];
    volatile uint32_t MCLK_AHBMASK;   // 0x10
    volatile uint32_t MCLK_APBAMASK;  // 0x14
    volatile uint32_t MCLK_APBBMASK;  // 0x18
    uint8_t reserved_0x1C[0x04];
    volatile uint32_t MCLK_APBDMASK;  // 0x20
};

static_assert(offsetof(mclk_registers_t, MCLK_INTFLAG) == 0x03);
static_assert(offsetof(mclk_registers_t, MCLK_CPUDIV) == 0x05);
static_assert(offsetof(mclk_registers_t, MCLK_AHBMASK) == 0x10);
static_assert(offsetof(mclk_registers_t, MCLK_APBAMASK) == 0x14);
static_assert(offsetof(mclk_registers_t, MCLK_APBBMASK) == 0x18);
static_assert(offsetof(mclk_registers_t, MCLK_APBDMASK) == 0x20);

#define MCLK_BASE_ADDRESS 0x40000800UL
#define MCLK_REGS (reinterpret_cast<mclk_registers_t*>(MCLK_BASE_ADDRESS))

// INTFLAG
#define MCLK_INTFLAG_CKRDY_Msk (1U << 0)  // the new CPU divider is in force

// CPUDIV
#define MCLK_CPUDIV_DIV1 1U
#define MCLK_CPUDIV_DIV2 2U

#endif  // MCLK_H

// GCLK: generic clock generators and the peripheral clock channels.
#ifndef GCLK_H
#define GCLK_H

#include <cstddef>
#include <cstdint>

struct gclk_registers_t {
    uint8_t reserved_0x00[0x04];
    volatile uint32_t GCLK_SYNCBUSY;  // 0x04
    uint8_t reserved_0x08[0x18];
    volatile uint32_t GCLK_GENCTRL[12];  // 0x20 + 4n: generator n
    uint8_t reserved_0x50[0x30];
    volatile uint32_t GCLK_PCHCTRL[48];  // 0x80 + 4m: peripheral channel m
};

static_assert(offsetof(gclk_registers_t, GCLK_SYNCBUSY) == 0x04);
static_assert(offsetof(gclk_registers_t, GCLK_GENCTRL) == 0x20);
static_assert(offsetof(gclk_registers_t, GCLK_GENCTRL[10]) == 0x48);
static_assert(offsetof(gclk_registers_t, GCLK_PCHCTRL) == 0x80);
static_assert(offsetof(gclk_registers_t, GCLK_PCHCTRL[40]) == 0x120);

#define GCLK_BASE_ADDRESS 0x40001C00UL
#define GCLK_REGS (reinterpret_cast<gclk_registers_t*>(GCLK_BASE_ADDRESS))

// SYNCBUSY: generator n is synchronising its GENCTRL write while bit 2 + n reads 1
#define GCLK_SYNCBUSY_GENCTRL_Pos 2U
#define GCLK_SYNCBUSY_GENCTRL(n) (1UL << (GCLK_SYNCBUSY_GENCTRL_Pos + (n)))

// GENCTRL
#define GCLK_GENCTRL_SRC_Pos 0U
#define GCLK_GENCTRL_SRC_Msk (0xFUL << 0)
#define GCLK_GENCTRL_SRC_XOSC1 (1UL << 0)
#define GCLK_GENCTRL_SRC_DFLL (6UL << 0)
#define GCLK_GENCTRL_GENEN_Msk (1UL << 8)
#define GCLK_GENCTRL_DIV_Pos 16U
#define GCLK_GENCTRL_DIV_Msk (0xFFFFUL << 16)

// PCHCTRL
#define GCLK_PCHCTRL_GEN_Msk (0xFUL << 0)
#define GCLK_PCHCTRL_CHEN_Msk (1UL << 6)

// Peripheral channel numbers
#define GCLK_PCHCTRL_ID_EIC 4U
#define GCLK_PCHCTRL_ID_SERCOM0_CORE 7U
#define GCLK_PCHCTRL_ID_TC0_TC1 9U
#define GCLK_PCHCTRL_ID_USB 10U
#define GCLK_PCHCTRL_ID_SERCOM2_CORE 23U
#define GCLK_PCHCTRL_ID_SERCOM3_CORE 24U
#define GCLK_PCHCTRL_ID_TCC0_TCC1 25U
#define GCLK_PCHCTRL_ID_SERCOM5_CORE 35U
#define GCLK_PCHCTRL_ID_ADC0 40U

#endif  // GCLK_H

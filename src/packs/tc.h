// TC: timer/counter, register view of the 16-bit counter mode.
#ifndef TC_H
#define TC_H

#include <cstddef>
#include <cstdint>

struct tc_count16_registers_t {
    volatile uint32_t TC_CTRLA;  // 0x00
    uint8_t reserved_0x04[0x01];
    volatile uint8_t TC_CTRLBSET;  // 0x05
    uint8_t reserved_0x06[0x03];
    volatile uint8_t TC_INTENSET;  // 0x09 write one: enable; reads the enabled set
    volatile uint8_t TC_INTFLAG;   // 0x0A write one to clear
    uint8_t reserved_0x0B[0x01];
    volatile uint8_t TC_WAVE;  // 0x0C
    uint8_t reserved_0x0D[0x03];
    volatile const uint32_t TC_SYNCBUSY;  // 0x10
    volatile uint16_t TC_COUNT;           // 0x14
    uint8_t reserved_0x16[0x06];
    volatile uint16_t TC_CC[2];  // 0x1C compare/capture 0 (top in match PWM), 1
};

static_assert(offsetof(tc_count16_registers_t, TC_CTRLA) == 0x00);
static_assert(offsetof(tc_count16_registers_t, TC_CTRLBSET) == 0x05);
static_assert(offsetof(tc_count16_registers_t, TC_INTENSET) == 0x09);
static_assert(offsetof(tc_count16_registers_t, TC_INTFLAG) == 0x0A);
static_assert(offsetof(tc_count16_registers_t, TC_WAVE) == 0x0C);
static_assert(offsetof(tc_count16_registers_t, TC_SYNCBUSY) == 0x10);
static_assert(offsetof(tc_count16_registers_t, TC_COUNT) == 0x14);
static_assert(offsetof(tc_count16_registers_t, TC_CC[0]) == 0x1C);
static_assert(offsetof(tc_count16_registers_t, TC_CC[1]) == 0x1E);

#define TC0_BASE_ADDRESS 0x40003800UL
#define TC1_BASE_ADDRESS 0x40003C00UL
#define TC0_REGS (reinterpret_cast<tc_count16_registers_t*>(TC0_BASE_ADDRESS))
#define TC1_REGS (reinterpret_cast<tc_count16_registers_t*>(TC1_BASE_ADDRESS))

// CTRLA
#define TC_CTRLA_SWRST_Msk (1UL << 0)
#define TC_CTRLA_ENABLE_Msk (1UL << 1)
#define TC_CTRLA_MODE_Pos 2U
#define TC_CTRLA_MODE_COUNT16 (0UL << 2)
#define TC_CTRLA_PRESCSYNC_Pos 4U
#define TC_CTRLA_PRESCSYNC_PRESC (1UL << 4)  // restart on the next prescaled clock
#define TC_CTRLA_PRESCALER_Pos 8U
#define TC_CTRLA_PRESCALER_Msk (7UL << 8)
#define TC_CTRLA_PRESCALER_DIV1 (0UL << 8)
#define TC_CTRLA_PRESCALER_DIV1024 (7UL << 8)

// CTRLBSET
#define TC_CTRLBSET_CMD_Pos 5U
#define TC_CTRLBSET_CMD_Msk (7U << 5)
#define TC_CTRLBSET_CMD_READSYNC (4U << 5)  // copy COUNT into its readable buffer

// INTENSET / INTFLAG
#define TC_INTFLAG_OVF_Msk (1U << 0)
#define TC_INTFLAG_ERR_Msk (1U << 1)
#define TC_INTFLAG_MC0_Msk (1U << 4)
#define TC_INTFLAG_MC1_Msk (1U << 5)
#define TC_INTENSET_OVF_Msk (1U << 0)

// WAVE
#define TC_WAVE_WAVEGEN_Msk (3U << 0)
#define TC_WAVE_WAVEGEN_MPWM 3U  // counts 0..CC0, overflows back to 0

// SYNCBUSY
#define TC_SYNCBUSY_SWRST_Msk (1UL << 0)
#define TC_SYNCBUSY_ENABLE_Msk (1UL << 1)
#define TC_SYNCBUSY_CTRLB_Msk (1UL << 2)
#define TC_SYNCBUSY_COUNT_Msk (1UL << 4)
#define TC_SYNCBUSY_CC0_Msk (1UL << 6)

#endif  // TC_H

// TCC: timer/counter for control applications (PWM with dead-time insertion).
#ifndef TCC_H
#define TCC_H

#include <cstddef>
#include <cstdint>

struct tcc_registers_t {
    volatile uint32_t TCC_CTRLA;  // 0x00
    uint8_t reserved_0x04[0x01];
    volatile uint8_t TCC_CTRLBSET;  // 0x05
    uint8_t reserved_0x06[0x02];
    volatile const uint32_t TCC_SYNCBUSY;  // 0x08
    uint8_t reserved_0x0C[0x08];
    volatile uint32_t TCC_WEXCTRL;  // 0x14
    uint8_t reserved_0x18[0x0C];
    volatile uint32_t TCC_INTENCLR;  // 0x24
    volatile uint32_t TCC_INTENSET;  // 0x28
    volatile uint32_t TCC_INTFLAG;   // 0x2C write one to clear
    uint8_t reserved_0x30[0x04];
    volatile uint32_t TCC_COUNT;  // 0x34
    uint8_t reserved_0x38[0x04];
    volatile uint32_t TCC_WAVE;   // 0x3C
    volatile uint32_t TCC_PER;    // 0x40
    volatile uint32_t TCC_CC[4];  // 0x44, 0x48, 0x4C, 0x50
    uint8_t reserved_0x54[0x10];
    volatile uint16_t TCC_PATTBUF;  // 0x64
    uint8_t reserved_0x66[0x06];
    volatile uint32_t TCC_PERBUF;  // 0x6C
};

static_assert(offsetof(tcc_registers_t, TCC_CTRLA) == 0x00);
static_assert(offsetof(tcc_registers_t, TCC_CTRLBSET) == 0x05);
static_assert(offsetof(tcc_registers_t, TCC_SYNCBUSY) == 0x08);
static_assert(offsetof(tcc_registers_t, TCC_WEXCTRL) == 0x14);
static_assert(offsetof(tcc_registers_t, TCC_INTENCLR) == 0x24);
static_assert(offsetof(tcc_registers_t, TCC_INTENSET) == 0x28);
static_assert(offsetof(tcc_registers_t, TCC_INTFLAG) == 0x2C);
static_assert(offsetof(tcc_registers_t, TCC_COUNT) == 0x34);
static_assert(offsetof(tcc_registers_t, TCC_WAVE) == 0x3C);
static_assert(offsetof(tcc_registers_t, TCC_PER) == 0x40);
static_assert(offsetof(tcc_registers_t, TCC_CC[0]) == 0x44);
static_assert(offsetof(tcc_registers_t, TCC_CC[3]) == 0x50);
static_assert(offsetof(tcc_registers_t, TCC_PATTBUF) == 0x64);
static_assert(offsetof(tcc_registers_t, TCC_PERBUF) == 0x6C);

#define TCC1_BASE_ADDRESS 0x41018000UL
#define TCC1_REGS (reinterpret_cast<tcc_registers_t*>(TCC1_BASE_ADDRESS))

// CTRLA
#define TCC_CTRLA_SWRST_Msk (1UL << 0)
#define TCC_CTRLA_ENABLE_Msk (1UL << 1)
#define TCC_CTRLA_PRESCALER_Pos 8U
#define TCC_CTRLA_PRESCALER_Msk (7UL << 8)
#define TCC_CTRLA_PRESCALER_DIV1 (0UL << 8)

// CTRLBSET
#define TCC_CTRLBSET_CMD_Pos 5U
#define TCC_CTRLBSET_CMD_Msk (7U << 5)
#define TCC_CTRLBSET_CMD_UPDATE (3U << 5)  // force an update of the buffered registers

// SYNCBUSY
#define TCC_SYNCBUSY_SWRST_Msk (1UL << 0)
#define TCC_SYNCBUSY_ENABLE_Msk (1UL << 1)
#define TCC_SYNCBUSY_CTRLB_Msk (1UL << 2)
#define TCC_SYNCBUSY_COUNT_Msk (1UL << 4)
#define TCC_SYNCBUSY_PER_Msk (1UL << 7)

// WEXCTRL
#define TCC_WEXCTRL_OTMX_Pos 0U
#define TCC_WEXCTRL_OTMX_Msk (3UL << 0)
#define TCC_WEXCTRL_DTIEN_Pos 8U
#define TCC_WEXCTRL_DTIEN_Msk (0xFUL << 8)  // dead-time insertion, one bit per output pair
#define TCC_WEXCTRL_DTLS_Pos 16U
#define TCC_WEXCTRL_DTLS_Msk (0xFFUL << 16)  // low-side dead time in counts
#define TCC_WEXCTRL_DTHS_Pos 24U
#define TCC_WEXCTRL_DTHS_Msk (0xFFUL << 24)  // high-side dead time in counts

// INTENCLR / INTENSET / INTFLAG
#define TCC_INTFLAG_OVF_Msk (1UL << 0)

// COUNT, PER, PERBUF: 24 bits
#define TCC_COUNT_Msk 0x00FFFFFFUL
#define TCC_PER_Msk 0x00FFFFFFUL

// WAVE
#define TCC_WAVE_WAVEGEN_Msk (7UL << 0)
#define TCC_WAVE_WAVEGEN_NPWM 2UL  // normal PWM: counts 0..PER

#endif  // TCC_H

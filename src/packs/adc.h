// ADC: 12-bit successive-approximation converter with hardware averaging; ADC0 only. The
// factory calibration word in the NVM calibration area carries ADC0's bias settings.
#ifndef ADC_H
#define ADC_H

#include <cstddef>
#include <cstdint>

struct adc_registers_t {
    volatile uint16_t ADC_CTRLA;  // 0x00
    uint8_t reserved_0x02[0x02];
    volatile uint16_t ADC_INPUTCTRL;  // 0x04
    volatile uint16_t ADC_CTRLB;      // 0x06
    volatile uint8_t ADC_REFCTRL;     // 0x08
    uint8_t reserved_0x09[0x01];
    volatile uint8_t ADC_AVGCTRL;   // 0x0A
    volatile uint8_t ADC_SAMPCTRL;  // 0x0B
    volatile uint16_t ADC_WINLT;    // 0x0C
    volatile uint16_t ADC_WINUT;    // 0x0E
    uint8_t reserved_0x10[0x04];
    volatile uint8_t ADC_SWTRIG;  // 0x14
    uint8_t reserved_0x15[0x19];
    volatile uint8_t ADC_INTFLAG;  // 0x2E write one to clear
    uint8_t reserved_0x2F[0x01];
    volatile const uint32_t ADC_SYNCBUSY;  // 0x30
    uint8_t reserved_0x34[0x0C];
    volatile const uint16_t ADC_RESULT;  // 0x40
    uint8_t reserved_0x42[0x02];
    volatile const uint16_t ADC_RESS;  // 0x44
    uint8_t reserved_0x46[0x02];
    volatile uint16_t ADC_CALIB;  // 0x48
};

static_assert(offsetof(adc_registers_t, ADC_CTRLA) == 0x00);
static_assert(offsetof(adc_registers_t, ADC_INPUTCTRL) == 0x04);
static_assert(offsetof(adc_registers_t, ADC_CTRLB) == 0x06);
static_assert(offsetof(adc_registers_t, ADC_REFCTRL) == 0x08);
static_assert(offsetof(adc_registers_t, ADC_AVGCTRL) == 0x0A);
static_assert(offsetof(adc_registers_t, ADC_SAMPCTRL) == 0x0B);
static_assert(offsetof(adc_registers_t, ADC_WINLT) == 0x0C);
static_assert(offsetof(adc_registers_t, ADC_WINUT) == 0x0E);
static_assert(offsetof(adc_registers_t, ADC_SWTRIG) == 0x14);
static_assert(offsetof(adc_registers_t, ADC_INTFLAG) == 0x2E);
static_assert(offsetof(adc_registers_t, ADC_SYNCBUSY) == 0x30);
static_assert(offsetof(adc_registers_t, ADC_RESULT) == 0x40);
static_assert(offsetof(adc_registers_t, ADC_RESS) == 0x44);
static_assert(offsetof(adc_registers_t, ADC_CALIB) == 0x48);

#define ADC0_BASE_ADDRESS 0x43001C00UL
#define ADC0_REGS (reinterpret_cast<adc_registers_t*>(ADC0_BASE_ADDRESS))

// CTRLA
#define ADC_CTRLA_SWRST_Msk (1U << 0)
#define ADC_CTRLA_ENABLE_Msk (1U << 1)
#define ADC_CTRLA_PRESCALER_Pos 8U
#define ADC_CTRLA_PRESCALER_Msk (7U << 8)
#define ADC_CTRLA_PRESCALER_DIV4 (1U << 8)

// INPUTCTRL
#define ADC_INPUTCTRL_MUXPOS_Pos 0U
#define ADC_INPUTCTRL_MUXPOS_Msk (0x1FU << 0)
#define ADC_INPUTCTRL_MUXNEG_Pos 8U
#define ADC_INPUTCTRL_MUXNEG_Msk (0x1FU << 8)

// CTRLB
#define ADC_CTRLB_RESSEL_Pos 3U
#define ADC_CTRLB_RESSEL_Msk (3U << 3)
#define ADC_CTRLB_RESSEL_16BIT (1U << 3)  // averaged result in the 16-bit register
#define ADC_CTRLB_WINMODE_Pos 8U
#define ADC_CTRLB_WINMODE_Msk (7U << 8)

// REFCTRL
#define ADC_REFCTRL_REFSEL_Pos 0U
#define ADC_REFCTRL_REFSEL_Msk (0xFU << 0)
#define ADC_REFCTRL_REFSEL_VDDANA 3U  // the analogue supply

// AVGCTRL
#define ADC_AVGCTRL_SAMPLENUM_Pos 0U
#define ADC_AVGCTRL_SAMPLENUM_Msk (0xFU << 0)
#define ADC_AVGCTRL_ADJRES_Pos 4U
#define ADC_AVGCTRL_ADJRES_Msk (7U << 4)

// SAMPCTRL
#define ADC_SAMPCTRL_SAMPLEN_Pos 0U
#define ADC_SAMPCTRL_SAMPLEN_Msk (0x3FU << 0)

// SWTRIG
#define ADC_SWTRIG_START_Msk (1U << 1)

// INTFLAG
#define ADC_INTFLAG_RESRDY_Msk (1U << 0)
#define ADC_INTFLAG_OVERRUN_Msk (1U << 1)
#define ADC_INTFLAG_WINMON_Msk (1U << 2)

// SYNCBUSY
#define ADC_SYNCBUSY_SWRST_Msk (1UL << 0)
#define ADC_SYNCBUSY_INPUTCTRL_Msk (1UL << 2)
#define ADC_SYNCBUSY_SWTRIG_Msk (1UL << 11)

// CALIB: three 3-bit bias settings, all from the factory calibration word.
#define ADC_CALIB_FIELD_Msk 7U
#define ADC_CALIB_BIAS0_Pos 0U
#define ADC_CALIB_BIAS1_Pos 4U
#define ADC_CALIB_BIAS2_Pos 8U

// Factory calibration word: 64 bits, read as one doubleword. ADC0's three settings sit at bits
// 4:2 (CALIB 2:0), 10:8 (CALIB 6:4) and 7:5 (CALIB 10:8).
#define ADC_FACTORY_CALIB_ADDRESS 0x00800080UL
#define ADC_FACTORY_CALIB_FIELD_Msk 7U
#define ADC0_FACTORY_CALIB_BIAS0_Pos 2U
#define ADC0_FACTORY_CALIB_BIAS1_Pos 8U
#define ADC0_FACTORY_CALIB_BIAS2_Pos 5U

#endif  // ADC_H

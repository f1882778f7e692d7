// The target microcontroller: interrupt line numbers, the core access layer and the register
// definitions of the blocks the firmware uses.
#ifndef DEVICE_H
#define DEVICE_H

#include <cstdint>

// Exception and interrupt numbers: core exceptions negative, peripheral lines 0 to 135
// (vector table word = 16 + line). Missing numbers are reserved lines.
enum IRQn_Type : int16_t {
    Reset_IRQn = -15,
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    PM_IRQn = 0,
    MCLK_IRQn = 1,
    OSCCTRL_XOSC0_IRQn = 2,
    OSCCTRL_XOSC1_IRQn = 3,
    OSCCTRL_DFLL_IRQn = 4,
    OSCCTRL_DPLL0_IRQn = 5,
    OSCCTRL_DPLL1_IRQn = 6,
    OSC32KCTRL_IRQn = 7,
    SUPC_OTHER_IRQn = 8,
    SUPC_BODDET_IRQn = 9,
    WDT_IRQn = 10,
    RTC_IRQn = 11,
    EIC_EXTINT_0_IRQn = 12,
    EIC_EXTINT_1_IRQn = 13,
    EIC_EXTINT_2_IRQn = 14,
    EIC_EXTINT_3_IRQn = 15,
    EIC_EXTINT_4_IRQn = 16,
    EIC_EXTINT_5_IRQn = 17,
    EIC_EXTINT_6_IRQn = 18,
    EIC_EXTINT_7_IRQn = 19,
    EIC_EXTINT_8_IRQn = 20,
    EIC_EXTINT_9_IRQn = 21,
    EIC_EXTINT_10_IRQn = 22,
    EIC_EXTINT_11_IRQn = 23,
    EIC_EXTINT_12_IRQn = 24,
    EIC_EXTINT_13_IRQn = 25,
    EIC_EXTINT_14_IRQn = 26,
    EIC_EXTINT_15_IRQn = 27,
    FREQM_IRQn = 28,
    NVMCTRL_0_IRQn = 29,
    NVMCTRL_1_IRQn = 30,
    DMAC_0_IRQn = 31,
    DMAC_1_IRQn = 32,
    DMAC_2_IRQn = 33,
    DMAC_3_IRQn = 34,
    DMAC_OTHER_IRQn = 35,
    EVSYS_0_IRQn = 36,
    EVSYS_1_IRQn = 37,
    EVSYS_2_IRQn = 38,
    EVSYS_3_IRQn = 39,
    EVSYS_OTHER_IRQn = 40,
    PAC_IRQn = 41,
    RAMECC_IRQn = 45,
    SERCOM0_0_IRQn = 46,
    SERCOM0_1_IRQn = 47,
    SERCOM0_2_IRQn = 48,
    SERCOM0_OTHER_IRQn = 49,
    SERCOM1_0_IRQn = 50,
    SERCOM1_1_IRQn = 51,
    SERCOM1_2_IRQn = 52,
    SERCOM1_OTHER_IRQn = 53,
    SERCOM2_0_IRQn = 54,
    SERCOM2_1_IRQn = 55,
    SERCOM2_2_IRQn = 56,
    SERCOM2_OTHER_IRQn = 57,
    SERCOM3_0_IRQn = 58,
    SERCOM3_1_IRQn = 59,
    SERCOM3_2_IRQn = 60,
    SERCOM3_OTHER_IRQn = 61,
    SERCOM4_0_IRQn = 62,
    SERCOM4_1_IRQn = 63,
    SERCOM4_2_IRQn = 64,
    SERCOM4_OTHER_IRQn = 65,
    SERCOM5_0_IRQn = 66,
    SERCOM5_1_IRQn = 67,
    SERCOM5_2_IRQn = 68,
    SERCOM5_OTHER_IRQn = 69,
    CAN0_IRQn = 78,
    CAN1_IRQn = 79,
    USB_OTHER_IRQn = 80,
    USB_SOF_HSOF_IRQn = 81,
    USB_TRCPT0_IRQn = 82,
    USB_TRCPT1_IRQn = 83,
    TCC0_OTHER_IRQn = 85,
    TCC0_MC0_IRQn = 86,
    TCC0_MC1_IRQn = 87,
    TCC0_MC2_IRQn = 88,
    TCC0_MC3_IRQn = 89,
    TCC0_MC4_IRQn = 90,
    TCC0_MC5_IRQn = 91,
    TCC1_OTHER_IRQn = 92,
    TCC1_MC0_IRQn = 93,
    TCC1_MC1_IRQn = 94,
    TCC1_MC2_IRQn = 95,
    TCC1_MC3_IRQn = 96,
    TCC2_OTHER_IRQn = 97,
    TCC2_MC0_IRQn = 98,
    TCC2_MC1_IRQn = 99,
    TCC2_MC2_IRQn = 100,
    TCC3_OTHER_IRQn = 101,
    TCC3_MC0_IRQn = 102,
    TCC3_MC1_IRQn = 103,
    TCC4_OTHER_IRQn = 104,
    TCC4_MC0_IRQn = 105,
    TCC4_MC1_IRQn = 106,
    TC0_IRQn = 107,
    TC1_IRQn = 108,
    TC2_IRQn = 109,
    TC3_IRQn = 110,
    TC4_IRQn = 111,
    TC5_IRQn = 112,
    PDEC_OTHER_IRQn = 115,
    PDEC_MC0_IRQn = 116,
    PDEC_MC1_IRQn = 117,
    ADC0_OTHER_IRQn = 118,
    ADC0_RESRDY_IRQn = 119,
    ADC1_OTHER_IRQn = 120,
    ADC1_RESRDY_IRQn = 121,
    AC_IRQn = 122,
    DAC_OTHER_IRQn = 123,
    DAC_EMPTY_0_IRQn = 124,
    DAC_EMPTY_1_IRQn = 125,
    DAC_RESRDY_0_IRQn = 126,
    DAC_RESRDY_1_IRQn = 127,
    I2S_IRQn = 128,
    PCC_IRQn = 129,
    AES_IRQn = 130,
    TRNG_IRQn = 131,
    ICM_IRQn = 132,
    PUKCC_IRQn = 133,
    QSPI_IRQn = 134,
    SDHC0_IRQn = 135,

    PERIPH_COUNT_IRQn = 136,
};
#define DEVICE_IRQN_DEFINED 1

#define __NVIC_PRIO_BITS 3U  // priority values 0 to 7

#include "cortex_m4f.h"
#include "device_vectors.h"

#include "cmcc.h"
#include "eic.h"
#include "gclk.h"
#include "mclk.h"
#include "nvmctrl.h"
#include "osc32kctrl.h"
#include "oscctrl.h"
#include "port.h"
#include "sercom_usart.h"
#include "tc.h"
#include "tcc.h"
#include "usb.h"

#endif  // DEVICE_H

// Clock library. DFLL 48 MHz feeds generators 0, 1, 3 and 10; crystal oscillator 1 feeds
// generator 2, which feeds nothing. The CPU runs at 48 MHz / 2 = 24 MHz.
#include "peripheral/clock/plib_clock.h"

#include <cstdint>

#include "device.h"

extern "C" {

__attribute__((noinline)) static void OSCCTRL_Initialize(void) {
    // Crystal oscillator 1: enabled, crystal mode, the board's drive settings.
    OSCCTRL_REGS->OSCCTRL_XOSCCTRL[1] = 0x00002606UL;
    while ((OSCCTRL_REGS->OSCCTRL_STATUS & OSCCTRL_STATUS_XOSCRDY1_Msk) == 0U) {
    }
}

__attribute__((noinline)) static void OSC32KCTRL_Initialize(void) {
    // Clock selection of the real-time counter (unused).
    OSC32KCTRL_REGS->OSC32KCTRL_RTCCTRL = 0U;
}

__attribute__((noinline)) static void DFLL_Initialize(void) {
    // The DFLL runs at 48 MHz in its reset configuration.
}

// A generator's GENCTRL write takes effect once its SYNCBUSY bit has cleared.
__attribute__((noinline)) static void GCLK0_Initialize(void) {
    GCLK_REGS->GCLK_GENCTRL[0] = 0x00010106UL;  // DFLL / 1 = 48 MHz, enabled: main clock
    while ((GCLK_REGS->GCLK_SYNCBUSY & GCLK_SYNCBUSY_GENCTRL(0)) != 0U) {
    }
}

__attribute__((noinline)) static void GCLK1_Initialize(void) {
    GCLK_REGS->GCLK_GENCTRL[1] = 0x00020106UL;  // DFLL / 2 = 24 MHz, enabled
    while ((GCLK_REGS->GCLK_SYNCBUSY & GCLK_SYNCBUSY_GENCTRL(1)) != 0U) {
    }
}

__attribute__((noinline)) static void GCLK2_Initialize(void) {
    GCLK_REGS->GCLK_GENCTRL[2] = 0x000C0101UL;  // crystal oscillator 1 / 12, enabled
    while ((GCLK_REGS->GCLK_SYNCBUSY & GCLK_SYNCBUSY_GENCTRL(2)) != 0U) {
    }
}

__attribute__((noinline)) static void GCLK3_Initialize(void) {
    GCLK_REGS->GCLK_GENCTRL[3] = 0x00010106UL;  // DFLL / 1 = 48 MHz, enabled: I2C masters
    while ((GCLK_REGS->GCLK_SYNCBUSY & GCLK_SYNCBUSY_GENCTRL(3)) != 0U) {
    }
}

__attribute__((noinline)) static void GCLK10_Initialize(void) {
    GCLK_REGS->GCLK_GENCTRL[10] = 0x00010106UL;  // DFLL / 1 = 48 MHz, enabled: USB
    while ((GCLK_REGS->GCLK_SYNCBUSY & GCLK_SYNCBUSY_GENCTRL(10)) != 0U) {
    }
}

}  // extern "C"

namespace {

struct PeripheralChannel {
    uint8_t id;
    uint8_t value;  // generator number | channel enable (0x40)
};

constexpr PeripheralChannel kPeripheralChannels[] = {
    {GCLK_PCHCTRL_ID_EIC, 0x41U},           // GCLK1, 24 MHz
    {GCLK_PCHCTRL_ID_SERCOM0_CORE, 0x41U},  // GCLK1, 24 MHz: console
    {GCLK_PCHCTRL_ID_TC0_TC1, 0x41U},       // GCLK1, 24 MHz
    {GCLK_PCHCTRL_ID_USB, 0x4AU},           // GCLK10, 48 MHz
    {GCLK_PCHCTRL_ID_SERCOM2_CORE, 0x43U},  // GCLK3, 48 MHz: I2C
    {GCLK_PCHCTRL_ID_SERCOM3_CORE, 0x43U},  // GCLK3, 48 MHz: I2C
    {GCLK_PCHCTRL_ID_TCC0_TCC1, 0x41U},     // GCLK1, 24 MHz: buzzer PWM
    {GCLK_PCHCTRL_ID_SERCOM5_CORE, 0x41U},  // GCLK1, 24 MHz: display SPI
    {GCLK_PCHCTRL_ID_ADC0, 0x41U},          // GCLK1, 24 MHz
};

}  // namespace

extern "C" {

void CLOCK_Initialize(void) {
    OSCCTRL_Initialize();
    OSC32KCTRL_Initialize();
    DFLL_Initialize();

    GCLK2_Initialize();
    GCLK0_Initialize();
    GCLK1_Initialize();
    GCLK3_Initialize();
    GCLK10_Initialize();

    // CPU clock 48 MHz / 2 = 24 MHz.
    MCLK_REGS->MCLK_CPUDIV = MCLK_CPUDIV_DIV2;
    while ((MCLK_REGS->MCLK_INTFLAG & MCLK_INTFLAG_CKRDY_Msk) != MCLK_INTFLAG_CKRDY_Msk) {
    }

    // A channel delivers its clock once its enable bit reads back 1.
    for (const PeripheralChannel& channel : kPeripheralChannels) {
        GCLK_REGS->GCLK_PCHCTRL[channel.id] = channel.value;
        while ((GCLK_REGS->GCLK_PCHCTRL[channel.id] & GCLK_PCHCTRL_CHEN_Msk) !=
               GCLK_PCHCTRL_CHEN_Msk) {
        }
    }

    // Bus clocks; APBC keeps its reset value.
    MCLK_REGS->MCLK_AHBMASK = 0x00FFFFFFUL;
    MCLK_REGS->MCLK_APBAMASK = 0x0000D7FFUL;  // includes EIC, SERCOM0, TC0, TC1
    MCLK_REGS->MCLK_APBBMASK = 0x00019657UL;  // includes USB, NVMCTRL, PORT, SERCOM2, SERCOM3, TCC1
    MCLK_REGS->MCLK_APBDMASK = 0x00000082UL;  // SERCOM5, ADC0
}

}  // extern "C"

// External interrupt library. Only line 7 is configured: falling edges of PB07, no filter.
#include "peripheral/eic/plib_eic.h"

#include "device.h"

extern "C" {

EIC_CALLBACK_OBJ eicCallbackObject[16];

void EIC_Initialize(void) {
    EIC_REGS->EIC_CTRLA = static_cast<uint8_t>(EIC_REGS->EIC_CTRLA | EIC_CTRLA_SWRST_Msk);
    while ((EIC_REGS->EIC_SYNCBUSY & EIC_SYNCBUSY_SWRST_Msk) != 0U) {
    }

    EIC_REGS->EIC_CONFIG[0] = 0x20000000UL;  // line 7: falling edge, no filter; lines 0-6 off
    EIC_REGS->EIC_CONFIG[1] = 0x00000000UL;  // lines 8-15 off

    EIC_REGS->EIC_INTENSET = 0x00000080UL;  // line 7

    // Callbacks and contexts stay as they are.
    for (uint8_t line = 0U; line < 16U; line++) {
        eicCallbackObject[line].eicPinNo = EIC_PIN_MAX;
    }
    eicCallbackObject[7].eicPinNo = EIC_PIN_7;

    EIC_REGS->EIC_CTRLA = static_cast<uint8_t>(EIC_REGS->EIC_CTRLA | EIC_CTRLA_ENABLE_Msk);
    while ((EIC_REGS->EIC_SYNCBUSY & EIC_SYNCBUSY_ENABLE_Msk) != 0U) {
    }
}

void EIC_CallbackRegister(EIC_PIN pin, EIC_CALLBACK callback, uintptr_t context) {
    // Only a configured line takes a callback; any other number, also one beyond the table,
    // is ignored.
    if (pin < EIC_PIN_MAX && eicCallbackObject[pin].eicPinNo == pin) {
        eicCallbackObject[pin].callback = callback;
        eicCallbackObject[pin].context = context;
    }
}

void EIC_EXTINT_7_InterruptHandler(void) {
    // The flag is write-one-to-clear: this clears line 7's flag and no other.
    EIC_REGS->EIC_INTFLAG = EIC_EXTINT_Msk(7U);

    if (eicCallbackObject[7].callback != nullptr) {
        eicCallbackObject[7].callback(eicCallbackObject[7].context);
    }
}

void EIC_InterruptEnable(EIC_PIN pin) {
    if (pin < EIC_PIN_MAX) {
        EIC_REGS->EIC_INTENSET = 1UL << pin;
    }
}

void EIC_InterruptDisable(EIC_PIN pin) {
    if (pin < EIC_PIN_MAX) {
        EIC_REGS->EIC_INTENCLR = 1UL << pin;
    }
}

}  // extern "C"

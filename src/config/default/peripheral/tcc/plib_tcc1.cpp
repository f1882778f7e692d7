// TCC1 PWM library. Normal PWM on the 24 MHz peripheral clock: the counter runs 0..PER, a period
// is PER + 1 = 24001 counts (999.96 Hz); channel 1 compares at 16000, about two thirds of it.
// TCC1 raises no interrupt.
#include "peripheral/tcc/plib_tcc1.h"

#include "device.h"

extern "C" {

void TCC1_PWMInitialize(void) {
    TCC1_REGS->TCC_CTRLA = TCC_CTRLA_SWRST_Msk;
    while ((TCC1_REGS->TCC_SYNCBUSY & TCC_SYNCBUSY_SWRST_Msk) != 0U) {
    }

    TCC1_REGS->TCC_CTRLA = 0x00000000UL;  // divide by 1, disabled

    // Dead-time insertion on all four output pairs, 64 counts (2.67 us) on the low and the
    // high side, output matrix 0.
    TCC1_REGS->TCC_WEXCTRL = 0x00000000UL;
    TCC1_REGS->TCC_WEXCTRL = TCC1_REGS->TCC_WEXCTRL | 0x40400F00UL;

    TCC1_REGS->TCC_WAVE = TCC_WAVE_WAVEGEN_NPWM;
    TCC1_REGS->TCC_CC[0] = 0U;
    TCC1_REGS->TCC_CC[1] = 16000U;
    TCC1_REGS->TCC_CC[2] = 0U;
    TCC1_REGS->TCC_CC[3] = 0U;
    TCC1_REGS->TCC_PER = 24000U;

    while (TCC1_REGS->TCC_SYNCBUSY != 0U) {
    }
}

void TCC1_PWMStart(void) {
    TCC1_REGS->TCC_CTRLA = TCC1_REGS->TCC_CTRLA | TCC_CTRLA_ENABLE_Msk;
    while ((TCC1_REGS->TCC_SYNCBUSY & TCC_SYNCBUSY_ENABLE_Msk) != 0U) {
    }
}

void TCC1_PWMStop(void) {
    TCC1_REGS->TCC_CTRLA = TCC1_REGS->TCC_CTRLA & ~TCC_CTRLA_ENABLE_Msk;
    while ((TCC1_REGS->TCC_SYNCBUSY & TCC_SYNCBUSY_ENABLE_Msk) != 0U) {
    }
}

}  // extern "C"

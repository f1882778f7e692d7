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

void TCC1_PWM24bitPeriodSet(uint32_t period) {
    TCC1_REGS->TCC_PERBUF = period & TCC_PER_Msk;
}

uint32_t TCC1_PWM24bitPeriodGet(void) {
    while ((TCC1_REGS->TCC_SYNCBUSY & TCC_SYNCBUSY_PER_Msk) != 0U) {
    }
    return TCC1_REGS->TCC_PER & TCC_PER_Msk;
}

void TCC1_PWMDeadTimeSet(uint8_t deadtime_high, uint8_t deadtime_low) {
    TCC1_REGS->TCC_WEXCTRL =
        TCC1_REGS->TCC_WEXCTRL & ~(TCC_WEXCTRL_DTHS_Msk | TCC_WEXCTRL_DTLS_Msk);
    TCC1_REGS->TCC_WEXCTRL = TCC1_REGS->TCC_WEXCTRL |
                             (static_cast<uint32_t>(deadtime_high) << TCC_WEXCTRL_DTHS_Pos) |
                             (static_cast<uint32_t>(deadtime_low) << TCC_WEXCTRL_DTLS_Pos);
}

void TCC1_PWMPatternSet(uint8_t pattern_enable, uint8_t pattern_output) {
    TCC1_REGS->TCC_PATTBUF = static_cast<uint16_t>(pattern_enable | (pattern_output << 8U));
}

void TCC1_PWM24bitCounterSet(uint32_t count_value) {
    TCC1_REGS->TCC_COUNT = count_value & TCC_COUNT_Msk;
    while ((TCC1_REGS->TCC_SYNCBUSY & TCC_SYNCBUSY_COUNT_Msk) != 0U) {
    }
}

void TCC1_PWMForceUpdate(void) {
    TCC1_REGS->TCC_CTRLBSET =
        static_cast<uint8_t>(TCC1_REGS->TCC_CTRLBSET | TCC_CTRLBSET_CMD_UPDATE);
    while ((TCC1_REGS->TCC_SYNCBUSY & TCC_SYNCBUSY_CTRLB_Msk) != 0U) {
    }
}

void TCC1_PWMPeriodInterruptEnable(void) {
    TCC1_REGS->TCC_INTENSET = TCC_INTFLAG_OVF_Msk;
}

void TCC1_PWMPeriodInterruptDisable(void) {
    TCC1_REGS->TCC_INTENCLR = TCC_INTFLAG_OVF_Msk;
}

uint32_t TCC1_PWMInterruptStatusGet(void) {
    const uint32_t status = TCC1_REGS->TCC_INTFLAG;
    TCC1_REGS->TCC_INTFLAG = status;
    return status;
}

}  // extern "C"

// The TC timer in 16-bit match-PWM mode as a periodic interrupt: counts 0..CC0 and overflows
// back to 0, so a period is CC0 + 1 counts. Shared by the TC0 and TC1 libraries; each
// instantiates it with its own register block, settings and callback record, so that each
// library's object file carries its own functions.
#ifndef PLIB_TC_TIMER16_H
#define PLIB_TC_TIMER16_H

#include <cstdint>

#include "device.h"
#include "peripheral/tc/plib_tc_common.h"

namespace tc_timer16 {

// Interrupt flags cleared together: overflow, error, match 0 and match 1.
constexpr uint8_t kAllFlags =
    TC_INTFLAG_OVF_Msk | TC_INTFLAG_ERR_Msk | TC_INTFLAG_MC0_Msk | TC_INTFLAG_MC1_Msk;

// Stopped afterwards, overflow interrupt on, callback cleared (the context stays).
__attribute__((always_inline)) inline void Initialize(tc_count16_registers_t* tc, uint32_t ctrla,
                                                      uint16_t top,
                                                      TC_TIMER_CALLBACK_OBJ& callbackObject) {
    tc->TC_CTRLA = TC_CTRLA_SWRST_Msk;
    while ((tc->TC_SYNCBUSY & TC_SYNCBUSY_SWRST_Msk) != 0U) {
    }

    tc->TC_CTRLA = ctrla;
    tc->TC_WAVE = TC_WAVE_WAVEGEN_MPWM;
    tc->TC_CC[0] = top;
    tc->TC_INTFLAG = kAllFlags;

    callbackObject.callback = nullptr;

    tc->TC_INTENSET = TC_INTENSET_OVF_Msk;
    while (tc->TC_SYNCBUSY != 0U) {
    }
}

__attribute__((always_inline)) inline void Start(tc_count16_registers_t* tc) {
    tc->TC_CTRLA = tc->TC_CTRLA | TC_CTRLA_ENABLE_Msk;
    while ((tc->TC_SYNCBUSY & TC_SYNCBUSY_ENABLE_Msk) != 0U) {
    }
}

__attribute__((always_inline)) inline void CallbackRegister(TC_TIMER_CALLBACK_OBJ& callbackObject,
                                                            TC_TIMER_CALLBACK callback,
                                                            uintptr_t context) {
    callbackObject.callback = callback;
    callbackObject.context = context;
}

// Hands every flag that was set, not only the overflow, to the callback, and clears them all.
__attribute__((always_inline)) inline void InterruptHandler(
    tc_count16_registers_t* tc, const TC_TIMER_CALLBACK_OBJ& callbackObject) {
    if (tc->TC_INTENSET == 0U) {
        return;
    }

    const TC_TIMER_STATUS status = static_cast<TC_TIMER_STATUS>(tc->TC_INTFLAG);
    tc->TC_INTFLAG = kAllFlags;

    if (status != TC_TIMER_STATUS_NONE && callbackObject.callback != nullptr) {
        callbackObject.callback(status, callbackObject.context);
    }
}

__attribute__((always_inline)) inline void Stop(tc_count16_registers_t* tc) {
    tc->TC_CTRLA = tc->TC_CTRLA & ~TC_CTRLA_ENABLE_Msk;
    while ((tc->TC_SYNCBUSY & TC_SYNCBUSY_ENABLE_Msk) != 0U) {
    }
}

// COUNT is read through its synchronised copy: the read-synchronisation command first.
__attribute__((always_inline)) inline uint16_t CounterGet(tc_count16_registers_t* tc) {
    tc->TC_CTRLBSET = static_cast<uint8_t>(tc->TC_CTRLBSET | TC_CTRLBSET_CMD_READSYNC);
    while ((tc->TC_SYNCBUSY & TC_SYNCBUSY_CTRLB_Msk) != 0U) {
    }
    return tc->TC_COUNT;
}

__attribute__((always_inline)) inline void CounterSet(tc_count16_registers_t* tc, uint16_t count) {
    tc->TC_COUNT = count;
    while ((tc->TC_SYNCBUSY & TC_SYNCBUSY_COUNT_Msk) != 0U) {
    }
}

// The new top value: a period then lasts period + 1 counts.
__attribute__((always_inline)) inline void PeriodSet(tc_count16_registers_t* tc, uint16_t period) {
    tc->TC_CC[0] = period;
    while ((tc->TC_SYNCBUSY & TC_SYNCBUSY_CC0_Msk) != 0U) {
    }
}

__attribute__((always_inline)) inline uint16_t PeriodGet(tc_count16_registers_t* tc) {
    return tc->TC_CC[0];
}

}  // namespace tc_timer16

#endif  // PLIB_TC_TIMER16_H

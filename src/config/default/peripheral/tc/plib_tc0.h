// TC0 timer library: a periodic overflow interrupt every 500 ms.
// Period: 11719 counts of 24 MHz / 1024 = 0.5000107 s.
#ifndef PLIB_TC0_H
#define PLIB_TC0_H

#include <cstdint>

#include "peripheral/tc/plib_tc_common.h"

extern "C" {

extern TC_TIMER_CALLBACK_OBJ TC0_CallbackObject;

void TC0_TimerInitialize(void);
void TC0_TimerStart(void);
void TC0_TimerCallbackRegister(TC_TIMER_CALLBACK callback, uintptr_t context);
void TC0_TimerInterruptHandler(void);

void TC0_TimerStop(void);
// The counter clock in Hz.
uint32_t TC0_TimerFrequencyGet(void);
uint16_t TC0_Timer16bitCounterGet(void);
void TC0_Timer16bitCounterSet(uint16_t count);
// The top value: a period lasts period + 1 counts.
void TC0_Timer16bitPeriodSet(uint16_t period);
uint16_t TC0_Timer16bitPeriodGet(void);

}  // extern "C"

#endif  // PLIB_TC0_H

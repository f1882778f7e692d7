// TC1 timer library: a periodic overflow interrupt every 1 ms.
// Period: 24001 counts of 24 MHz = 1.0000417 ms.
#ifndef PLIB_TC1_H
#define PLIB_TC1_H

#include <cstdint>

#include "peripheral/tc/plib_tc_common.h"

extern "C" {

extern TC_TIMER_CALLBACK_OBJ TC1_CallbackObject;

void TC1_TimerInitialize(void);
void TC1_TimerStart(void);
void TC1_TimerCallbackRegister(TC_TIMER_CALLBACK callback, uintptr_t context);
void TC1_TimerInterruptHandler(void);

void TC1_TimerStop(void);
// The counter clock in Hz.
uint32_t TC1_TimerFrequencyGet(void);
uint16_t TC1_Timer16bitCounterGet(void);
void TC1_Timer16bitCounterSet(uint16_t count);
// The top value: a period lasts period + 1 counts.
void TC1_Timer16bitPeriodSet(uint16_t period);
uint16_t TC1_Timer16bitPeriodGet(void);

}  // extern "C"

#endif  // PLIB_TC1_H

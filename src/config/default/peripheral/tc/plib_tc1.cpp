// TC1 timer library: a periodic overflow interrupt every 1 ms.
// Period: 24001 counts of 24 MHz = 1.0000417 ms.
#include "peripheral/tc/plib_tc1.h"

#include "device.h"
#include "peripheral/tc/plib_tc_timer16.h"

extern "C" {

TC_TIMER_CALLBACK_OBJ TC1_CallbackObject;

void TC1_TimerInitialize(void) {
    // CTRLA 0x0010: 16-bit counter, divide by 1, restart on the next prescaled clock.
    tc_timer16::Initialize(TC1_REGS, 0x00000010UL, 24000U, TC1_CallbackObject);
}

void TC1_TimerStart(void) {
    tc_timer16::Start(TC1_REGS);
}

void TC1_TimerCallbackRegister(TC_TIMER_CALLBACK callback, uintptr_t context) {
    tc_timer16::CallbackRegister(TC1_CallbackObject, callback, context);
}

void TC1_TimerInterruptHandler(void) {
    tc_timer16::InterruptHandler(TC1_REGS, TC1_CallbackObject);
}

void TC1_TimerStop(void) {
    tc_timer16::Stop(TC1_REGS);
}

uint32_t TC1_TimerFrequencyGet(void) {
    return 24000000U;  // 24 MHz, undivided
}

uint16_t TC1_Timer16bitCounterGet(void) {
    return tc_timer16::CounterGet(TC1_REGS);
}

void TC1_Timer16bitCounterSet(uint16_t count) {
    tc_timer16::CounterSet(TC1_REGS, count);
}

void TC1_Timer16bitPeriodSet(uint16_t period) {
    tc_timer16::PeriodSet(TC1_REGS, period);
}

uint16_t TC1_Timer16bitPeriodGet(void) {
    return tc_timer16::PeriodGet(TC1_REGS);
}

}  // extern "C"

// TC0 timer library: a periodic overflow interrupt every 500 ms.
// Period: 11719 counts of 24 MHz / 1024 = 0.5000107 s.
#include "peripheral/tc/plib_tc0.h"

#include "device.h"
#include "peripheral/tc/plib_tc_timer16.h"

extern "C" {

TC_TIMER_CALLBACK_OBJ TC0_CallbackObject;

void TC0_TimerInitialize(void) {
    // CTRLA 0x0710: 16-bit counter, divide by 1024, restart on the next prescaled clock.
    tc_timer16::Initialize(TC0_REGS, 0x00000710UL, 11718U, TC0_CallbackObject);
}

void TC0_TimerStart(void) {
    tc_timer16::Start(TC0_REGS);
}

void TC0_TimerCallbackRegister(TC_TIMER_CALLBACK callback, uintptr_t context) {
    tc_timer16::CallbackRegister(TC0_CallbackObject, callback, context);
}

void TC0_TimerInterruptHandler(void) {
    tc_timer16::InterruptHandler(TC0_REGS, TC0_CallbackObject);
}

void TC0_TimerStop(void) {
    tc_timer16::Stop(TC0_REGS);
}

uint32_t TC0_TimerFrequencyGet(void) {
    return 23437U;  // 24 MHz / 1024 = 23437.5 Hz, the fraction dropped
}

uint16_t TC0_Timer16bitCounterGet(void) {
    return tc_timer16::CounterGet(TC0_REGS);
}

void TC0_Timer16bitCounterSet(uint16_t count) {
    tc_timer16::CounterSet(TC0_REGS, count);
}

void TC0_Timer16bitPeriodSet(uint16_t period) {
    tc_timer16::PeriodSet(TC0_REGS, period);
}

uint16_t TC0_Timer16bitPeriodGet(void) {
    return tc_timer16::PeriodGet(TC0_REGS);
}

}  // extern "C"

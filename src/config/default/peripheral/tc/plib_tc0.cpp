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

}  // extern "C"

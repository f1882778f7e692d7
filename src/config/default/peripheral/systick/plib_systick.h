// SysTick library: a 1 ms tick at the 24 MHz CPU clock with one callback, and a busy-waiting
// millisecond delay on the tick counter.
#ifndef PLIB_SYSTICK_H
#define PLIB_SYSTICK_H

#include <cstdint>

extern "C" {

typedef void (*SYSTICK_CALLBACK)(uintptr_t context);

struct SYSTICK_OBJECT {
    SYSTICK_CALLBACK callback;      // called on every tick; null for none
    uintptr_t context;              // handed to the callback unchanged
    volatile uint32_t tickCounter;  // ticks since initialisation, wraps to 0
};

extern SYSTICK_OBJECT systick;

void SYSTICK_TimerInitialize(void);
void SYSTICK_TimerStart(void);
void SYSTICK_TimerCallbackSet(SYSTICK_CALLBACK callback, uintptr_t context);
// Waits delay ticks (milliseconds at 24 MHz); returns at once while SysTick is not running
// with its tick exception.
void SYSTICK_DelayMs(uint32_t delay);
void SysTick_Handler(void);

// Counting restarts from the reload value.
void SYSTICK_TimerRestart(void);
// The tick counter stops advancing; SYSTICK_DelayMs then returns at once.
void SYSTICK_TimerStop(void);
// A tick becomes period processor cycles (2 to 16777216); the running count is not touched.
void SYSTICK_TimerPeriodSet(uint32_t period);
// The reload value, the period minus one.
uint32_t SYSTICK_TimerPeriodGet(void);
// The cycles left in the current tick.
uint32_t SYSTICK_TimerCounterGet(void);
// The processor clock the reload value assumes, 24 MHz; it does not follow a clock change.
uint32_t SYSTICK_TimerFrequencyGet(void);

}  // extern "C"

#endif  // PLIB_SYSTICK_H

// SysTick library. SysTick counts CPU cycles: a tick is 1 ms at 24 MHz and 0.5 ms while the
// CPU clock is raised to 48 MHz.
#include "peripheral/systick/plib_systick.h"

#include "device.h"

namespace {

constexpr uint32_t kReload = 23999U;       // 24000 cycles per tick
constexpr uint32_t kTickPeriodUs = 1000U;  // one tick in microseconds at 24 MHz
constexpr uint32_t kCpuHz = 24000000U;     // the processor clock kReload assumes

}  // namespace

extern "C" {

SYSTICK_OBJECT systick;

void SYSTICK_TimerInitialize(void) {
    SysTick->CTRL = 0U;
    SysTick->VAL = 0U;
    SysTick->LOAD = kReload;
    // Processor clock, exception on every reload; not yet counting.
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk;

    systick.tickCounter = 0U;
    systick.callback = nullptr;
}

void SYSTICK_TimerStart(void) {
    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick->CTRL | SysTick_CTRL_ENABLE_Msk;
}

void SYSTICK_TimerCallbackSet(SYSTICK_CALLBACK callback, uintptr_t context) {
    systick.callback = callback;
    systick.context = context;
}

void SYSTICK_DelayMs(uint32_t delay) {
    // The counter advances only through the tick exception.
    constexpr uint32_t running = SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    if ((SysTick->CTRL & running) != running) {
        return;
    }

    const uint32_t start = systick.tickCounter;
    // The product is kept to 32 bits: above 4294967 ms it wraps and the wait is shorter.
    const uint32_t ticks = (delay * 1000U) / kTickPeriodUs;

    // Unsigned difference: a wrap of the counter during the wait does not shorten it.
    while ((systick.tickCounter - start) < ticks) {
    }
}

void SysTick_Handler(void) {
    systick.tickCounter = systick.tickCounter + 1U;
    if (systick.callback != nullptr) {
        systick.callback(systick.context);
    }
}

void SYSTICK_TimerRestart(void) {
    SysTick->CTRL = SysTick->CTRL & ~SysTick_CTRL_ENABLE_Msk;
    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick->CTRL | SysTick_CTRL_ENABLE_Msk;
}

void SYSTICK_TimerStop(void) {
    SysTick->CTRL = SysTick->CTRL & ~SysTick_CTRL_ENABLE_Msk;
}

void SYSTICK_TimerPeriodSet(uint32_t period) {
    SysTick->LOAD = period - 1U;
}

uint32_t SYSTICK_TimerPeriodGet(void) {
    return SysTick->LOAD;
}

uint32_t SYSTICK_TimerCounterGet(void) {
    return SysTick->VAL;
}

uint32_t SYSTICK_TimerFrequencyGet(void) {
    return kCpuHz;
}

}  // extern "C"

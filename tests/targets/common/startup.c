// Start-up of the core test programs: the vector table (136 lines), the reset sequence (FPU on,
// data and bss, VTOR) and handlers that stop in an endless loop, as a real image has them.
#include <stdint.h>

#include "target.h"

extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_top;
extern int main(void);

void Reset_Handler(void);

void Dummy_Handler(void) {
    for (;;) {
    }
}

void NonMaskableInt_Handler(void) {
    for (;;) {
    }
}

void HardFault_Handler(void) {
    for (;;) {
    }
}

#define DEFAULT __attribute__((weak, alias("Dummy_Handler")))
void SVCall_Handler(void) DEFAULT;
void PendSV_Handler(void) DEFAULT;
void SysTick_Handler(void) DEFAULT;
void Line0_Handler(void) DEFAULT;
void Line1_Handler(void) DEFAULT;
void Line2_Handler(void) DEFAULT;
void Line3_Handler(void) DEFAULT;
void Line4_Handler(void) DEFAULT;
void Line5_Handler(void) DEFAULT;
void Line6_Handler(void) DEFAULT;
void Line7_Handler(void) DEFAULT;
void Line8_Handler(void) DEFAULT;
void Line9_Handler(void) DEFAULT;
void Line10_Handler(void) DEFAULT;
void Line11_Handler(void) DEFAULT;

typedef void (*Vector)(void);

// clang-format off
__attribute__((section(".vectors"), used)) const Vector exception_table[16 + 136] = {
    [0] = (Vector)&__stack_top,
    [1] = Reset_Handler,
    [2] = NonMaskableInt_Handler,
    [3] = HardFault_Handler,
    [4] = Dummy_Handler,            // MemManage
    [5] = Dummy_Handler,            // BusFault
    [6] = Dummy_Handler,            // UsageFault
    [11] = SVCall_Handler,
    [12] = Dummy_Handler,           // DebugMonitor
    [14] = PendSV_Handler,
    [15] = SysTick_Handler,
    [16] = Line0_Handler,  [17] = Line1_Handler,  [18] = Line2_Handler,  [19] = Line3_Handler,
    [20] = Line4_Handler,  [21] = Line5_Handler,  [22] = Line6_Handler,  [23] = Line7_Handler,
    [24] = Line8_Handler,  [25] = Line9_Handler,  [26] = Line10_Handler, [27] = Line11_Handler,
    [28 ... 16 + 135] = Dummy_Handler,  // lines 12-135
};
// clang-format on

void Reset_Handler(void) {
    // Full access to the FPU (CP10, CP11) before any floating-point instruction.
    REG32(SCB_CPACR) |= 0x00F00000u;
    __asm volatile("dsb\n isb" ::: "memory");
    for (uint32_t *src = &__data_load, *dst = &__data_start; dst < &__data_end;) *dst++ = *src++;
    for (uint32_t* dst = &__bss_start; dst < &__bss_end;) *dst++ = 0;
    REG32(SCB_VTOR) = (uint32_t)exception_table;
    main();
    for (;;) {
    }
}

// Register addresses of the Cortex-M4 core used by the core test programs.
#pragma once

#include <stdint.h>

#define REG32(addr) (*(volatile uint32_t*)(addr))
#define REG8(addr) (*(volatile uint8_t*)(addr))

#define SYST_CSR 0xE000E010u
#define SYST_RVR 0xE000E014u
#define SYST_CVR 0xE000E018u
#define NVIC_ISER0 0xE000E100u
#define NVIC_ICER0 0xE000E180u
#define NVIC_ISPR0 0xE000E200u
#define NVIC_ICPR0 0xE000E280u
#define NVIC_IABR0 0xE000E300u
// One byte per line, hence REG8 at NVIC_IPR0 + line.
#define NVIC_IPR0 0xE000E400u
#define SCB_ICSR 0xE000ED04u
#define SCB_VTOR 0xE000ED08u
#define SCB_AIRCR 0xE000ED0Cu
#define SCB_SHPR3 0xE000ED20u
#define SCB_CPACR 0xE000ED88u

#define ICSR_NMIPENDSET (1u << 31)
#define ICSR_PENDSTSET (1u << 26)

// DSB completes the preceding register write and ISB refetches, so an interrupt just pended, if it
// can preempt, is taken before the caller's next statement.
static inline void barrier(void) {
    __asm volatile("dsb\n isb" ::: "memory");
}

// Reset sequence: floating-point unit, variables, vector table, static initialisers,
// instruction cache, then main.
#include <cstdint>

#include "build_variant.h"
#include "device.h"
#include "interrupts.h"

extern "C" {

// Optional start-up hooks: called only when some module defines them.
void _on_reset(void) __attribute__((weak));
void __qvtc_on_reset(void) __attribute__((weak));
void _on_bootstrap(void) __attribute__((weak));
void __qvtc_on_bootstrap(void) __attribute__((weak));

// The runtime: copies the initialised variables from flash and zeroes the others.
void __vmcore_data_initialization(void);
// The runtime: pre-initialisation and initialisation arrays and _init.
void __libc_init_array(void);

// Start of the vector table, from the linker script.
extern const uint32_t __svectors[];

// The program's entry. C++ does not let a program call main by name; the reset handler reaches
// it through its symbol.
int program_main(void) __asm__("main");

// Full access to coprocessors 10 and 11, the floating-point unit. Interrupts are masked for the
// read-modify-write and unmasked again only if they were unmasked on entry.
__attribute__((noinline)) static void FPU_Enable(void) {
    const bool interruptsEnabled = (__get_PRIMASK() == 0U);
    __disable_irq();

    SCB->CPACR = SCB->CPACR | SCB_CPACR_CP10_CP11_FULL_Msk;

    __DSB();
    __ISB();

    if (interruptsEnabled) {
        __enable_irq();
    }
}

// Instructions are cached, data is not.
__attribute__((noinline)) static void ICache_Enable(void) {
    // The configuration may change only while the cache is off.
    CMCC_REGS->CMCC_CTRL = CMCC_REGS->CMCC_CTRL & ~CMCC_CTRL_CEN_Msk;
    while ((CMCC_REGS->CMCC_SR & CMCC_SR_CSTS_Msk) != 0U) {
    }

    CMCC_REGS->CMCC_CFG = CMCC_REGS->CMCC_CFG | CMCC_CFG_DCDIS_Msk;
    CMCC_REGS->CMCC_CTRL = CMCC_CTRL_CEN_Msk;
}

void Reset_Handler(void) {
    if (_on_reset != nullptr) {
        _on_reset();
    }
    if (__qvtc_on_reset != nullptr) {
        __qvtc_on_reset();
    }

    FPU_Enable();

    // Nothing of the program but the hooks and FPU_Enable runs before the variables hold
    // their initial values.
    __vmcore_data_initialization();

    SCB->VTOR = reinterpret_cast<uintptr_t>(__svectors) & SCB_VTOR_TBLOFF_Msk;

    __libc_init_array();

    ICache_Enable();

    if (_on_bootstrap != nullptr) {
        _on_bootstrap();
    }
    if (__qvtc_on_bootstrap != nullptr) {
        __qvtc_on_bootstrap();
    }

    (void)program_main();

    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

}  // extern "C"

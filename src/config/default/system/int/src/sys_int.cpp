// Interrupt-state service on PRIMASK and the NVIC enable registers.
#include "system/int/sys_int.h"

extern "C" {

bool SYS_INT_Disable(void) {
    const bool processorStatus = (__get_PRIMASK() == 0U);

    __disable_irq();
    __DMB();

    return processorStatus;
}

void SYS_INT_Restore(bool state) {
    if (state) {
        __DMB();
        __enable_irq();
    } else {
        __disable_irq();
        __DMB();
    }
}

bool SYS_INT_SourceDisable(INT_SOURCE source) {
    // Read and disable under a global mask, so the result matches the line's state on return.
    const bool processorStatus = SYS_INT_Disable();
    const bool intSrcStatus = (NVIC_GetEnableIRQ(source) != 0U);

    NVIC_DisableIRQ(source);

    SYS_INT_Restore(processorStatus);

    return intSrcStatus;
}

}  // extern "C"

// Flash controller library: wait-state set-up.
#include "peripheral/nvmctrl/plib_nvmctrl.h"

#include "device.h"

extern "C" {

void NVMCTRL_Initialize(void) {
    // Automatic wait states on, no read wait states (enough at the 24 MHz CPU clock),
    // manual write mode: a page is written only by command.
    NVMCTRL_REGS->NVMCTRL_CTRLA = 0x0004U;
}

}  // extern "C"

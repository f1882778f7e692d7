// Interrupt-state service: masks and restores interrupts globally or one line at a time.
#ifndef SYS_INT_H
#define SYS_INT_H

#include "device.h"

extern "C" {

// An interrupt line number: core exceptions negative, peripheral lines 0 to 135.
typedef IRQn_Type INT_SOURCE;

// Disables interrupts globally; true if they were enabled on entry.
bool SYS_INT_Disable(void);
// Takes what SYS_INT_Disable returned: true enables interrupts globally, false keeps them off.
void SYS_INT_Restore(bool state);
// Disables one line at the interrupt controller; true if it was enabled on entry. A caller
// that needs the line again re-enables it itself. A negative number changes nothing (false).
bool SYS_INT_SourceDisable(INT_SOURCE source);

}  // extern "C"

#endif  // SYS_INT_H

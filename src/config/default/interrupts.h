// Exception entries of the board configuration and the vector table.
#ifndef INTERRUPTS_H
#define INTERRUPTS_H

#include "device.h"

extern "C" {

// The vector table, placed at flash address 0.
extern const DeviceVectors exception_table;

void Reset_Handler(void);

// Each stops in an endless loop (after a breakpoint in the debug image).
void Dummy_Handler(void);
void NonMaskableInt_Handler(void);
void HardFault_Handler(void);
void MemoryManagement_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMonitor_Handler(void);

}  // extern "C"

#endif  // INTERRUPTS_H

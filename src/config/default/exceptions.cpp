// Fault handlers. Each stops at once in an endless loop: nothing is saved, reported or reset,
// and the device stays there until an external reset. The debug image halts at a breakpoint
// first.
#include "build_variant.h"
#include "interrupts.h"

extern "C" {

void NonMaskableInt_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

void HardFault_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

void MemoryManagement_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

void BusFault_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

void UsageFault_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

void DebugMonitor_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

}  // extern "C"

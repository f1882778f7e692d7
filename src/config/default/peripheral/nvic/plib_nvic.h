// Interrupt controller set-up: priority scheme, global enable, the lines the system uses.
#ifndef PLIB_NVIC_H
#define PLIB_NVIC_H

extern "C" {

void NVIC_Initialize(void);

}  // extern "C"

#endif  // PLIB_NVIC_H

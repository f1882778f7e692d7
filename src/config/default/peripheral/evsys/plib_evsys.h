// Event system library. The board uses no event channel.
#ifndef PLIB_EVSYS_H
#define PLIB_EVSYS_H

extern "C" {

void EVSYS_Initialize(void);

}  // extern "C"

#endif  // PLIB_EVSYS_H

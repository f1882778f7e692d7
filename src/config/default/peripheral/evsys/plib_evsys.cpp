// Event system library. No event channel is used, so the set-up writes no register.
#include "peripheral/evsys/plib_evsys.h"

extern "C" {

void EVSYS_Initialize(void) {}

}  // extern "C"

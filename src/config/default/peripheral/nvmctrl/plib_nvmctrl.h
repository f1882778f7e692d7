// Flash controller library.
#ifndef PLIB_NVMCTRL_H
#define PLIB_NVMCTRL_H

extern "C" {

void NVMCTRL_Initialize(void);

}  // extern "C"

#endif  // PLIB_NVMCTRL_H

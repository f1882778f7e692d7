// Port library: pin set-up.
#ifndef PLIB_PORT_H
#define PLIB_PORT_H

extern "C" {

void PORT_Initialize(void);

}  // extern "C"

#endif  // PLIB_PORT_H

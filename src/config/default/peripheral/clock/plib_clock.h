// Clock library: oscillators, generic clock generators, CPU divider, peripheral channels and
// bus clock masks.
#ifndef PLIB_CLOCK_H
#define PLIB_CLOCK_H

extern "C" {

void CLOCK_Initialize(void);

}  // extern "C"

#endif  // PLIB_CLOCK_H

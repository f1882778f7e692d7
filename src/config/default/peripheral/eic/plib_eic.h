// External interrupt library: line 7 (PB07, the clock chip's output, falling edges).
#ifndef PLIB_EIC_H
#define PLIB_EIC_H

#include <cstdint>

extern "C" {

enum EIC_PIN : uint8_t {
    EIC_PIN_7 = 7,
    EIC_PIN_MAX = 16,  // marks a line that is not configured
};

typedef void (*EIC_CALLBACK)(uintptr_t context);

struct EIC_CALLBACK_OBJ {
    EIC_CALLBACK callback;
    uintptr_t context;
    EIC_PIN eicPinNo;  // the line's own number when configured, else EIC_PIN_MAX
};

// One entry per line, indexed by line number.
extern EIC_CALLBACK_OBJ eicCallbackObject[16];

void EIC_Initialize(void);
void EIC_CallbackRegister(EIC_PIN pin, EIC_CALLBACK callback, uintptr_t context);
void EIC_EXTINT_7_InterruptHandler(void);

// Switch one line's interrupt on or off; its sense and callback stay as they are. A pin at or
// above EIC_PIN_MAX changes nothing.
void EIC_InterruptEnable(EIC_PIN pin);
void EIC_InterruptDisable(EIC_PIN pin);

}  // extern "C"

#endif  // PLIB_EIC_H

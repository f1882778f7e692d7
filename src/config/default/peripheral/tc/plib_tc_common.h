// Types shared by the TC timer libraries.
#ifndef PLIB_TC_COMMON_H
#define PLIB_TC_COMMON_H

#include <cstdint>

extern "C" {

// Interrupt flags of a TC block as its handler read them.
enum TC_TIMER_STATUS : uint32_t {
    TC_TIMER_STATUS_NONE = 0U,
    TC_TIMER_STATUS_OVERFLOW = 0x01U,
    TC_TIMER_STATUS_MATCH1 = 0x20U,
    TC_TIMER_STATUS_MSK = 0x21U,
    TC_TIMER_STATUS_INVALID = 0xFFFFFFFFU,
};

typedef void (*TC_TIMER_CALLBACK)(TC_TIMER_STATUS status, uintptr_t context);

struct TC_TIMER_CALLBACK_OBJ {
    TC_TIMER_CALLBACK callback;  // null for none
    uintptr_t context;           // handed to the callback unchanged
};

}  // extern "C"

#endif  // PLIB_TC_COMMON_H

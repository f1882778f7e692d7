// Handles and open intents shared by every driver and its clients.
#ifndef DRIVER_COMMON_H
#define DRIVER_COMMON_H

#include <cstdint>

extern "C" {

// Handle of an opened driver client: the address of the driver's object; all ones is invalid.
typedef uintptr_t DRV_HANDLE;
#define DRV_HANDLE_INVALID (static_cast<DRV_HANDLE>(-1))

// How a client opens a driver; the values are bits and combine.
enum DRV_IO_INTENT : uint8_t {
    DRV_IO_INTENT_READ = 1,
    DRV_IO_INTENT_WRITE = 2,
    DRV_IO_INTENT_READWRITE = 3,
    DRV_IO_INTENT_BLOCKING = 0,
    DRV_IO_INTENT_NONBLOCKING = 4,
    DRV_IO_INTENT_EXCLUSIVE = 8,
    DRV_IO_INTENT_SHARED = 0,
};

}  // extern "C"

#endif  // DRIVER_COMMON_H

// Module handles and the common head of every module's start-up record.
#ifndef SYSTEM_MODULE_H
#define SYSTEM_MODULE_H

#include <cstdint>

extern "C" {

// Handle of an initialised module, returned by its initialise operation and passed to its task.
typedef uintptr_t SYS_MODULE_OBJ;
#define SYS_MODULE_OBJ_INVALID (static_cast<SYS_MODULE_OBJ>(-1))

// Number of a module instance.
typedef uint16_t SYS_MODULE_INDEX;

// First member of every start-up record; always 0 here.
union SYS_MODULE_INIT {
    uint8_t value;
    struct {
        uint8_t reserved : 4;
    } sys;
};

static_assert(sizeof(SYS_MODULE_INIT) == 1);

// Status of a module instance; errors are negative.
enum SYS_STATUS : int8_t {
    SYS_STATUS_ERROR_EXTENDED = -10,
    SYS_STATUS_ERROR = -1,
    SYS_STATUS_UNINITIALIZED = 0,
    SYS_STATUS_BUSY = 1,
    SYS_STATUS_READY = 2,
    SYS_STATUS_READY_EXTENDED = 10,
};

// Handles of the modules that the system's task hook drives.
struct SYSTEM_OBJECTS {
    SYS_MODULE_OBJ usbDevObject0;     // USB device layer
    SYS_MODULE_OBJ drvUSBFSV1Object;  // USB controller driver
};

}  // extern "C"

#endif  // SYSTEM_MODULE_H

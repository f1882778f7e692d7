// Operating-system abstraction without an operating system: critical sections on the
// interrupt-state service, and a mutex that is one byte, tried once and never waited for.
#ifndef OSAL_IMPL_BASIC_H
#define OSAL_IMPL_BASIC_H

#include <cstdint>

#include "system/int/sys_int.h"

extern "C" {

enum OSAL_CRIT_TYPE : uint8_t {
    OSAL_CRIT_TYPE_LOW = 0,   // no masking
    OSAL_CRIT_TYPE_HIGH = 1,  // interrupts globally masked
};

// Saved interrupt state of a critical section.
typedef uint32_t OSAL_CRITSECT_DATA_TYPE;

enum OSAL_RESULT : int8_t {
    OSAL_RESULT_NOT_IMPLEMENTED = -1,
    OSAL_RESULT_FALSE = 0,
    OSAL_RESULT_TRUE = 1,
};

// 1 = free, 0 = taken (also before it is created: zero-initialised memory).
typedef uint8_t OSAL_MUTEX_HANDLE_TYPE;

// Sections of high severity nest: leaving restores the state found on entry.
static inline OSAL_CRITSECT_DATA_TYPE OSAL_CRIT_Enter(OSAL_CRIT_TYPE severity) {
    if (severity == OSAL_CRIT_TYPE_HIGH) {
        return SYS_INT_Disable() ? 1U : 0U;
    }
    return 0U;
}

static inline void OSAL_CRIT_Leave(OSAL_CRIT_TYPE severity, OSAL_CRITSECT_DATA_TYPE status) {
    if (severity == OSAL_CRIT_TYPE_HIGH) {
        SYS_INT_Restore(status != 0U);
    }
}

static inline OSAL_RESULT OSAL_MUTEX_Create(OSAL_MUTEX_HANDLE_TYPE* mutexID) {
    *static_cast<volatile OSAL_MUTEX_HANDLE_TYPE*>(mutexID) = 1U;
    return OSAL_RESULT_TRUE;
}

static inline OSAL_RESULT OSAL_MUTEX_Delete(OSAL_MUTEX_HANDLE_TYPE* mutexID) {
    (void)mutexID;
    return OSAL_RESULT_TRUE;
}

// Never waits, whatever waitMS says. The test and the store are two plain accesses: the lock
// only excludes callers that cannot interrupt one another between them.
static inline OSAL_RESULT OSAL_MUTEX_Lock(OSAL_MUTEX_HANDLE_TYPE* mutexID, uint16_t waitMS) {
    (void)waitMS;
    volatile OSAL_MUTEX_HANDLE_TYPE* const mutex = mutexID;
    if (*mutex == 1U) {
        *mutex = 0U;
        return OSAL_RESULT_TRUE;
    }
    return OSAL_RESULT_FALSE;
}

static inline OSAL_RESULT OSAL_MUTEX_Unlock(OSAL_MUTEX_HANDLE_TYPE* mutexID) {
    *static_cast<volatile OSAL_MUTEX_HANDLE_TYPE*>(mutexID) = 1U;
    return OSAL_RESULT_TRUE;
}

}  // extern "C"

#endif  // OSAL_IMPL_BASIC_H

// Types shared by the interrupt-driven I2C master libraries (SERCOM2, SERCOM3).
#ifndef PLIB_SERCOM_I2C_MASTER_COMMON_H
#define PLIB_SERCOM_I2C_MASTER_COMMON_H

#include <cstddef>
#include <cstdint>

extern "C" {

enum SERCOM_I2C_STATE : int8_t {
    SERCOM_I2C_STATE_ERROR = -1,          // bus error or missing acknowledge; left in the handler
    SERCOM_I2C_STATE_IDLE = 0,            // no transfer running
    SERCOM_I2C_STATE_ADDR_SEND = 1,       // 10-bit read: full address out, read header next
    SERCOM_I2C_REINITIATE_TRANSFER = 2,   // arbitration lost: start again from the first byte
    SERCOM_I2C_STATE_TRANSFER_READ = 3,   // receiving bytes
    SERCOM_I2C_STATE_TRANSFER_WRITE = 4,  // sending bytes
    SERCOM_I2C_STATE_TRANSFER_DONE = 5,   // complete; left in the handler
};

enum SERCOM_I2C_ERROR : uint8_t {
    SERCOM_I2C_ERROR_NONE = 0,
    SERCOM_I2C_ERROR_NAK = 1,  // an address or data byte was not acknowledged
    SERCOM_I2C_ERROR_BUS = 2,  // the block saw a bus error
};

typedef void (*SERCOM_I2C_CALLBACK)(uintptr_t contextHandle);

// One transfer record per bus. Zero (idle, no callback) before the first initialise.
struct SERCOM_I2C_OBJ {
    uint16_t address;  // right-aligned, no direction bit; 0x80..0x3FF is a 10-bit address
    uint8_t* writeBuffer;
    uint8_t* readBuffer;
    size_t writeSize;
    size_t readSize;
    size_t writeCount;
    size_t readCount;
    volatile SERCOM_I2C_STATE state;
    volatile SERCOM_I2C_ERROR error;
    SERCOM_I2C_CALLBACK callback;
    uintptr_t context;
};

}  // extern "C"

#endif  // PLIB_SERCOM_I2C_MASTER_COMMON_H

// SERCOM3 interrupt-driven I2C master: the second bus (PA22 SDA, PA23 SCL, about 100 kHz) with the
// temperature sensor.
#ifndef PLIB_SERCOM3_I2C_MASTER_H
#define PLIB_SERCOM3_I2C_MASTER_H

#include <cstdint>

#include "peripheral/sercom/i2cm/plib_sercom_i2c_master_common.h"

extern "C" {

// Sets the block up and the bus idle; keeps a registered callback. Call before the block's
// interrupt lines are enabled.
void SERCOM3_I2C_Initialize(void);

// The callback runs in the interrupt at the end of every transfer, with the bus already idle.
void SERCOM3_I2C_CallbackRegister(SERCOM_I2C_CALLBACK callback, uintptr_t contextHandle);

// Read-only transfer: S, address + R, length bytes (A after each but the last, N after it), P.
// Returns false, changing nothing, while a transfer runs, and for a length of 0.
bool SERCOM3_I2C_Read(uint16_t address, uint8_t* pdata, uint32_t length);

// Write-only transfer: S, address + W, length bytes, P.
bool SERCOM3_I2C_Write(uint16_t address, uint8_t* pdata, uint32_t length);

// Writes wlength bytes, then a repeated start and reads rlength bytes. The buffers are lent until
// the transfer ends. Returns false, changing nothing, while a transfer runs. Addresses up to 0x7F
// are 7-bit, 0x80..0x3FF 10-bit.
bool SERCOM3_I2C_WriteRead(uint16_t address, uint8_t* wdata, uint32_t wlength, uint8_t* rdata,
                           uint32_t rlength);

bool SERCOM3_I2C_IsBusy(void);

// Outcome of the last finished transfer; SERCOM_I2C_ERROR_NONE while one runs.
SERCOM_I2C_ERROR SERCOM3_I2C_ErrorGet(void);

// Entered through the vector table for all four of the block's interrupt lines.
void SERCOM3_I2C_InterruptHandler(void);

}  // extern "C"

#endif  // PLIB_SERCOM3_I2C_MASTER_H

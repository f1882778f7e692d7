// SERCOM3 I2C master: the shared core bound to this block, at about 100 kHz.
#include "peripheral/sercom/i2cm/plib_sercom3_i2c_master.h"

#include "peripheral/sercom/i2cm/plib_sercom_i2c_master_core.h"

extern "C" {

// The bus's transfer record, zero before the first initialise: idle, no callback. Only this
// module uses it; it has external linkage so that it keeps its plain name in the image.
SERCOM_I2C_OBJ sercom3I2CObj;

static void SERCOM3_I2C_InitiateTransfer(uint16_t address, bool type);
static void SERCOM3_I2C_InitiateRead(uint16_t address);

}  // extern "C"

namespace {
// f_SCL = 48 MHz / (10 + 2 x 232 + 48 MHz x 100 ns) = about 100 kHz.
using Sercom3I2c =
    sercom_i2cm::SercomI2cMaster<SERCOM3_I2CM_BASE_ADDRESS, sercom3I2CObj, 232U,
                                 SERCOM3_I2C_InitiateTransfer, SERCOM3_I2C_InitiateRead>;
}  // namespace

extern "C" {

[[gnu::noinline]] static void SERCOM3_I2C_InitiateTransfer(uint16_t address, bool type) {
    Sercom3I2c::InitiateTransfer(address, type);
}

[[gnu::noinline]] static void SERCOM3_I2C_InitiateRead(uint16_t address) {
    Sercom3I2c::InitiateRead(address);
}

void SERCOM3_I2C_Initialize(void) {
    Sercom3I2c::Initialize();
}

void SERCOM3_I2C_CallbackRegister(SERCOM_I2C_CALLBACK callback, uintptr_t contextHandle) {
    Sercom3I2c::CallbackRegister(callback, contextHandle);
}

bool SERCOM3_I2C_Read(uint16_t address, uint8_t* pdata, uint32_t length) {
    return Sercom3I2c::Read(address, pdata, length);
}

bool SERCOM3_I2C_Write(uint16_t address, uint8_t* pdata, uint32_t length) {
    return Sercom3I2c::Write(address, pdata, length);
}

bool SERCOM3_I2C_WriteRead(uint16_t address, uint8_t* wdata, uint32_t wlength, uint8_t* rdata,
                           uint32_t rlength) {
    return Sercom3I2c::Start(address, wdata, wlength, rdata, rlength, false);
}

bool SERCOM3_I2C_IsBusy(void) {
    return Sercom3I2c::IsBusy();
}

SERCOM_I2C_ERROR SERCOM3_I2C_ErrorGet(void) {
    return Sercom3I2c::ErrorGet();
}

void SERCOM3_I2C_InterruptHandler(void) {
    Sercom3I2c::InterruptHandler();
}

}  // extern "C"

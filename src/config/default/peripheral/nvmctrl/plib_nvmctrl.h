// Flash controller library: wait-state set-up, and polled flash programming. Every programming
// operation starts at most one controller command and returns without waiting for it: the
// caller polls NVMCTRL_IsBusy (or NVMCTRL_StatusGet) and then reads NVMCTRL_ErrorGet.
#ifndef PLIB_NVMCTRL_H
#define PLIB_NVMCTRL_H

#include <cstdint>

extern "C" {

// Write modes, the values of CTRLA bits 5:4.
enum NVMCTRL_WRITEMODE : uint16_t {
    NVMCTRL_WMODE_MAN = 0x00U,  // manual: a write needs a command
    NVMCTRL_WMODE_ADW = 0x10U,  // automatic after each double word
    NVMCTRL_WMODE_AQW = 0x20U,  // automatic after each quad word
    NVMCTRL_WMODE_AP = 0x30U,   // automatic after each page
};

// Sizes in bytes.
#define NVMCTRL_FLASH_PAGESIZE 512U
#define NVMCTRL_FLASH_BLOCKSIZE 8192U

void NVMCTRL_Initialize(void);

// Copies length bytes of flash at address to data; always true.
bool NVMCTRL_Read(uint32_t* data, uint32_t length, uint32_t address);
void NVMCTRL_SetWriteMode(NVMCTRL_WRITEMODE mode);
// Writes four words (16 bytes) at a quad-word boundary in automatic quad-word mode and restores
// the write mode found. False, with nothing written, for an address off that boundary.
bool NVMCTRL_QuadWordWrite(const uint32_t* data, uint32_t address);
// The same for two words (8 bytes) at a double-word boundary.
bool NVMCTRL_DoubleWordWrite(const uint32_t* data, uint32_t address);
// Fills the page buffer with 128 words at address (the start of a page) and issues the
// page-write command; meant for manual mode. Always true.
bool NVMCTRL_PageWrite(const uint32_t* data, uint32_t address);
// Issues the erase of the block at address. Always true.
bool NVMCTRL_BlockErase(uint32_t address);
// The error flags collected since the last write, erase or flush was started; the controller's
// flags are not cleared.
uint16_t NVMCTRL_ErrorGet(void);
uint16_t NVMCTRL_StatusGet(void);
bool NVMCTRL_IsBusy(void);
void NVMCTRL_RegionLock(uint32_t address);
void NVMCTRL_RegionUnlock(uint32_t address);
// One bit per region, 1 = unlocked.
uint32_t NVMCTRL_RegionLockStatusGet(void);
bool NVMCTRL_SmartEEPROM_IsBusy(void);
uint32_t NVMCTRL_SmartEEPROMStatusGet(void);
bool NVMCTRL_SmartEEPROM_IsActiveSectorFull(void);
void NVMCTRL_BankSwap(void);
void NVMCTRL_SmartEEPROMSectorReallocate(void);
void NVMCTRL_SmartEEPROMFlushPageBuffer(void);

}  // extern "C"

#endif  // PLIB_NVMCTRL_H

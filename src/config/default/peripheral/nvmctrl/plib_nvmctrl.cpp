// Flash controller library: wait-state set-up and polled flash programming.
#include "peripheral/nvmctrl/plib_nvmctrl.h"

#include <cstring>

#include "device.h"

namespace {

constexpr uint32_t kPageWords = NVMCTRL_FLASH_PAGESIZE / 4U;
// An automatic quad-word (double-word) write starts when the last word of its 16-byte (8-byte)
// unit is stored; a unit begun elsewhere would leave its first words waiting in the page buffer.
constexpr uint32_t kQuadWordMask = 16U - 1U;
constexpr uint32_t kDoubleWordMask = 8U - 1U;

// Error flags collected since the last write, erase or flush was started.
volatile uint16_t nvm_error;
// The last STATUS and SEESTAT values read.
uint16_t nvm_status;
uint32_t smart_eep_status;

nvmctrl_registers_t& Nvm() {
    return *NVMCTRL_REGS;
}

// The controller's done and error flags stay set until written one: a new collection clears
// them too, or an error of an earlier command would be reported for the one now started.
constexpr uint16_t kCollectedFlags = NVMCTRL_INTFLAG_DONE_Msk | NVMCTRL_INTFLAG_ADDRE_Msk |
                                     NVMCTRL_INTFLAG_PROGE_Msk | NVMCTRL_INTFLAG_LOCKE_Msk |
                                     NVMCTRL_INTFLAG_NVME_Msk;

void StartCollection() {
    nvm_error = 0U;
    Nvm().NVMCTRL_INTFLAG = kCollectedFlags;
}

void Command(uint16_t command) {
    Nvm().NVMCTRL_CTRLB = static_cast<uint16_t>(NVMCTRL_CTRLB_CMDEX_KEY | command);
}

// Stores the words one by one at consecutive flash addresses (into the page buffer).
void StoreWords(const uint32_t* data, uint32_t address, uint32_t words) {
    volatile uint32_t* const target = reinterpret_cast<volatile uint32_t*>(address);
    for (uint32_t i = 0U; i < words; i++) {
        target[i] = data[i];
    }
}

// A write of one unit in its automatic mode, the write mode found restored afterwards.
bool AutomaticWrite(const uint32_t* data, uint32_t address, uint32_t alignMask, uint32_t words,
                    NVMCTRL_WRITEMODE mode) {
    const NVMCTRL_WRITEMODE previous =
        static_cast<NVMCTRL_WRITEMODE>(Nvm().NVMCTRL_CTRLA & NVMCTRL_CTRLA_WMODE_Msk);
    StartCollection();
    if ((address & alignMask) != 0U) {
        return false;
    }
    NVMCTRL_SetWriteMode(mode);
    StoreWords(data, address, words);
    NVMCTRL_SetWriteMode(previous);
    return true;
}

}  // namespace

extern "C" {

void NVMCTRL_Initialize(void) {
    // Automatic wait states on, no read wait states (enough at the 24 MHz CPU clock),
    // manual write mode: a page is written only by command.
    NVMCTRL_REGS->NVMCTRL_CTRLA = 0x0004U;
}

bool NVMCTRL_Read(uint32_t* data, uint32_t length, uint32_t address) {
    std::memcpy(data, reinterpret_cast<const void*>(address), length);
    return true;
}

void NVMCTRL_SetWriteMode(NVMCTRL_WRITEMODE mode) {
    Nvm().NVMCTRL_CTRLA =
        static_cast<uint16_t>((Nvm().NVMCTRL_CTRLA & ~NVMCTRL_CTRLA_WMODE_Msk) | mode);
}

bool NVMCTRL_QuadWordWrite(const uint32_t* data, uint32_t address) {
    return AutomaticWrite(data, address, kQuadWordMask, 4U, NVMCTRL_WMODE_AQW);
}

bool NVMCTRL_DoubleWordWrite(const uint32_t* data, uint32_t address) {
    return AutomaticWrite(data, address, kDoubleWordMask, 2U, NVMCTRL_WMODE_ADW);
}

bool NVMCTRL_PageWrite(const uint32_t* data, uint32_t address) {
    StartCollection();
    StoreWords(data, address, kPageWords);
    Command(NVMCTRL_CTRLB_CMD_WP);
    return true;
}

bool NVMCTRL_BlockErase(uint32_t address) {
    StartCollection();
    Nvm().NVMCTRL_ADDR = address;
    Command(NVMCTRL_CTRLB_CMD_EB);
    return true;
}

uint16_t NVMCTRL_ErrorGet(void) {
    nvm_error = static_cast<uint16_t>(nvm_error | Nvm().NVMCTRL_INTFLAG);
    return nvm_error;
}

uint16_t NVMCTRL_StatusGet(void) {
    nvm_status = Nvm().NVMCTRL_STATUS;
    return nvm_status;
}

bool NVMCTRL_IsBusy(void) {
    return (Nvm().NVMCTRL_STATUS & NVMCTRL_STATUS_READY_Msk) == 0U;
}

void NVMCTRL_RegionLock(uint32_t address) {
    Nvm().NVMCTRL_ADDR = address;
    Command(NVMCTRL_CTRLB_CMD_LR);
}

void NVMCTRL_RegionUnlock(uint32_t address) {
    Nvm().NVMCTRL_ADDR = address;
    Command(NVMCTRL_CTRLB_CMD_UR);
}

uint32_t NVMCTRL_RegionLockStatusGet(void) {
    return Nvm().NVMCTRL_RUNLOCK;
}

bool NVMCTRL_SmartEEPROM_IsBusy(void) {
    return (Nvm().NVMCTRL_SEESTAT & NVMCTRL_SEESTAT_BUSY_Msk) != 0U;
}

uint32_t NVMCTRL_SmartEEPROMStatusGet(void) {
    smart_eep_status = Nvm().NVMCTRL_SEESTAT;
    return smart_eep_status;
}

bool NVMCTRL_SmartEEPROM_IsActiveSectorFull(void) {
    return (Nvm().NVMCTRL_INTFLAG & NVMCTRL_INTFLAG_SEESFULL_Msk) != 0U;
}

void NVMCTRL_BankSwap(void) {
    Command(NVMCTRL_CTRLB_CMD_BKSWRST);
}

void NVMCTRL_SmartEEPROMSectorReallocate(void) {
    Command(NVMCTRL_CTRLB_CMD_SEERALOC);
}

void NVMCTRL_SmartEEPROMFlushPageBuffer(void) {
    StartCollection();
    Command(NVMCTRL_CTRLB_CMD_SEEFLUSH);
}

}  // extern "C"

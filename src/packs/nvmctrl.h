// NVMCTRL: flash controller (wait states, write mode, commands, SmartEEPROM status).
#ifndef NVMCTRL_H
#define NVMCTRL_H

#include <cstddef>
#include <cstdint>

struct nvmctrl_registers_t {
    volatile uint16_t NVMCTRL_CTRLA;  // 0x00
    uint8_t reserved_0x02[0x02];
    volatile uint16_t NVMCTRL_CTRLB;  // 0x04 command register (key in bits 15:8)
    uint8_t reserved_0x06[0x0A];
    volatile uint16_t NVMCTRL_INTFLAG;        // 0x10
    volatile const uint16_t NVMCTRL_STATUS;   // 0x12
    volatile uint32_t NVMCTRL_ADDR;           // 0x14 address of the next command
    volatile const uint32_t NVMCTRL_RUNLOCK;  // 0x18 one bit per region, 1 = unlocked
    uint8_t reserved_0x1C[0x10];
    volatile const uint32_t NVMCTRL_SEESTAT;  // 0x2C SmartEEPROM status
};

static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_CTRLA) == 0x00);
static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_CTRLB) == 0x04);
static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_INTFLAG) == 0x10);
static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_STATUS) == 0x12);
static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_ADDR) == 0x14);
static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_RUNLOCK) == 0x18);
static_assert(offsetof(nvmctrl_registers_t, NVMCTRL_SEESTAT) == 0x2C);

#define NVMCTRL_BASE_ADDRESS 0x41004000UL
#define NVMCTRL_REGS (reinterpret_cast<nvmctrl_registers_t*>(NVMCTRL_BASE_ADDRESS))

// CTRLA
#define NVMCTRL_CTRLA_AUTOWS_Msk (1U << 2)  // automatic wait states
#define NVMCTRL_CTRLA_WMODE_Pos 4U
#define NVMCTRL_CTRLA_WMODE_Msk (3U << 4)
#define NVMCTRL_CTRLA_WMODE_MAN (0U << 4)  // manual: a page is written by command
#define NVMCTRL_CTRLA_WMODE_DW (1U << 4)   // automatic after each double word
#define NVMCTRL_CTRLA_WMODE_QW (2U << 4)   // automatic after each quad word
#define NVMCTRL_CTRLA_WMODE_AP (3U << 4)   // automatic after each page
#define NVMCTRL_CTRLA_RWS_Pos 8U
#define NVMCTRL_CTRLA_RWS_Msk (0xFU << 8)  // read wait states

// CTRLB: command execution key and commands
#define NVMCTRL_CTRLB_CMDEX_KEY (0xA5U << 8)
#define NVMCTRL_CTRLB_CMD_EB 0x01U        // erase block
#define NVMCTRL_CTRLB_CMD_WP 0x03U        // write page
#define NVMCTRL_CTRLB_CMD_LR 0x11U        // lock region
#define NVMCTRL_CTRLB_CMD_UR 0x12U        // unlock region
#define NVMCTRL_CTRLB_CMD_BKSWRST 0x17U   // bank swap and system reset
#define NVMCTRL_CTRLB_CMD_SEERALOC 0x32U  // SmartEEPROM sector reallocation
#define NVMCTRL_CTRLB_CMD_SEEFLUSH 0x33U  // SmartEEPROM page buffer flush

// INTFLAG (write one to clear)
#define NVMCTRL_INTFLAG_DONE_Msk (1U << 0)      // command done
#define NVMCTRL_INTFLAG_ADDRE_Msk (1U << 1)     // address error
#define NVMCTRL_INTFLAG_PROGE_Msk (1U << 2)     // programming error
#define NVMCTRL_INTFLAG_LOCKE_Msk (1U << 3)     // lock error
#define NVMCTRL_INTFLAG_NVME_Msk (1U << 6)      // NVM error
#define NVMCTRL_INTFLAG_SEESFULL_Msk (1U << 8)  // SmartEEPROM active sector full

// STATUS
#define NVMCTRL_STATUS_READY_Msk (1U << 0)

// SEESTAT
#define NVMCTRL_SEESTAT_BUSY_Msk (1UL << 2)

#endif  // NVMCTRL_H

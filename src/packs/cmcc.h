// CMCC: the cache controller in front of the flash (instruction and data caching).
#ifndef CMCC_H
#define CMCC_H

#include <cstddef>
#include <cstdint>

struct cmcc_registers_t {
    uint8_t reserved_0x00[0x04];
    volatile uint32_t CMCC_CFG;       // 0x04
    volatile uint32_t CMCC_CTRL;      // 0x08
    volatile const uint32_t CMCC_SR;  // 0x0C
    uint8_t reserved_0x10[0x10];
    volatile uint32_t CMCC_MAINT0;  // 0x20
};

static_assert(offsetof(cmcc_registers_t, CMCC_CFG) == 0x04);
static_assert(offsetof(cmcc_registers_t, CMCC_CTRL) == 0x08);
static_assert(offsetof(cmcc_registers_t, CMCC_SR) == 0x0C);
static_assert(offsetof(cmcc_registers_t, CMCC_MAINT0) == 0x20);

#define CMCC_BASE_ADDRESS 0x41006000UL
#define CMCC_REGS (reinterpret_cast<cmcc_registers_t*>(CMCC_BASE_ADDRESS))

// CFG
#define CMCC_CFG_ICDIS_Msk (1UL << 1)  // instruction caching off
#define CMCC_CFG_DCDIS_Msk (1UL << 2)  // data caching off

// CTRL
#define CMCC_CTRL_CEN_Msk (1UL << 0)  // cache on

// SR
#define CMCC_SR_CSTS_Msk (1UL << 0)  // cache still on

// MAINT0
#define CMCC_MAINT0_INVALL_Msk (1UL << 0)  // invalidate every line

#endif  // CMCC_H

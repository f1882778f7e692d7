// SERCOM in I2C master mode (CTRLA.MODE = 5): register view and bit masks.
#ifndef SERCOM_I2CM_H
#define SERCOM_I2CM_H

#include <cstddef>
#include <cstdint>

struct sercom_i2cm_registers_t {
    volatile uint32_t SERCOM_CTRLA;  // 0x00
    volatile uint32_t SERCOM_CTRLB;  // 0x04
    uint8_t reserved_0x08[0x04];
    volatile uint32_t SERCOM_BAUD;  // 0x0C
    uint8_t reserved_0x10[0x06];
    volatile uint8_t SERCOM_INTENSET;  // 0x16
    uint8_t reserved_0x17[0x01];
    volatile uint8_t SERCOM_INTFLAG;  // 0x18
    uint8_t reserved_0x19[0x01];
    volatile uint16_t SERCOM_STATUS;          // 0x1A
    volatile const uint32_t SERCOM_SYNCBUSY;  // 0x1C
    uint8_t reserved_0x20[0x04];
    volatile uint32_t SERCOM_ADDR;  // 0x24
    volatile uint8_t SERCOM_DATA;   // 0x28
};

static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_CTRLA) == 0x00);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_CTRLB) == 0x04);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_BAUD) == 0x0C);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_INTENSET) == 0x16);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_INTFLAG) == 0x18);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_STATUS) == 0x1A);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_SYNCBUSY) == 0x1C);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_ADDR) == 0x24);
static_assert(offsetof(sercom_i2cm_registers_t, SERCOM_DATA) == 0x28);

// Instances that run as I2C masters on this board.
#define SERCOM2_I2CM_BASE_ADDRESS 0x41012000UL
#define SERCOM3_I2CM_BASE_ADDRESS 0x41014000UL

// CTRLA
#define SERCOM_I2CM_CTRLA_SWRST_Msk \
    (1UL << 0)  // software reset: all registers to their reset value

// CTRLB
#define SERCOM_I2CM_CTRLB_SMEN_Msk (1UL << 8)  // smart mode: a DATA read sends ACKACT
#define SERCOM_I2CM_CTRLB_CMD_Pos 16U
#define SERCOM_I2CM_CTRLB_CMD_Msk (3UL << 16)
#define SERCOM_I2CM_CTRLB_CMD_STOP (3UL << 16)    // acknowledge action (if reading), then stop
#define SERCOM_I2CM_CTRLB_ACKACT_Msk (1UL << 18)  // 0 = acknowledge, 1 = not acknowledge

// INTENSET (write one to enable) and INTFLAG (write one to clear) share the bit layout
#define SERCOM_I2CM_INTENSET_MB_Msk (1U << 0)
#define SERCOM_I2CM_INTENSET_SB_Msk (1U << 1)
#define SERCOM_I2CM_INTENSET_ERROR_Msk (1U << 7)
#define SERCOM_I2CM_INTFLAG_MB_Msk (1U << 0)     // master on bus: address or byte sent
#define SERCOM_I2CM_INTFLAG_SB_Msk (1U << 1)     // slave on bus: byte received
#define SERCOM_I2CM_INTFLAG_ERROR_Msk (1U << 7)  // an error bit of STATUS was set

// STATUS
#define SERCOM_I2CM_STATUS_BUSERR_Msk (1U << 0)
#define SERCOM_I2CM_STATUS_ARBLOST_Msk (1U << 1)
#define SERCOM_I2CM_STATUS_RXNACK_Msk (1U << 2)
#define SERCOM_I2CM_STATUS_BUSSTATE_Pos 4U
#define SERCOM_I2CM_STATUS_BUSSTATE_Msk (3U << 4)
#define SERCOM_I2CM_STATUS_BUSSTATE_IDLE (1U << 4)

// ADDR: 7-bit address in bits 7:1 with the direction in bit 0, or a 10-bit address in bits 10:1
#define SERCOM_I2CM_ADDR_READ_Msk (1UL << 0)
#define SERCOM_I2CM_ADDR_TENBITEN_Msk (1UL << 15)

#endif  // SERCOM_I2CM_H

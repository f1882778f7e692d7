// SERCOM in SPI host mode (CTRLA.MODE = 3): register view and bit masks.
#ifndef SERCOM_SPIM_H
#define SERCOM_SPIM_H

#include <cstddef>
#include <cstdint>

struct sercom_spim_registers_t {
    volatile uint32_t SERCOM_CTRLA;  // 0x00
    volatile uint32_t SERCOM_CTRLB;  // 0x04
    uint8_t reserved_0x08[0x04];
    volatile uint8_t SERCOM_BAUD;  // 0x0C
    uint8_t reserved_0x0D[0x0B];
    volatile uint8_t SERCOM_INTFLAG;  // 0x18
    uint8_t reserved_0x19[0x01];
    volatile uint16_t SERCOM_STATUS;          // 0x1A
    volatile const uint32_t SERCOM_SYNCBUSY;  // 0x1C
    uint8_t reserved_0x20[0x08];
    volatile uint32_t SERCOM_DATA;  // 0x28
};

static_assert(offsetof(sercom_spim_registers_t, SERCOM_CTRLA) == 0x00);
static_assert(offsetof(sercom_spim_registers_t, SERCOM_CTRLB) == 0x04);
static_assert(offsetof(sercom_spim_registers_t, SERCOM_BAUD) == 0x0C);
static_assert(offsetof(sercom_spim_registers_t, SERCOM_INTFLAG) == 0x18);
static_assert(offsetof(sercom_spim_registers_t, SERCOM_STATUS) == 0x1A);
static_assert(offsetof(sercom_spim_registers_t, SERCOM_SYNCBUSY) == 0x1C);
static_assert(offsetof(sercom_spim_registers_t, SERCOM_DATA) == 0x28);

// The display's SPI host.
#define SERCOM5_SPIM_BASE_ADDRESS 0x43000400UL
#define SERCOM5_SPIM_REGS (reinterpret_cast<sercom_spim_registers_t*>(SERCOM5_SPIM_BASE_ADDRESS))

// CTRLA
#define SERCOM_SPIM_CTRLA_ENABLE_Msk (1UL << 1)
#define SERCOM_SPIM_CTRLA_CPHA_Msk (1UL << 28)  // 1 = sample on the trailing edge
#define SERCOM_SPIM_CTRLA_CPOL_Msk (1UL << 29)  // 1 = clock idles high

// CTRLB
#define SERCOM_SPIM_CTRLB_CHSIZE_Msk (7UL << 0)  // 0 = 8-bit, 1 = 9-bit characters
#define SERCOM_SPIM_CTRLB_RXEN_Msk (1UL << 17)

// INTFLAG
#define SERCOM_SPIM_INTFLAG_DRE_Msk (1U << 0)    // data register empty
#define SERCOM_SPIM_INTFLAG_TXC_Msk (1U << 1)    // transmit complete
#define SERCOM_SPIM_INTFLAG_RXC_Msk (1U << 2)    // receive complete; cleared by reading DATA
#define SERCOM_SPIM_INTFLAG_ERROR_Msk (1U << 7)  // write one to clear

// STATUS
#define SERCOM_SPIM_STATUS_BUFOVF_Msk (1U << 2)  // receive buffer overflow, write one to clear

#endif  // SERCOM_SPIM_H

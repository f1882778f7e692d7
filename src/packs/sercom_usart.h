// SERCOM in USART mode with internal clock (CTRLA.MODE = 1): register view and bit masks.
#ifndef SERCOM_USART_H
#define SERCOM_USART_H

#include <cstddef>
#include <cstdint>

struct sercom_usart_registers_t {
    volatile uint32_t SERCOM_CTRLA;  // 0x00
    volatile uint32_t SERCOM_CTRLB;  // 0x04
    uint8_t reserved_0x08[0x04];
    volatile uint16_t SERCOM_BAUD;  // 0x0C
    uint8_t reserved_0x0E[0x0A];
    volatile uint8_t SERCOM_INTFLAG;  // 0x18
    uint8_t reserved_0x19[0x01];
    volatile uint16_t SERCOM_STATUS;          // 0x1A
    volatile const uint32_t SERCOM_SYNCBUSY;  // 0x1C
    uint8_t reserved_0x20[0x08];
    volatile uint32_t SERCOM_DATA;  // 0x28
};

static_assert(offsetof(sercom_usart_registers_t, SERCOM_CTRLA) == 0x00);
static_assert(offsetof(sercom_usart_registers_t, SERCOM_CTRLB) == 0x04);
static_assert(offsetof(sercom_usart_registers_t, SERCOM_BAUD) == 0x0C);
static_assert(offsetof(sercom_usart_registers_t, SERCOM_INTFLAG) == 0x18);
static_assert(offsetof(sercom_usart_registers_t, SERCOM_STATUS) == 0x1A);
static_assert(offsetof(sercom_usart_registers_t, SERCOM_SYNCBUSY) == 0x1C);
static_assert(offsetof(sercom_usart_registers_t, SERCOM_DATA) == 0x28);

// The console port.
#define SERCOM0_USART_BASE_ADDRESS 0x40003000UL

// CTRLA
#define SERCOM_USART_CTRLA_ENABLE_Msk (1UL << 1)
#define SERCOM_USART_CTRLA_MODE_Pos 2U
#define SERCOM_USART_CTRLA_MODE_USART_INT_CLK (1UL << 2)
#define SERCOM_USART_CTRLA_IBON_Msk (1UL << 8)   // buffer overflow reported at once
#define SERCOM_USART_CTRLA_SAMPR_Pos 13U         // 0 = 16x oversampling, arithmetic baud
#define SERCOM_USART_CTRLA_TXPO_Pos 16U          // transmit pad
#define SERCOM_USART_CTRLA_RXPO_Pos 20U          // receive pad
#define SERCOM_USART_CTRLA_FORM_Pos 24U          // 0 = frame without parity
#define SERCOM_USART_CTRLA_DORD_Msk (1UL << 30)  // 1 = least significant bit first

// CTRLB
#define SERCOM_USART_CTRLB_CHSIZE_Pos 0U          // 0 = 8-bit characters
#define SERCOM_USART_CTRLB_SBMODE_Msk (1UL << 6)  // 0 = one stop bit
#define SERCOM_USART_CTRLB_TXEN_Msk (1UL << 16)
#define SERCOM_USART_CTRLB_RXEN_Msk (1UL << 17)

// INTFLAG
#define SERCOM_USART_INTFLAG_DRE_Msk (1U << 0)    // data register empty
#define SERCOM_USART_INTFLAG_TXC_Msk (1U << 1)    // transmit complete
#define SERCOM_USART_INTFLAG_RXC_Msk (1U << 2)    // receive complete; cleared by reading DATA
#define SERCOM_USART_INTFLAG_ERROR_Msk (1U << 7)  // write one to clear

// STATUS: receive errors, write one to clear
#define SERCOM_USART_STATUS_PERR_Msk (1U << 0)
#define SERCOM_USART_STATUS_FERR_Msk (1U << 1)
#define SERCOM_USART_STATUS_BUFOVF_Msk (1U << 2)

// DATA
#define SERCOM_USART_DATA_Msk 0xFFUL

#endif  // SERCOM_USART_H

// SERCOM0 USART library. Polled: no interrupt is enabled; every operation waits on the port's
// flags without a time limit. All state lives in the port's registers.
#include "peripheral/sercom/usart/plib_sercom0_usart.h"

#include <cstdint>

#include "device.h"

#define SERCOM0_USART_REGS (reinterpret_cast<sercom_usart_registers_t*>(SERCOM0_USART_BASE_ADDRESS))

extern "C" {

__attribute__((noinline)) static void SERCOM0_USART_ErrorClear(void) {
    // The error flag and the three error bits are write-one-to-clear.
    SERCOM0_USART_REGS->SERCOM_INTFLAG = SERCOM_USART_INTFLAG_ERROR_Msk;
    SERCOM0_USART_REGS->SERCOM_STATUS = SERCOM_USART_STATUS_PERR_Msk |
                                        SERCOM_USART_STATUS_FERR_Msk |
                                        SERCOM_USART_STATUS_BUFOVF_Msk;

    // Drop what is waiting in the receiver.
    while ((SERCOM0_USART_REGS->SERCOM_INTFLAG & SERCOM_USART_INTFLAG_RXC_Msk) != 0U) {
        (void)SERCOM0_USART_REGS->SERCOM_DATA;
    }
}

void SERCOM0_USART_Initialize(void) {
    // USART with internal clock, buffer overflow reported at once, 16x oversampling with
    // arithmetic baud, transmit on pad 0, receive on pad 1, no parity, least significant bit
    // first; not yet enabled.
    SERCOM0_USART_REGS->SERCOM_CTRLA = 0x40100104UL;

    // 24 MHz / 16 x (1 - 60502 / 65536) = 115219 baud.
    SERCOM0_USART_REGS->SERCOM_BAUD = 0xEC56U;

    // Transmitter and receiver on, 8-bit characters, one stop bit.
    SERCOM0_USART_REGS->SERCOM_CTRLB = 0x00030000UL;
    while (SERCOM0_USART_REGS->SERCOM_SYNCBUSY != 0U) {
    }

    SERCOM0_USART_REGS->SERCOM_CTRLA =
        SERCOM0_USART_REGS->SERCOM_CTRLA | SERCOM_USART_CTRLA_ENABLE_Msk;
    while (SERCOM0_USART_REGS->SERCOM_SYNCBUSY != 0U) {
    }
}

bool SERCOM0_USART_Write(void* buffer, const size_t size) {
    if (buffer == nullptr) {
        return false;
    }

    const uint8_t* const bytes = static_cast<const uint8_t*>(buffer);
    for (size_t processed = 0U; processed < size; processed++) {
        while ((SERCOM0_USART_REGS->SERCOM_INTFLAG & SERCOM_USART_INTFLAG_DRE_Msk) == 0U) {
        }
        SERCOM0_USART_REGS->SERCOM_DATA = bytes[processed];
    }
    return true;
}

bool SERCOM0_USART_Read(void* buffer, const size_t size) {
    if (buffer == nullptr) {
        return false;
    }

    // An error left over from earlier is cleared, with the bytes then waiting.
    (void)SERCOM0_USART_ErrorGet();

    uint8_t* const bytes = static_cast<uint8_t*>(buffer);
    size_t processed = 0U;
    while (processed < size) {
        while ((SERCOM0_USART_REGS->SERCOM_INTFLAG & SERCOM_USART_INTFLAG_RXC_Msk) == 0U) {
        }
        bytes[processed] =
            static_cast<uint8_t>(SERCOM0_USART_REGS->SERCOM_DATA & SERCOM_USART_DATA_Msk);
        processed++;

        // The byte that came with an error is kept and counted; the error bits stay set.
        if ((SERCOM0_USART_REGS->SERCOM_STATUS &
             (SERCOM_USART_STATUS_PERR_Msk | SERCOM_USART_STATUS_FERR_Msk |
              SERCOM_USART_STATUS_BUFOVF_Msk)) != 0U) {
            break;
        }
    }
    return processed == size;
}

USART_ERROR SERCOM0_USART_ErrorGet(void) {
    const USART_ERROR errors =
        static_cast<USART_ERROR>(SERCOM0_USART_REGS->SERCOM_STATUS &
                                 (SERCOM_USART_STATUS_PERR_Msk | SERCOM_USART_STATUS_FERR_Msk |
                                  SERCOM_USART_STATUS_BUFOVF_Msk));

    if (errors != USART_ERROR_NONE) {
        SERCOM0_USART_ErrorClear();
    }
    return errors;
}

}  // extern "C"

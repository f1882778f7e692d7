// SERCOM0 USART library: the polled console port, 115200 baud 8N1 on PA04 (transmit) and PA05
// (receive).
#ifndef PLIB_SERCOM0_USART_H
#define PLIB_SERCOM0_USART_H

#include <cstddef>

#include "peripheral/sercom/usart/plib_sercom_usart_common.h"

extern "C" {

void SERCOM0_USART_Initialize(void);
// Sends size bytes; false only for a null buffer. Returns once the last byte is in the port's
// data register.
bool SERCOM0_USART_Write(void* buffer, const size_t size);
// Receives up to size bytes, stopping after a byte that came with a receive error; true if all
// size bytes were received. False for a null buffer.
bool SERCOM0_USART_Read(void* buffer, const size_t size);
// The pending receive error bits; clears them (and drops the received bytes) when any is set.
USART_ERROR SERCOM0_USART_ErrorGet(void);

}  // extern "C"

#endif  // PLIB_SERCOM0_USART_H

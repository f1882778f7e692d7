// Types shared by the USART libraries.
#ifndef PLIB_SERCOM_USART_COMMON_H
#define PLIB_SERCOM_USART_COMMON_H

#include <cstdint>

extern "C" {

// Receive error bits as the port's STATUS register holds them; a value may combine several.
enum USART_ERROR : uint8_t {
    USART_ERROR_NONE = 0,
    USART_ERROR_PARITY = 1,
    USART_ERROR_FRAMING = 2,
    USART_ERROR_OVERRUN = 4,
};

}  // extern "C"

#endif  // PLIB_SERCOM_USART_COMMON_H

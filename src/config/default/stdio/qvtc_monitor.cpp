// Console character hooks: the runtime's standard output and input reach the SERCOM0 USART
// through these two functions.
#include <cstdint>

#include "peripheral/sercom/usart/plib_sercom0_usart.h"

extern "C" {

void _mon_putc(char c);
int _mon_getc(int canblock);

void _mon_putc(char c) {
    while (!SERCOM0_USART_Write(&c, 1U)) {
    }
}

// Blocks until a byte has arrived, whatever canblock says; returns it as 0 to 255.
int _mon_getc(int canblock) {
    (void)canblock;
    int c = 0;
    while (!SERCOM0_USART_Read(&c, 1U)) {
    }
    return c;
}

}  // extern "C"

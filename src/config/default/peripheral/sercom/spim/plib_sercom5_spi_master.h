// SERCOM5 SPI host: the display's bus (data out PB16, clock PB17; nothing wired to data in).
#ifndef PLIB_SERCOM5_SPI_MASTER_H
#define PLIB_SERCOM5_SPI_MASTER_H

#include "peripheral/sercom/spim/plib_sercom_spi_common.h"

extern "C" {

// Mode 0, most significant bit first, 8-bit characters, 12 MHz from the 24 MHz generic clock 1;
// no hardware select line and no interrupt source enabled.
void SERCOM5_SPI_Initialize(void);

}  // extern "C"

#endif  // PLIB_SERCOM5_SPI_MASTER_H

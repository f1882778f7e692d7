// SERCOM5 SPI host: the display's bus (data out PB16, clock PB17; nothing wired to data in).
#ifndef PLIB_SERCOM5_SPI_MASTER_H
#define PLIB_SERCOM5_SPI_MASTER_H

#include <cstddef>
#include <cstdint>

#include "peripheral/sercom/spim/plib_sercom_spi_common.h"

extern "C" {

// Mode 0, most significant bit first, 8-bit characters, 12 MHz from the 24 MHz generic clock 1;
// no hardware select line and no interrupt source enabled.
void SERCOM5_SPI_Initialize(void);

// Applies a clock rate, and switches clock polarity, clock phase and 9-bit characters on where
// the set-up asks for them (what is already on stays on). spiSourceClock 0 means the 24 MHz
// generic clock. False, with the earlier settings kept, for a null set-up or a rate the baud
// register cannot make (from 24 MHz: 46693 Hz to 6 MHz). The port is enabled afterwards in
// every case.
bool SERCOM5_SPI_TransferSetup(SPI_TRANSFER_SETUP* setup, uint32_t spiSourceClock);

// Polled full-duplex transfer: sends txSize bytes, then 0xFF (0xFFFF with 9-bit characters)
// until rxSize bytes have been received; keeps the first rxSize bytes received. With 9-bit
// characters the buffers hold 16-bit units and both sizes must be even. False, without touching
// the bus, when there is nothing to send or receive or a size is odd in 9-bit mode. No chip
// select is driven.
bool SERCOM5_SPI_WriteRead(void* pTransmitData, size_t txSize, void* pReceiveData, size_t rxSize);
bool SERCOM5_SPI_Write(void* pTransmitData, size_t txSize);
bool SERCOM5_SPI_Read(void* pReceiveData, size_t rxSize);

}  // extern "C"

#endif  // PLIB_SERCOM5_SPI_MASTER_H

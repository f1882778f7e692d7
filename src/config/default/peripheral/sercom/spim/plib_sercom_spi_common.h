// Types of the SPI host library. The enumerators are the register bit values themselves, so a
// transfer set-up is applied by OR-ing them into CTRLA and CTRLB.
#ifndef PLIB_SERCOM_SPI_COMMON_H
#define PLIB_SERCOM_SPI_COMMON_H

#include <cstdint>

extern "C" {

enum SPI_CLOCK_PHASE : uint32_t {
    SPI_CLOCK_PHASE_LEADING_EDGE = 0x00000000U,   // CTRLA bit 28 clear: sample on the leading edge
    SPI_CLOCK_PHASE_TRAILING_EDGE = 0x10000000U,  // CTRLA bit 28 set
    SPI_CLOCK_PHASE_INVALID = 0xFFFFFFFFU,
};

enum SPI_CLOCK_POLARITY : uint32_t {
    SPI_CLOCK_POLARITY_IDLE_LOW = 0x00000000U,   // CTRLA bit 29 clear
    SPI_CLOCK_POLARITY_IDLE_HIGH = 0x20000000U,  // CTRLA bit 29 set
    SPI_CLOCK_POLARITY_INVALID = 0xFFFFFFFFU,
};

enum SPI_DATA_BITS : uint32_t {
    SPI_DATA_BITS_8 = 0x0U,  // CTRLB character size
    SPI_DATA_BITS_9 = 0x1U,
    SPI_DATA_BITS_INVALID = 0xFFFFFFFFU,
};

struct SPI_TRANSFER_SETUP {
    uint32_t clockFrequency;  // Hz
    SPI_CLOCK_PHASE clockPhase;
    SPI_CLOCK_POLARITY clockPolarity;
    SPI_DATA_BITS dataBits;
};

}  // extern "C"

#endif  // PLIB_SERCOM_SPI_COMMON_H

// The SPI device interface: a chip on an SPI bus as a host model (SERCOM in SPI host mode)
// drives it, one character at a time.
#pragma once

#include <cstdint>

namespace zsim {

// A chip on an SPI bus. It watches its own select (and any data/command) pins; the host tells
// it of every character when the last bit has been shifted.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    // `mosi` is what the host sent (most significant bit first as received); the result is what
    // the chip drove on its data output during the character (0xFF when it drives nothing).
    virtual uint8_t transfer(uint8_t mosi) = 0;
    // The clock mode the chip works with (CPOL << 1 | CPHA).
    virtual unsigned spiMode() const { return 0; }
    // The widest character the chip takes (8, or 9 for a chip that also takes 9-bit ones).
    virtual unsigned characterBits() const { return 8; }
};

}  // namespace zsim

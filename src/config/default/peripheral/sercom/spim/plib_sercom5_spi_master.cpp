// SERCOM5 SPI host set-up. The display driver writes DATA and polls INTFLAG itself.
#include "peripheral/sercom/spim/plib_sercom5_spi_master.h"

#include "sercom_spim.h"

// CTRLB: receiver on (every byte sent clocks one in, and its receive-complete flag tells that the
// byte has left); 8-bit characters; no hardware select line.
static constexpr uint32_t kCtrlb = 0x00020000U;
// BAUD: SCK = 24 MHz / (2 x (0 + 1)) = 12 MHz.
static constexpr uint8_t kBaud = 0U;
// CTRLA: enabled; SPI host; data out on pad 0, clock on pad 1, data in on pad 3 (no pin on this
// board); plain SPI frame; mode 0 (sample on the leading edge, clock idle low); MSB first.
static constexpr uint32_t kCtrlaHostEnabled = 0x0030000EU;

extern "C" void SERCOM5_SPI_Initialize(void) {
    sercom_spim_registers_t* const regs = SERCOM5_SPIM_REGS;
    regs->SERCOM_CTRLB = kCtrlb;
    while (regs->SERCOM_SYNCBUSY != 0U) {
    }
    regs->SERCOM_BAUD = kBaud;
    // Configured and enabled in one write.
    regs->SERCOM_CTRLA = kCtrlaHostEnabled;
    while (regs->SERCOM_SYNCBUSY != 0U) {
    }
}

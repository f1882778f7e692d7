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

namespace {

constexpr uint32_t kDefaultSourceClock = 24000000U;
constexpr uint32_t kBaudMin = 1U;
constexpr uint32_t kBaudMax = 255U;

void WaitSync(sercom_spim_registers_t* regs) {
    while (regs->SERCOM_SYNCBUSY != 0U) {
    }
}

void WaitFlag(sercom_spim_registers_t* regs, uint8_t flag) {
    while ((regs->SERCOM_INTFLAG & flag) == 0U) {
    }
}

}  // namespace

extern "C" {

bool SERCOM5_SPI_TransferSetup(SPI_TRANSFER_SETUP* setup, uint32_t spiSourceClock) {
    sercom_spim_registers_t* const regs = SERCOM5_SPIM_REGS;
    bool applied = false;
    if (spiSourceClock == 0U) {
        spiSourceClock = kDefaultSourceClock;
    }

    regs->SERCOM_CTRLA = regs->SERCOM_CTRLA & ~SERCOM_SPIM_CTRLA_ENABLE_Msk;
    WaitSync(regs);

    if (setup != nullptr) {
        // The divisor in 64 bits: twice a rate above 2 GHz must not wrap into a small divisor
        // that passes the range check, and a rate of 0 is refused rather than divided by.
        const uint64_t divisor = 2ULL * setup->clockFrequency;
        const uint64_t baud = (divisor == 0U) ? 0U : (spiSourceClock / divisor) - 1U;
        if (divisor != 0U && spiSourceClock >= divisor && baud >= kBaudMin && baud <= kBaudMax) {
            // Only the polarity, phase and character-size bits are taken from the set-up: an
            // _INVALID enumerator (all ones) must not reach the reset or mode bits.
            regs->SERCOM_CTRLA =
                regs->SERCOM_CTRLA | ((static_cast<uint32_t>(setup->clockPolarity) |
                                       static_cast<uint32_t>(setup->clockPhase)) &
                                      (SERCOM_SPIM_CTRLA_CPOL_Msk | SERCOM_SPIM_CTRLA_CPHA_Msk));
            regs->SERCOM_BAUD = static_cast<uint8_t>(baud);
            regs->SERCOM_CTRLB = regs->SERCOM_CTRLB | (static_cast<uint32_t>(setup->dataBits) &
                                                       SERCOM_SPIM_CTRLB_CHSIZE_Msk);
            WaitSync(regs);
            applied = true;
        }
    }

    regs->SERCOM_CTRLA = regs->SERCOM_CTRLA | SERCOM_SPIM_CTRLA_ENABLE_Msk;
    WaitSync(regs);
    return applied;
}

bool SERCOM5_SPI_WriteRead(void* pTransmitData, size_t txSize, void* pReceiveData, size_t rxSize) {
    sercom_spim_registers_t* const regs = SERCOM5_SPIM_REGS;
    if (!((txSize > 0U && pTransmitData != nullptr) || (rxSize > 0U && pReceiveData != nullptr))) {
        return false;
    }
    const bool nineBit = (regs->SERCOM_CTRLB & SERCOM_SPIM_CTRLB_CHSIZE_Msk) != 0U;
    if (nineBit && (((txSize & 1U) != 0U) || ((rxSize & 1U) != 0U))) {
        return false;
    }
    if (pTransmitData == nullptr) {
        txSize = 0U;
    }
    if (pReceiveData == nullptr) {
        rxSize = 0U;
    }

    while ((regs->SERCOM_INTFLAG & SERCOM_SPIM_INTFLAG_RXC_Msk) != 0U) {
        (void)regs->SERCOM_DATA;
    }
    regs->SERCOM_STATUS = SERCOM_SPIM_STATUS_BUFOVF_Msk;
    regs->SERCOM_INTFLAG = SERCOM_SPIM_INTFLAG_ERROR_Msk;

    size_t dummySize = (rxSize > txSize) ? rxSize - txSize : 0U;
    if (nineBit) {
        txSize >>= 1U;
        rxSize >>= 1U;
        dummySize >>= 1U;
    }
    const uint32_t dummy = nineBit ? 0xFFFFU : 0xFFU;
    const uint8_t* const tx8 = static_cast<const uint8_t*>(pTransmitData);
    const uint16_t* const tx16 = static_cast<const uint16_t*>(pTransmitData);
    uint8_t* const rx8 = static_cast<uint8_t*>(pReceiveData);
    uint16_t* const rx16 = static_cast<uint16_t*>(pReceiveData);

    WaitFlag(regs, SERCOM_SPIM_INTFLAG_DRE_Msk);
    size_t txCount = 0U;
    size_t rxCount = 0U;
    while (txCount < txSize || dummySize != 0U) {
        if (txCount < txSize) {
            regs->SERCOM_DATA = nineBit ? tx16[txCount] : tx8[txCount];
            txCount++;
        } else {
            regs->SERCOM_DATA = dummy;
            dummySize--;
        }
        if (rxSize == 0U) {
            WaitFlag(regs, SERCOM_SPIM_INTFLAG_DRE_Msk);
        } else {
            WaitFlag(regs, SERCOM_SPIM_INTFLAG_RXC_Msk);
            const uint32_t received = regs->SERCOM_DATA;
            if (rxCount < rxSize) {
                if (nineBit) {
                    rx16[rxCount] = static_cast<uint16_t>(received);
                } else {
                    rx8[rxCount] = static_cast<uint8_t>(received);
                }
                rxCount++;
            }
        }
    }
    WaitFlag(regs, SERCOM_SPIM_INTFLAG_TXC_Msk);
    return true;
}

bool SERCOM5_SPI_Write(void* pTransmitData, size_t txSize) {
    return SERCOM5_SPI_WriteRead(pTransmitData, txSize, nullptr, 0U);
}

bool SERCOM5_SPI_Read(void* pReceiveData, size_t rxSize) {
    return SERCOM5_SPI_WriteRead(nullptr, 0U, pReceiveData, rxSize);
}

}  // extern "C"

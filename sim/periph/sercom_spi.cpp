/*
 * Simulates a serial port that shifts characters out to one attached chip and collects what comes
 * back. A DATA write either starts a shift or waits in a one-character buffer. A scheduler timer
 * ends the shift, and shiftDone() then exchanges the byte with the chip, fills the receive queue
 * and starts the waiting character. DRE and RXC are computed from this state in flags(), so the
 * handlers that move characters end with updateLines() to let the interrupt lines follow.
 */
#include "sercom_spi.hpp"

#include <cstdio>
#include <string>

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
constexpr size_t kReceiverDepth = 2;
constexpr uint32_t kModeSpiHost = 3;
// CTRLB: everything but RXEN is enable-protected.
constexpr uint32_t kCtrlbProtected = ~SercomSpi::CTRLB_RXEN;
constexpr uint8_t kFlagW1C = SercomSpi::TXC | SercomSpi::SSL | SercomSpi::ERROR;

// Bit i moves to bit 7 - i, so 0x16 (00010110) becomes 0x68 (01101000). Applying it twice gives
// the byte back, so the same function serves both directions in shiftDone().
uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
    return r;
}
}  // namespace

SercomSpi::SercomSpi(SimContext& ctx, const Instance& inst, Port& port)
    : SercomBase(ctx, inst.name, inst.base, 0x400, inst.irqLine0),
      port_(port),
      dataOut_(inst.dataOut),
      clock_(inst.clock),
      pinFunction_(inst.pinFunction),
      dataInWired_(inst.dataInWired) {
    // CTRLA: 0 SWRST, 1 ENABLE, 4:2 MODE (3 = SPI host), 7 RUNSTDBY, 8 IBON, 17:16 DOPO,
    // 21:20 DIPO, 27:24 FORM, 28 CPHA, 29 CPOL, 30 DORD.
    addCtrla(0x7F33019F);
    // CTRLB: 2:0 CHSIZE, 6 PLOADEN, 9 SSDE, 13 MSSEN, 15:14 AMODE, 17 RXEN.
    addRegister(regdef(CTRLB, 4, "CTRLB", 0, Access::ReadWrite, 0x0002E247, {},
                       [this](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                           if (keepProtected(CTRLB, kCtrlbProtected, v, old, enabled()))
                               report(
                                   "write to enable-protected CTRLB fields while enabled ignored");
                           // RXEN is outside the protected mask, so the receiver can be switched
                           // while the block is enabled. Switching it off throws away the
                           // characters not yet read, and RXC falls with them.
                           if (!(reg(CTRLB) & CTRLB_RXEN)) rx_.clear();
                           updateLines();
                       }));
    addBaud(1, 0xFF);
    // INTFLAG: DRE and RXC follow the buffers; TXC, SSL and ERROR are write-one-to-clear.
    addInterruptRegisters(0x8F, kFlagW1C, [this] {
        // An enabled interrupt is reported, yet the mask still takes effect: updateLines() runs
        // either way.
        if (reg(INTENSET)) {
            char buf[96];
            std::snprintf(buf, sizeof buf,
                          "SPI interrupt enabled (INTENSET reads 0x%02X): nothing on the badge "
                          "serves these lines",
                          reg(INTENSET));
            report(buf);
        }
        updateLines();
    });
    addRegister(regdef(STATUS, 2, "STATUS", 0, Access::W1C, BUFOVF));
    addRegister(regdef(
        DATA, 4, "DATA", 0, Access::ReadWrite, 0x1FF, [this](uint32_t) { return readData(); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) { writeData(v); }));
}

void SercomSpi::reset() {
    // The pending timer goes first, or shiftDone() would later deliver a character from before the
    // reset. updateLines() comes last because it needs the cleared registers and buffers.
    shiftTimer_.cancel();
    shifting_ = false;
    txFull_ = false;
    rx_.clear();
    lastRead_ = 0;
    Peripheral::reset();
    updateLines();
}

void SercomSpi::ctrlaWritten(uint32_t v, uint32_t old) {
    const bool was = old & CTRLA_ENABLE, now = v & CTRLA_ENABLE;
    if (now && !was) {
        if (sercom::kMode.get(v) != kModeSpiHost)
            report(ProblemKind::Unmodelled,
                   "enabled in a mode other than SPI host; only that mode is modelled");
        if (sercom::kDopo.get(v) != 0)
            report(ProblemKind::Unmodelled, "CTRLA.DOPO " + std::to_string(sercom::kDopo.get(v)) +
                                                ": data out is not on pad 0 and clock on pad 1");
        if (sercom::kForm.get(v) != 0)
            report(ProblemKind::Unmodelled, "CTRLA.FORM: only the plain SPI frame is modelled");
    } else if (was && !now) {
        // Disabling abandons the character on the wire: with the timer cancelled, shiftDone() does
        // not run, so the chip does not get it and sent_ does not count it. lastRead_ survives.
        shiftTimer_.cancel();
        shifting_ = false;
        txFull_ = false;
        rx_.clear();
    }
}

uint32_t SercomSpi::flags() const {
    uint32_t v = reg(INTFLAG);
    // DRE stays set during a shift as long as the buffer behind it is free, so firmware can queue
    // one character ahead.
    if (enabled() && !txFull_) v |= DRE;
    if (!rx_.empty()) v |= RXC;
    return v;
}

void SercomSpi::writeData(uint32_t v) {
    if (!enabled()) {
        report("DATA written while the block is disabled");
        return;
    }
    // Dropped without a report here, since ctrlaWritten() reported the mode when the block was
    // enabled.
    if (sercom::kMode.get(reg(CTRLA)) != kModeSpiHost) return;
    if (txFull_) {
        report("DATA written while the transmit buffer is full (DRE clear): character lost");
        return;
    }
    reg(INTFLAG) &= ~TXC;
    const uint16_t c = uint16_t(v & (characterBits() == 9 ? 0x1FF : 0xFF));
    // The buffer is filled only while a shift is running, so that shift's shiftDone() picks the
    // character up.
    if (shifting_) {
        txFull_ = true;
        txBuffer_ = c;
    } else {
        startShift(c);
    }
    updateLines();
}

uint32_t SercomSpi::readData() {
    // An empty queue returns the last character again and changes nothing; only a real removal is
    // marked as a side effect.
    if (!rx_.empty()) {
        markSideEffect();
        lastRead_ = rx_.front();
        rx_.pop_front();
        updateLines();
    }
    return lastRead_;
}

void SercomSpi::startShift(uint16_t value) {
    shifting_ = true;
    shiftValue_ = value;
    // The duration is fixed here: with BAUD 1 an SCK period is 2 * (1 + 1) = 4 clock cycles, so 8
    // bits take 32.
    shiftTimer_.after(characterBits() * sckPeriod(), [this] { shiftDone(); });
}

bool SercomSpi::padsRouted() {
    const auto a = port_.muxFunction(dataOut_), b = port_.muxFunction(clock_);
    const bool ok = a == pinFunction_ && b == pinFunction_ && sercom::kDopo.get(reg(CTRLA)) == 0;
    if (!ok && !unroutedReported_)
        report("SPI character while the pads are not routed (" + dataOut_.name() + " " +
               functionText(a) + ", " + clock_.name() + " " + functionText(b) +
               "): it reaches no chip");
    // One report covers a run of unrouted characters; a routed one arms the report again.
    unroutedReported_ = !ok;
    return ok;
}

void SercomSpi::shiftDone() {
    shifting_ = false;
    ++sent_;
    uint16_t in = characterBits() == 9 ? 0x1FF : 0xFF;
    // padsRouted() stands first so that its report is made even with no chip attached.
    if (padsRouted() && device_) {
        const uint32_t a = reg(CTRLA);
        // CPOL gives bit 1 and CPHA bit 0, so CPOL set with CPHA clear is mode 2.
        const unsigned mode = ((a & CTRLA_CPOL) ? 2u : 0u) | ((a & CTRLA_CPHA) ? 1u : 0u);
        // Both mismatch checks share modeReported_, which reset() leaves alone, so only the first
        // mismatch is reported. The transfer goes ahead regardless.
        if (mode != device_->spiMode() && !modeReported_) {
            report("SPI mode " + std::to_string(mode) + ", the chip works in mode " +
                   std::to_string(device_->spiMode()));
            modeReported_ = true;
        }
        if (characterBits() > device_->characterBits() && !modeReported_) {
            report("9-bit characters sent to a chip that takes bytes");
            modeReported_ = true;
        }
        // Least significant bit first reaches a chip that reads most significant bit first
        // with its bits reversed.
        const bool lsbFirst = a & CTRLA_DORD;
        const uint8_t out = uint8_t(shiftValue_);
        const uint8_t miso = device_->transfer(lsbFirst ? reverseBits(out) : out);
        if (dataInWired_) in = lsbFirst ? reverseBits(miso) : miso;
    }
    if (reg(CTRLB) & CTRLB_RXEN) {
        if (rx_.size() >= kReceiverDepth) {
            reg(STATUS) |= BUFOVF;
            reg(INTFLAG) |= ERROR;
        } else {
            rx_.push_back(in);
        }
    }
    // Starting the buffered character here leaves no gap after the previous one, and TXC is set
    // only when nothing waits.
    if (txFull_) {
        txFull_ = false;
        startShift(txBuffer_);
    } else {
        reg(INTFLAG) |= TXC;
    }
    updateLines();
}

}  // namespace zsim

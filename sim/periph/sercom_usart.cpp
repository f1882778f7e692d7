/*
 * Simulates a serial port at the level of whole characters, not single bits. transmit() logs a
 * byte at the moment it starts and keeps the transmitter busy until a timer set from
 * characterTime() expires; receive() queues bytes handed in from outside and readData() takes them
 * out. Speed and frame format are worked out from CTRLA, CTRLB and BAUD on each call, so no cached
 * copy has to be refreshed. Once these methods have changed the busy state or the queue, they call
 * updateLines() so that the interrupt lines follow flags().
 */
#include "sercom_usart.hpp"

#include <cstdio>

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
// BAUD in fractional mode: the integer part and eighths.
constexpr Field kBaudInteger{0, 13}, kBaudFraction{13, 3};
}  // namespace

namespace {
constexpr size_t kReceiverDepth = 2;
// CTRLB: CHSIZE, SBMODE, COLDEN, SFDE, ENC, PMODE are enable-protected; TXEN/RXEN are not.
constexpr uint32_t kCtrlbProtected = 0x00002747;
// flags() uses the same mask to keep the stored bits apart from DRE and RXC, which it computes.
constexpr uint8_t kFlagW1C = 0xBA;  // TXC, RXS, CTSIC, RXBRK, ERROR
}  // namespace

SercomUsart::SercomUsart(SimContext& ctx, const Instance& inst)
    : SercomBase(ctx, inst.name, inst.base, 0x34, inst.irqLine0) {
    // CTRLA: 0 SWRST, 1 ENABLE, 4:2 MODE (1 = USART, internal clock), 7 RUNSTDBY, 8 IBON,
    // 9 TXINV, 10 RXINV, 15:13 SAMPR, 17:16 TXPO, 21:20 RXPO, 23:22 SAMPA, 27:24 FORM,
    // 28 CMODE, 29 CPOL, 30 DORD.
    addCtrla(0x7FF3E79F);
    // CTRLB: 2:0 CHSIZE, 6 SBMODE, 8 COLDEN, 9 SFDE, 10 ENC, 13 PMODE, 16 TXEN, 17 RXEN.
    addRegister(regdef(CTRLB, 4, "CTRLB", 0, Access::ReadWrite, 0x03032747, {},
                       [this](uint32_t v, uint32_t old, uint32_t, uint32_t) {
                           if (keepProtected(CTRLB, kCtrlbProtected, v, old, enabled()))
                               reportProtected("CTRLB", v);
                           // RXEN may change while the port is enabled; turning it off discards
                           // the bytes not yet read.
                           if (!(reg(CTRLB) & CTRLB_RXEN)) rx_.clear();
                           updateLines();
                       }));
    // CTRLC is stored for firmware to read back; the speed and frame calculations below do not use
    // it.
    addRegister(regdef(CTRLC, 4, "CTRLC", 0));
    addBaud(2, 0xFFFF);
    addRegister(regdef(RXPL, 1, "RXPL", 0));
    // INTFLAG: DRE and RXC follow the port's state; the others are write-one-to-clear.
    addInterruptRegisters(0xBF, kFlagW1C);
    // STATUS: 0 PERR, 1 FERR, 2 BUFOVF, 3 CTS (read-only), 4 ISF, 5 COLL, 6 TXE.
    addRegister(regdef(STATUS, 2, "STATUS", 0, Access::W1C, 0x0077));
    addRegister(regdef(RXERRCNT, 1, "RXERRCNT", 0, Access::ReadOnly));
    addRegister(regdef(LENGTH, 2, "LENGTH", 0, Access::ReadWrite, 0x03FF));
    addRegister(regdef(
        DATA, 4, "DATA", 0, Access::ReadWrite, 0x1FF, [this](uint32_t) { return readData(); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) { transmit(uint16_t(v)); }));
    addRegister(regdef(DBGCTRL, 1, "DBGCTRL", 0, Access::ReadWrite, 0x01));
}

void SercomUsart::reset() {
    // Cancelled first, or the end of an old character would set TXC after the reset. sent_ and
    // txRouted_ are left alone, so the log and the board's routing callback outlive a reset.
    txTimer_.cancel();
    txBusy_ = false;
    rx_.clear();
    lastRead_ = 0;
    Peripheral::reset();
    updateLines();
}

void SercomUsart::ctrlaWritten(uint32_t v, uint32_t) {
    if ((v & CTRLA_ENABLE) && sercom::kMode.get(v) != 1)
        report(
            "enabled in a mode other than USART with internal clock; only that mode is "
            "modelled");
    if (!(v & CTRLA_ENABLE)) rx_.clear();
}

void SercomUsart::reportProtected(const char* name, uint32_t value) {
    char buf[112];
    std::snprintf(buf, sizeof buf,
                  "%s written (0x%08X) while the port is enabled changes protected fields; ignored",
                  name, value);
    report(buf);
}

// SAMPR 0, 2 and 4 use the arithmetic form, where BAUD takes b/65536 off the top rate: 32768
// halves it. SAMPR 1 and 3 divide by an integer and eighths: BAUD 0x200D holds integer 13 and
// fraction 1, a divisor of 13.125, and with 16 samples the rate is the clock / 210. A zero divisor
// or any other SAMPR gives 0.
double SercomUsart::baud() const {
    const uint32_t a = reg(CTRLA), b = reg(BAUD);
    const unsigned sampr = sercom::kSampr.get(a);
    const double f = kClockHz;
    switch (sampr) {
        case 0:
            return f / 16 * (1.0 - b / 65536.0);
        case 2:
            return f / 8 * (1.0 - b / 65536.0);
        case 4:
            return f / 3 * (1.0 - b / 65536.0);
        case 1:
        case 3: {
            const double s = sampr == 1 ? 16 : 8;
            const double div = kBaudInteger.get(b) + kBaudFraction.get(b) / 8.0;
            return div > 0 ? f / (s * div) : 0.0;
        }
        default:
            return 0.0;
    }
}

unsigned SercomUsart::dataBits() const {
    switch (reg(CTRLB) & 7) {
        case 1:
            return 9;
        case 5:
            return 5;
        case 6:
            return 6;
        case 7:
            return 7;
        // Code 0 means 8 bits, and the codes not listed are treated the same way.
        default:
            return 8;
    }
}

// FORM 1 and 5 carry a parity bit. Eight data bits without parity and one stop bit give 1 + 8 + 0
// + 1 = 10; nine with parity and two stop bits give 13.
unsigned SercomUsart::frameBits() const {
    const unsigned form = sercom::kForm.get(reg(CTRLA));
    const bool parity = form == 1 || form == 5;
    const unsigned stop = (reg(CTRLB) & (1u << 6)) ? 2 : 1;
    return 1 + dataBits() + (parity ? 1 : 0) + stop;
}

// Reads the same fields as frameBits(), and the two must agree, or the logged format would not
// match the time the byte takes. Seven data bits, even parity and two stop bits give "7E2".
std::string SercomUsart::frame() const {
    const unsigned form = sercom::kForm.get(reg(CTRLA));
    char parity = 'N';
    if (form == 1 || form == 5) parity = (reg(CTRLB) & (1u << 13)) ? 'O' : 'E';
    const unsigned stop = (reg(CTRLB) & (1u << 6)) ? 2 : 1;
    return std::to_string(dataBits()) + parity + std::to_string(stop);
}

// Repeats the equations of baud() in integers, so a change to one needs the same change in the
// other. All factors are multiplied before the single division, so rounding happens once.
SimTime SercomUsart::characterTime() const {
    const uint64_t bits = frameBits();
    const uint32_t a = reg(CTRLA), b = reg(BAUD);
    const unsigned sampr = sercom::kSampr.get(a);
    // Exact forms of the baud equations, rounded to the nearest tick.
    auto ratio = [](uint64_t num, uint64_t den) { return den ? (num + den / 2) / den : 1; };
    switch (sampr) {
        case 0:
        case 2:
        case 4: {
            const uint64_t s = sampr == 0 ? 16 : sampr == 2 ? 8 : 3;
            // BAUD is 16 bits wide, so 65536 - b is at least 1 and the denominator cannot be zero.
            return ratio(bits * kTicksPerSecond * s * 65536, uint64_t(kClockHz) * (65536 - b));
        }
        case 1:
        case 3: {
            const uint64_t s = sampr == 1 ? 16 : 8;
            // Counting the divisor in eighths keeps it whole: integer 13 and fraction 1 give 8 *
            // 13 + 1 = 105. The 8 in the denominator below takes the factor out again.
            const uint64_t eighths = 8 * uint64_t(kBaudInteger.get(b)) + kBaudFraction.get(b);
            return ratio(bits * kTicksPerSecond * s * eighths, 8 * uint64_t(kClockHz));
        }
        default:
            // One tick still lets the timer in transmit() expire, so the port does not stay busy
            // for ever.
            return 1;
    }
}

void SercomUsart::transmit(uint16_t value) {
    char buf[112];
    if (!enabled() || !(reg(CTRLB) & CTRLB_TXEN)) {
        std::snprintf(buf, sizeof buf,
                      "byte 0x%02X written to DATA while the port or its transmitter is off; "
                      "not sent",
                      value);
        report(buf);
        return;
    }
    if (txBusy_) {
        std::snprintf(buf, sizeof buf,
                      "byte 0x%02X written to DATA while the data register is not empty; lost",
                      value);
        report(buf);
        return;
    }
    // With 7 data bits the mask is 0x7F, so 0xC1 goes out as 0x41.
    const uint16_t bits = uint16_t(value & ((1u << dataBits()) - 1));
    // With no callback set, the pad counts as routed. An unrouted byte is missing from the log but
    // still occupies the transmitter for its full time.
    if (!txRouted_ || txRouted_()) {
        sent_.push_back({ctx_.sched.now(), bits, baud(), frame()});
    } else {
        std::snprintf(buf, sizeof buf,
                      "byte 0x%02X sent while the transmit pad is not routed to its pin", bits);
        report(buf);
    }
    txBusy_ = true;
    reg(INTFLAG) &= ~uint32_t(TXC);
    // The frame's length is taken once, at its start. When it ends, DRE returns and TXC rises in
    // the same step.
    txTimer_.after(characterTime(), [this] {
        txBusy_ = false;
        reg(INTFLAG) |= TXC;
        updateLines();
    });
    updateLines();
}

uint32_t SercomUsart::readData() {
    if (rx_.empty()) return lastRead_;
    markSideEffect();
    lastRead_ = rx_.front().value;
    rx_.pop_front();
    // The next byte has become the head, and only now do its errors show in STATUS.
    if (!rx_.empty()) headArrived();
    updateLines();
    return lastRead_;
}

// The result tells only whether the receiver is on: a byte lost to overflow still returns true.
bool SercomUsart::receive(uint16_t value, uint8_t errors) {
    if (!enabled() || !(reg(CTRLB) & CTRLB_RXEN)) return false;
    if (rx_.size() >= kReceiverDepth) {
        reg(STATUS) |= BUFOVF;
        reg(INTFLAG) |= ERROR;
    } else {
        // Only PERR and FERR are let through, so a caller cannot raise BUFOVF by way of the error
        // bits.
        rx_.push_back(
            {uint16_t(value & ((1u << dataBits()) - 1)), uint8_t(errors & (PERR | FERR))});
        // A byte landing in an empty queue is the head at once; a second one waits for readData()
        // to expose its errors.
        if (rx_.size() == 1) headArrived();
    }
    updateLines();
    return true;
}

void SercomUsart::headArrived() {
    const uint8_t e = rx_.front().errors;
    if (!e) return;
    // Bits are only added here, so an earlier byte's errors stay until firmware clears them, even
    // after a good byte follows.
    reg(STATUS) |= e;
    reg(INTFLAG) |= ERROR;
}

uint32_t SercomUsart::flags() const {
    uint32_t f = reg(INTFLAG) & kFlagW1C;
    if (!txBusy_) f |= DRE;
    if (!rx_.empty()) f |= RXC;
    return f;
}

}  // namespace zsim

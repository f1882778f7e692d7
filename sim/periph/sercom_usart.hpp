// SERCOM in USART mode with internal clock (the badge's console on SERCOM0).
//
// Transmit: a byte written to DATA while the port and its transmitter are enabled goes out at
// once; the data register is busy for one character time (start bit, data bits, parity, stop
// bits at the configured baud rate) and then DRE and TXC are set. Every byte that leaves is kept
// with its start time and the line format. Receive: the board or a test delivers bytes
// (receive()); the receiver holds two, a third sets the buffer-overflow error.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/scheduler.hpp"
#include "core/timer.hpp"
#include "periph/clock_tree.hpp"
#include "sercom_common.hpp"

namespace zsim {

struct SerialByte {
    SimTime time;  // start of the start bit
    uint16_t value;
    double baud;        // line rate the port was set to
    std::string frame;  // "8N1", "8E2", ...
};

class SercomUsart : public SercomBase {
public:
    struct Instance {
        const char* name;
        uint32_t base;
        int irqLine0;  // lines: +0 DRE, +1 TXC, +2 RXC, +3 the other flags
    };
    static constexpr Instance kSERCOM0{"SERCOM0", 0x40003000, 46};
    static constexpr uint32_t kClockHz = clocks::kGclk1Hz;

    // Besides the common view (CTRLA, CTRLB, BAUD, INTENCLR, INTENSET, INTFLAG, STATUS,
    // SYNCBUSY, DATA):
    enum : uint32_t {
        CTRLC = 0x08,
        RXPL = 0x0E,
        RXERRCNT = 0x20,
        LENGTH = 0x22,
        DBGCTRL = 0x30,
    };
    enum : uint32_t {
        CTRLB_TXEN = 1u << 16,
        CTRLB_RXEN = 1u << 17,
    };
    enum : uint8_t { DRE = 0x01, TXC = 0x02, RXC = 0x04, RXS = 0x08, ERROR = 0x80 };
    enum : uint8_t { PERR = 0x01, FERR = 0x02, BUFOVF = 0x04 };

    SercomUsart(SimContext& ctx, const Instance& instance);
    void reset() override;
    void keepState(StateKeeper& k) override {
        SercomBase::keepState(k);
        k.keep(txTimer_, txBusy_, lastRead_, rx_, sent_);
    }

    // Line format from the present configuration.
    double baud() const;
    unsigned dataBits() const;
    unsigned frameBits() const;  // start + data + parity + stop
    std::string frame() const;
    SimTime characterTime() const;

    const std::vector<SerialByte>& transmitted() const { return sent_; }
    // The board says whether the transmit pad reaches the console pin (pin multiplexer).
    void setTxRouted(std::function<bool()> routed) { txRouted_ = std::move(routed); }

    // A byte whose stop bit ends now arrives at the receiver, with PERR/FERR error bits.
    // Returns false when the receiver is off (the byte is lost).
    bool receive(uint16_t value, uint8_t errors = 0);
    size_t receivePending() const { return rx_.size(); }

private:
    struct RxByte {
        uint16_t value;
        uint8_t errors;
    };
    void ctrlaWritten(uint32_t value, uint32_t old) override;
    void ctrlaProtectedWrite(uint32_t value) override { reportProtected("CTRLA", value); }
    void baudProtectedWrite(uint32_t value) override { reportProtected("BAUD", value); }
    void reportProtected(const char* name, uint32_t value);
    void transmit(uint16_t value);
    uint32_t readData();
    // The byte at the head of the receiver shows its error bits in STATUS.
    void headArrived();
    uint32_t flags() const override;

    Timer txTimer_{ctx_.sched};
    bool txBusy_ = false;
    uint16_t lastRead_ = 0;
    std::deque<RxByte> rx_;
    std::vector<SerialByte> sent_;
    std::function<bool()> txRouted_;
};

}  // namespace zsim

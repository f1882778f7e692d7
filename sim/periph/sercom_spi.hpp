// SERCOM in SPI host mode (the badge's SERCOM5, driving the LCD controller).
//
// A DATA write while the block is enabled puts the character into the one-character transmit
// buffer (DRE clears); it moves into the shift register as soon as that is free (DRE sets
// again) and is shifted out in 8 (or 9) SCK periods, SCK = 24 MHz / (2 (BAUD + 1)). When it is
// done the chip on the bus gets it, and with the receiver on the character clocked in goes to
// the two-level receive buffer (RXC); a character arriving with both levels full is lost and
// sets STATUS.BUFOVF and INTFLAG.ERROR. TXC sets when the last character has left and the
// transmit buffer is empty. Characters reach the bus only while the data-out and clock pads are
// routed to the block; the data-in pad has no pin on the badge, so the receiver reads 0xFF.
#pragma once

#include <cstdint>
#include <deque>

#include "bus/spi_device.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"
#include "periph/clock_tree.hpp"
#include "periph/port.hpp"
#include "sercom_common.hpp"

namespace zsim {

class SercomSpi : public SercomBase {
public:
    struct Instance {
        const char* name;
        uint32_t base;
        int irqLine0;         // lines: +0 DRE, +1 TXC, +2 RXC, +3 SSL, ERROR
        Pin dataOut;          // pad 0
        Pin clock;            // pad 1
        uint8_t pinFunction;  // multiplexer function routing the pads (C = 2)
        bool dataInWired;     // whether the data-in pad reaches a chip
    };
    static constexpr Instance kSERCOM5{"SERCOM5", 0x43000400, 66, Pin{1, 16}, Pin{1, 17}, 2, false};
    static constexpr uint32_t kClockHz = clocks::kGclk1Hz;

    // Registers: the common view (CTRLA, CTRLB, BAUD, INTENCLR, INTENSET, INTFLAG, STATUS,
    // SYNCBUSY, DATA).
    enum : uint32_t {
        CTRLA_CPHA = 1u << 28,
        CTRLA_CPOL = 1u << 29,
        CTRLA_DORD = 1u << 30,
        CTRLB_RXEN = 1u << 17,
    };
    enum : uint8_t { DRE = 0x01, TXC = 0x02, RXC = 0x04, SSL = 0x08, ERROR = 0x80 };
    enum : uint16_t { BUFOVF = 0x0004 };

    SercomSpi(SimContext& ctx, const Instance& instance, Port& port);
    void reset() override;
    void keepState(StateKeeper& k) override {
        SercomBase::keepState(k);
        k.keep(shifting_, shiftValue_, txFull_, txBuffer_, rx_, lastRead_, status_, shiftTimer_,
               sent_, unroutedReported_, modeReported_);
    }

    // The chip on the bus (one; the badge has only the LCD controller).
    void attach(SpiDevice& device) { device_ = &device; }

    SimTime sckPeriod() const { return cyclesAt(2 * ((reg(BAUD) & 0xFF) + 1), kClockHz); }
    unsigned characterBits() const { return (reg(CTRLB) & 7) == 1 ? 9 : 8; }
    uint64_t charactersSent() const { return sent_; }

private:
    void ctrlaWritten(uint32_t value, uint32_t old) override;
    uint32_t flags() const override;
    void writeData(uint32_t value);
    uint32_t readData();
    void startShift(uint16_t value);
    void shiftDone();
    bool padsRouted();

    Port& port_;
    Pin dataOut_, clock_;
    uint8_t pinFunction_;
    bool dataInWired_;
    SpiDevice* device_ = nullptr;

    bool shifting_ = false;
    uint16_t shiftValue_ = 0;
    bool txFull_ = false;
    uint16_t txBuffer_ = 0;
    std::deque<uint16_t> rx_;
    uint16_t lastRead_ = 0;
    uint16_t status_ = 0;
    Timer shiftTimer_{ctx_.sched};
    uint64_t sent_ = 0;
    bool unroutedReported_ = false;
    bool modeReported_ = false;
};

}  // namespace zsim

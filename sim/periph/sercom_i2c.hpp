// SERCOM in I2C master mode (the badge's SERCOM2 and SERCOM3), in smart mode or not.
//
// Writing ADDR makes a start (a repeated start while the master owns the bus) and sends the
// address; MB is raised when the address or a written byte has gone out with the slave's
// acknowledge bit (STATUS.RXNACK tells which), SB when a byte has come in. In smart mode a DATA
// read performs CTRLB.ACKACT and clocks the next byte in; CTRLB.CMD makes a repeated start (1),
// a byte read (2) or a stop (3), each after the pending acknowledge action, and reads back 0.
// Every address or byte takes 9 SCL periods, start and stop one; the SCL period follows BAUD
// as the hardware derives it from the 48 MHz core clock and a 100 ns rise time.
//
// Errors: a bus error sets STATUS.BUSERR and INTFLAG.ERROR and leaves the bus idle; a lost
// arbitration sets STATUS.ARBLOST, INTFLAG.MB and INTFLAG.ERROR and leaves the bus busy until the
// other party is done (a start written meanwhile waits for the bus to be free). A start while a
// chip holds SDA low loses arbitration the same way, and the bus stays busy until SDA is released;
// so does any high bit the master sends while SDA is held (a data bit, its not-acknowledge). A
// stop commanded while SDA is held is not made: no flag, and the bus stays busy until SDA is
// released. While SCL is held low the master's clock cannot rise: the address, byte or stop
// under way stalls and goes on when SCL is let go. Without the SCL low time-out
// (CTRLA.LOWTOUTEN, off as the firmware configures the block) the stall has no end; with it,
// after 25 ms the master gives up the transaction with STATUS.LOWTOUT and BUSERR, MB (SB when
// reading) and ERROR, and the bus idle.
// Transfers work only while both pads are routed to the block at the pin multiplexer.
#pragma once

#include <cstdint>

#include "bus/i2c_bus.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"
#include "periph/clock_tree.hpp"
#include "periph/port.hpp"
#include "sercom_common.hpp"

namespace zsim {

class SercomI2c : public SercomBase {
public:
    struct Instance {
        const char* name;
        uint32_t base;
        int irqLine0;         // lines: +0 MB, +1 SB, +2 (slave only), +3 ERROR and the other flags
        Pin sda, scl;         // pad 0, pad 1
        uint8_t pinFunction;  // multiplexer function that routes the pads (C = 2)
    };
    static constexpr Instance kSERCOM2{"SERCOM2", 0x41012000, 54, pins::PA12, pins::PA13, 2};
    static constexpr Instance kSERCOM3{"SERCOM3", 0x41014000, 58, pins::PA22, pins::PA23, 2};
    static constexpr uint32_t kCoreHz = clocks::kGclk3Hz;
    static constexpr SimTime kRiseTime = 48;  // 100 ns, the bus's rise time

    // Besides the common view (CTRLA, CTRLB, BAUD, INTENCLR, INTENSET, INTFLAG, STATUS,
    // SYNCBUSY, DATA):
    enum : uint32_t { ADDR = 0x24 };
    enum : uint32_t {
        CTRLB_SMEN = 1u << 8,
        CTRLB_QCEN = 1u << 9,
        CTRLB_CMD = 3u << 16,
        CTRLB_ACKACT = 1u << 18,
        ADDR_TENBITEN = 1u << 15,
    };
    enum : uint8_t { MB = 0x01, SB = 0x02, ERROR = 0x80 };
    enum : uint16_t {
        BUSERR = 0x0001,
        ARBLOST = 0x0002,
        RXNACK = 0x0004,
        BUSSTATE = 0x0030,
        LOWTOUT = 0x0040,
        CLKHOLD = 0x0080,
    };
    enum class BusState : uint8_t { Unknown = 0, Idle = 1, Owner = 2, Busy = 3 };

    SercomI2c(SimContext& ctx, const Instance& instance, Port& port, I2cBus& bus);
    void reset() override;
    void keepState(StateKeeper& k) override {
        SercomBase::keepState(k);
        k.keep(busState_, phase_, read_, readWaiting_, routed_, unroutedReported_, startQueued_,
               addr_, status_, data_, timer_, freeTimer_, stalled_, lowTimeoutTimer_);
    }

    BusState busState() const { return enabled() ? busState_ : BusState::Unknown; }
    // One SCL period at the present BAUD.
    SimTime sclPeriod() const;
    double sclHz() const { return double(kTicksPerSecond) / double(sclPeriod()); }
    I2cBus& bus() { return bus_; }

    // How long another master keeps the bus after it won an arbitration (20 SCL periods: about
    // two bytes and a stop).
    static constexpr unsigned kOtherMasterPeriods = 20;
    static constexpr uint32_t CTRLA_LOWTOUTEN = 1u << 30;
    static constexpr SimTime kSclLowTimeout = 25 * kTicksPerMs;

private:
    enum class Phase : uint8_t {
        None,      // no transaction of ours on the wires
        Address,   // start and address going out
        Writing,   // a byte going out
        Reading,   // a byte coming in
        Holding,   // SCL held low, waiting for the firmware (MB or SB, or after a NACK)
        Stopping,  // acknowledge action and stop going out
    };

    void ctrlaWritten(uint32_t value, uint32_t old) override;
    void writeCtrlb(uint32_t value, uint32_t old);
    void writeStatus(uint32_t written);
    void writeAddr(uint32_t value);
    void writeData(uint8_t value);
    uint32_t readData();
    uint32_t readStatus() const;

    bool pinsRouted();
    void begin(bool repeated, SimTime extraPeriods = 0);
    void addressDone(SimTime startedAt, bool repeated);
    void byteWritten(uint8_t byte);
    void byteRead();
    void stopDone();
    // Performs the acknowledge action for a byte received and not yet acknowledged; false when
    // the not-acknowledge lost arbitration (SDA held low), which has then been handled.
    bool acknowledge(bool ack);
    void sclReleased();
    void sclLowTimeout();
    // Arbitration lost or a bus error ends our part of the transaction: true when `r` says so.
    bool lostTheBus(I2cResult r);
    // STATUS.RXNACK from the acknowledge bit of an address or byte that went out.
    void acknowledged(I2cResult r);
    void lostArbitration();
    void busErrorSeen();
    void busFree();
    void abandon();
    void schedule(SimTime periods, Scheduler::Action action);
    void cancelEvent();
    void raise(uint8_t flags);

    Port& port_;
    I2cBus& bus_;
    Pin sda_, scl_;
    uint8_t pinFunction_;

    BusState busState_ = BusState::Unknown;
    Phase phase_ = Phase::None;
    bool read_ = false;         // direction of the running transaction
    bool readWaiting_ = false;  // a received byte in DATA not yet acknowledged
    bool routed_ = true;        // pads routed when the running transaction began
    bool unroutedReported_ = false;
    bool startQueued_ = false;  // an ADDR write waits for the bus to be free
    uint32_t addr_ = 0;         // ADDR as written for the running address phase
    uint16_t status_ = 0;       // BUSERR, ARBLOST, RXNACK
    uint8_t data_ = 0;
    Timer timer_{ctx_.sched};
    Timer freeTimer_{ctx_.sched};
    Scheduler::Action stalled_;  // the clock edge waiting for SCL to be let go
    Timer lowTimeoutTimer_{ctx_.sched};
};

}  // namespace zsim

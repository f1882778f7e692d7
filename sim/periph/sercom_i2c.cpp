#include "sercom_i2c.hpp"

#include <cstdio>
#include <string>

#include "core/bits.hpp"
#include "reg_helpers.hpp"

namespace zsim {

namespace {
// CTRLB: smart mode and quick command are enable-protected; CMD and ACKACT are not.
constexpr uint32_t kCtrlbProtected = SercomI2c::CTRLB_SMEN | SercomI2c::CTRLB_QCEN;
constexpr uint32_t kModeI2cMaster = 5;
// BAUD.BAUD and BAUDLOW, CTRLB.CMD, STATUS.BUSSTATE, ADDR's address (after the direction bit).
constexpr Field kBaudHigh{0, 8}, kBaudLow{8, 8}, kCommand{16, 2, FieldAccess::WriteOnly};
constexpr Field kBusState{4, 2}, kAddress7{1, 7}, kAddress10{1, 10};
constexpr Field kLengthEnable = bit(13), kHighSpeed = bit(14);  // ADDR.LENEN, ADDR.HS
}  // namespace

SercomI2c::SercomI2c(SimContext& ctx, const Instance& inst, Port& port, I2cBus& bus)
    : SercomBase(ctx, inst.name, inst.base, 0x400, inst.irqLine0),
      port_(port),
      bus_(bus),
      sda_(inst.sda),
      scl_(inst.scl),
      pinFunction_(inst.pinFunction) {
    // CTRLA: 0 SWRST, 1 ENABLE, 4:2 MODE (5 = I2C master), 7 RUNSTDBY, 16 PINOUT,
    // 21:20 SDAHOLD, 22 MEXTTOEN, 23 SEXTTOEN, 25:24 SPEED, 27 SCLSM, 29:28 INACTOUT,
    // 30 LOWTOUTEN.
    addCtrla(0x7BF1009F);
    // CTRLB: 8 SMEN, 9 QCEN, 17:16 CMD (executes, reads back 0), 18 ACKACT.
    addRegister(
        regdef(CTRLB, 4, "CTRLB", 0, Access::ReadWrite, 0x00070300, {},
               [this](uint32_t v, uint32_t old, uint32_t, uint32_t) { writeCtrlb(v, old); }));
    // BAUD: 7:0 BAUD, 15:8 BAUDLOW, 23:16 HSBAUD, 31:24 HSBAUDLOW.
    addBaud(4, ~0u);
    addInterruptRegisters(MB | SB | ERROR, MB | SB | ERROR);
    // STATUS: 0 BUSERR, 1 ARBLOST (both write-one-to-clear), 2 RXNACK, 5:4 BUSSTATE (writing 1
    // forces idle), 6 LOWTOUT (write-one-to-clear), 7 CLKHOLD; all computed from the master's
    // state.
    addRegister(regdef(
        STATUS, 2, "STATUS", 0, Access::Strobe, 0xFFFF, [this](uint32_t) { return readStatus(); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) { writeStatus(v); }));
    // ADDR: 10:0 ADDR (bit 0 the direction in 7-bit form), 13 LENEN, 14 HS, 15 TENBITEN,
    // 23:16 LEN.
    addRegister(regdef(ADDR, 4, "ADDR", 0, Access::ReadWrite, 0x00FFE7FF, {},
                       [this](uint32_t v, uint32_t, uint32_t, uint32_t) { writeAddr(v); }));
    addRegister(regdef(
        DATA, 1, "DATA", 0, Access::ReadWrite, 0xFF, [this](uint32_t) { return readData(); },
        [this](uint32_t v, uint32_t, uint32_t, uint32_t) { writeData(uint8_t(v)); }));

    bus_.setMasterEvents([this] { busErrorSeen(); }, [this] { busFree(); },
                         [this] { sclReleased(); });
}

void SercomI2c::reset() {
    abandon();
    freeTimer_.cancel();
    Peripheral::reset();
    busState_ = BusState::Unknown;
    status_ = 0;
    data_ = 0;
    read_ = false;
    routed_ = true;
    updateLines();
}

SimTime SercomI2c::sclPeriod() const {
    const uint32_t b = reg(BAUD);
    const uint32_t high = kBaudHigh.get(b), low = kBaudLow.get(b);
    // f_SCL = f_core / (10 + BAUD + BAUDLOW + f_core * t_rise), BAUDLOW = 0 meaning BAUD.
    const uint32_t cycles = 10 + high + (low ? low : high);
    return cyclesAt(cycles, kCoreHz) + kRiseTime;
}

// ---------------------------------------------------------------------------------------------
// Register writes

void SercomI2c::ctrlaWritten(uint32_t v, uint32_t old) {
    const bool was = old & CTRLA_ENABLE, now = v & CTRLA_ENABLE;
    if (now && !was) {
        if (sercom::kMode.get(v) != kModeI2cMaster)
            report(ProblemKind::Unmodelled,
                   "enabled in a mode other than I2C master; only that mode is modelled");
        // Without the inactive-bus time-out the bus state stays unknown until forced idle.
        busState_ = BusState::Unknown;
    } else if (was && !now) {
        abandon();
        freeTimer_.cancel();
        busState_ = BusState::Unknown;
    }
}

void SercomI2c::writeCtrlb(uint32_t v, uint32_t old) {
    if (keepProtected(CTRLB, kCtrlbProtected, v, old, enabled()))
        report("write to enable-protected CTRLB fields (SMEN, QCEN) while enabled ignored");
    const unsigned cmd = kCommand.get(v);
    // CMD is a strobe: it executes and reads back 0.
    reg(CTRLB) &= ~CTRLB_CMD;
    if (cmd == 0) return;
    if (!enabled()) {
        report("CTRLB.CMD written while the block is disabled");
        return;
    }
    if (phase_ != Phase::Holding) {
        report("CTRLB.CMD " + std::to_string(cmd) +
               (phase_ == Phase::None ? " while the master does not own the bus"
                                      : " while the bus is busy with an address, byte or stop"));
        return;
    }
    const bool ack = !(reg(CTRLB) & CTRLB_ACKACT);
    reg(INTFLAG) &= ~(MB | SB);
    SimTime ackBit = 0;
    switch (cmd) {
        case 1:  // acknowledge action, then repeated start with the address in ADDR
            if (readWaiting_) {
                if (!acknowledge(ack)) return;
                ackBit = 1;
            }
            begin(true, ackBit);
            break;
        case 2:  // acknowledge action, then one more byte read
            if (!read_) {
                report("CTRLB.CMD 2 (byte read) in write direction does nothing");
                break;
            }
            if (readWaiting_) {
                if (!ack) report("byte read commanded after not acknowledging the previous byte");
                if (!acknowledge(ack)) return;
                ackBit = 1;
            }
            phase_ = Phase::Reading;
            schedule(ackBit + 8, [this] { byteRead(); });
            break;
        case 3:  // acknowledge action, then stop
            if (readWaiting_) {
                if (ack)
                    report(
                        "stop after acknowledging a received byte: the slave goes on "
                        "driving the next byte");
                if (!acknowledge(ack)) return;
                ackBit = 1;
            }
            phase_ = Phase::Stopping;
            schedule(ackBit + 1, [this] { stopDone(); });
            break;
    }
    updateLines();
}

void SercomI2c::writeStatus(uint32_t w) {
    status_ &= uint16_t(~(w & (BUSERR | ARBLOST | LOWTOUT)));
    if (kBusState.get(w) == 1 && enabled()) {
        // Forcing the bus state idle; a transaction of ours still on the bus is dropped.
        const bool queued = startQueued_;
        if (phase_ != Phase::None) abandon();
        freeTimer_.cancel();
        busState_ = BusState::Idle;
        if (queued) begin(false);
    }
}

void SercomI2c::writeAddr(uint32_t v) {
    status_ &= uint16_t(~(ARBLOST | BUSERR | LOWTOUT));
    reg(INTFLAG) &= ~(MB | SB);
    updateLines();
    if (!enabled()) {
        report("ADDR written while the block is disabled");
        return;
    }
    if (kLengthEnable.test(v) || kHighSpeed.test(v))
        report(ProblemKind::Unmodelled,
               "ADDR: automatic length and high-speed mode are not modelled");
    switch (phase_) {
        case Phase::Address:
        case Phase::Writing:
        case Phase::Reading:
            report("ADDR written while an address or byte is on the bus; ignored");
            return;
        case Phase::Stopping:
            startQueued_ = true;
            return;
        case Phase::Holding:
            if (readWaiting_) {
                const bool ack = !(reg(CTRLB) & CTRLB_ACKACT);
                if (ack) report("repeated start after acknowledging a received byte");
                if (acknowledge(ack)) begin(true, 1);
            } else {
                begin(true);
            }
            return;
        case Phase::None:
            break;
    }
    switch (busState_) {
        case BusState::Idle:
        case BusState::Owner:
            begin(busState_ == BusState::Owner);
            break;
        case BusState::Unknown:
            report(
                "start while the bus state is unknown (STATUS.BUSSTATE not forced idle): "
                "waiting for the bus to be free");
            startQueued_ = true;
            break;
        case BusState::Busy:
            startQueued_ = true;
            break;
    }
}

void SercomI2c::writeData(uint8_t v) {
    if (!enabled()) {
        report("DATA written while the block is disabled");
        return;
    }
    if (phase_ != Phase::Holding || read_) {
        report(read_ && phase_ == Phase::Holding ? "DATA written in read direction"
               : phase_ == Phase::None ? "DATA written while the master does not own the bus"
                                       : "DATA written while the bus is busy");
        return;
    }
    data_ = v;
    reg(INTFLAG) &= ~MB;
    updateLines();
    phase_ = Phase::Writing;
    routed_ = routed_ && pinsRouted();
    schedule(9, [this, v] { byteWritten(v); });
}

uint32_t SercomI2c::readData() {
    const uint8_t v = data_;
    if (phase_ == Phase::Holding && read_ && readWaiting_ && (reg(CTRLB) & CTRLB_SMEN)) {
        // Smart mode: the read itself performs the acknowledge action; after an acknowledge
        // the next byte is clocked in.
        markSideEffect();
        const bool ack = !(reg(CTRLB) & CTRLB_ACKACT);
        reg(INTFLAG) &= ~SB;
        if (acknowledge(ack) && ack) {
            phase_ = Phase::Reading;
            schedule(9, [this] { byteRead(); });
        }
        updateLines();
    }
    return v;
}

uint32_t SercomI2c::readStatus() const {
    uint32_t v = status_;
    if (enabled()) {
        v |= uint32_t(busState_) << 4;
        if (busState_ == BusState::Owner && phase_ == Phase::Holding) v |= CLKHOLD;
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// Bus operations

bool SercomI2c::pinsRouted() {
    const auto a = port_.muxFunction(sda_), b = port_.muxFunction(scl_);
    const bool ok = a == pinFunction_ && b == pinFunction_;
    if (!ok && !unroutedReported_)
        report("I2C transfer while pins not routed (" + sda_.name() + " " + functionText(a) + ", " +
               scl_.name() + " " + functionText(b) + ")");
    unroutedReported_ = !ok;
    return ok;
}

void SercomI2c::begin(bool repeated, SimTime extraPeriods) {
    startQueued_ = false;
    const uint32_t a = reg(ADDR);
    addr_ = a;
    read_ = a & 1;
    routed_ = pinsRouted();
    phase_ = Phase::Address;
    const bool tenBit = a & ADDR_TENBITEN;
    const SimTime startedAt = ctx_.sched.now() + extraPeriods * sclPeriod();
    // Start condition, then the address byte (two bytes in 10-bit form) with its acknowledge.
    schedule(extraPeriods + 1 + (tenBit ? 18 : 9),
             [this, startedAt, repeated] { addressDone(startedAt, repeated); });
}

void SercomI2c::addressDone(SimTime startedAt, bool repeated) {
    const uint32_t a = addr_;
    const bool tenBit = a & ADDR_TENBITEN;
    const uint16_t address = uint16_t(tenBit ? kAddress10.get(a) : kAddress7.get(a));
    const I2cResult r =
        routed_ ? bus_.start(startedAt, address, tenBit, read_, repeated) : I2cResult::Nack;
    if (lostTheBus(r)) return;
    busState_ = BusState::Owner;
    acknowledged(r);
    if (read_ && r == I2cResult::Ack) {
        phase_ = Phase::Reading;
        schedule(8, [this] { byteRead(); });
    } else {
        phase_ = Phase::Holding;
        raise(MB);
    }
}

void SercomI2c::byteWritten(uint8_t byte) {
    const I2cResult r = routed_ ? bus_.write(byte) : I2cResult::Nack;
    if (lostTheBus(r)) return;
    acknowledged(r);
    phase_ = Phase::Holding;
    raise(MB);
}

void SercomI2c::byteRead() {
    uint8_t byte = 0xFF;
    const I2cResult r = routed_ ? bus_.read(byte) : I2cResult::Ack;
    if (lostTheBus(r)) return;
    data_ = byte;
    readWaiting_ = true;
    phase_ = Phase::Holding;
    raise(SB);
}

bool SercomI2c::lostTheBus(I2cResult r) {
    switch (r) {
        case I2cResult::ArbitrationLost:
            lostArbitration();
            return true;
        case I2cResult::BusError:
            busErrorSeen();
            return true;
        default:
            return false;
    }
}

void SercomI2c::acknowledged(I2cResult r) {
    if (r == I2cResult::Nack)
        status_ |= RXNACK;
    else
        status_ &= uint16_t(~RXNACK);
}

bool SercomI2c::acknowledge(bool ack) {
    readWaiting_ = false;
    return !(routed_ && lostTheBus(bus_.acknowledgeRead(ack)));
}

void SercomI2c::stopDone() {
    phase_ = Phase::None;
    if (routed_ && !bus_.stop()) {
        // SDA held low: the stop could not be made and no stop is seen on the bus, which stays
        // busy until SDA is let go (that is the stop). The master raises no flag for it.
        busState_ = BusState::Busy;
        return;
    }
    busState_ = BusState::Idle;
    if (startQueued_) begin(false);
}

void SercomI2c::lostArbitration() {
    status_ |= ARBLOST;
    phase_ = Phase::None;
    readWaiting_ = false;
    busState_ = BusState::Busy;
    // ARBLOST is an error status bit: ERROR comes with MB.
    raise(MB | ERROR);
    // The winner keeps the bus for a while; a chip holding SDA low keeps it until released.
    if (!bus_.sdaHeldLow()) {
        freeTimer_.after(kOtherMasterPeriods * sclPeriod(), [this] { busFree(); });
    }
}

void SercomI2c::busErrorSeen() {
    if (!enabled()) return;
    cancelEvent();
    if (bus_.transactionOpen()) bus_.abandon(I2cTransaction::End::BusError);
    status_ |= BUSERR;
    phase_ = Phase::None;
    readWaiting_ = false;
    startQueued_ = false;
    busState_ = BusState::Idle;
    raise(ERROR);
}

void SercomI2c::busFree() {
    if (!enabled() || busState_ != BusState::Busy) return;
    busState_ = BusState::Idle;
    if (startQueued_) begin(false);
}

void SercomI2c::abandon() {
    cancelEvent();
    if (bus_.transactionOpen()) bus_.abandon();
    phase_ = Phase::None;
    readWaiting_ = false;
    startQueued_ = false;
}

void SercomI2c::schedule(SimTime periods, Scheduler::Action action) {
    timer_.after(periods * sclPeriod(), [this, action = std::move(action)] {
        if (routed_ && bus_.sclHeldLow()) {
            // The clock cannot rise: the edge waits for SCL to be let go.
            stalled_ = action;
            if (reg(CTRLA) & CTRLA_LOWTOUTEN)
                lowTimeoutTimer_.after(kSclLowTimeout, [this] { sclLowTimeout(); });
            return;
        }
        action();
    });
}

void SercomI2c::sclReleased() {
    if (!stalled_) return;
    Scheduler::Action action = std::move(stalled_);
    stalled_ = nullptr;
    lowTimeoutTimer_.cancel();
    schedule(1, std::move(action));
}

void SercomI2c::sclLowTimeout() {
    if (!stalled_) return;
    stalled_ = nullptr;
    if (bus_.transactionOpen()) bus_.abandon(I2cTransaction::End::BusError);
    status_ |= LOWTOUT | BUSERR;
    const uint8_t done = (phase_ == Phase::Reading) ? SB : MB;
    phase_ = Phase::None;
    readWaiting_ = false;
    startQueued_ = false;
    busState_ = BusState::Idle;
    raise(done | ERROR);
}

void SercomI2c::cancelEvent() {
    timer_.cancel();
    stalled_ = nullptr;
    lowTimeoutTimer_.cancel();
}

void SercomI2c::raise(uint8_t flags) {
    reg(INTFLAG) |= flags;
    updateLines();
}

}  // namespace zsim

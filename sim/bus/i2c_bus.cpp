/*
 * Runs an I2C bus byte by byte: a master calls start, write, read, acknowledgeRead and stop, and
 * the bus passes each byte to the chip selected by the address and answers with an acknowledge, a
 * refusal or a fault. The running transaction is the last trace entry; while open_ is set it takes
 * bytes, and close ends it and hands it to the sink. Injected faults wait in rules tied to an
 * address or to a count of starts and take effect when traffic reaches them. SDA and SCL can also
 * be held low, which changes results and drives the connected wires; letting go of SDA counts as a
 * stop.
 */
#include "i2c_bus.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/scheduler.hpp"

namespace zsim {

// ---------------------------------------------------------------------------------------------
// Register-file chip

I2cRegisterDevice::I2cRegisterDevice(uint8_t addr7, size_t registers)
    : addr7_(addr7), regs_(registers == 0 ? 1 : registers, 0) {}

// Only a write header makes the next byte a register pointer. A read header leaves pointer_ alone,
// so a read after a repeated start begins at the register the write chose.
bool I2cRegisterDevice::start(uint16_t, bool read) {
    pointerNext_ = !read;
    return true;
}

bool I2cRegisterDevice::writeByte(uint8_t byte) {
    if (pointerNext_) {
        // The modulo keeps the pointer inside regs_: with 16 registers, byte 0x12 selects register
        // 2.
        pointer_ = byte % regs_.size();
        pointerNext_ = false;
        return true;
    }
    writeRegister(pointer_, byte);
    // Move on only after the access; the last register is followed by register 0.
    pointer_ = (pointer_ + 1) % regs_.size();
    return true;
}

uint8_t I2cRegisterDevice::readByte() {
    const uint8_t v = readRegister(pointer_);
    pointer_ = (pointer_ + 1) % regs_.size();
    return v;
}

void I2cRegisterDevice::stop() {
    pointerNext_ = false;
}

// ---------------------------------------------------------------------------------------------
// Trace entries

const char* toString(I2cTransaction::End end) {
    switch (end) {
        case I2cTransaction::End::Open:
            return "...";
        case I2cTransaction::End::Stop:
            return "P";
        case I2cTransaction::End::RepeatedStart:
            return "Sr";
        case I2cTransaction::End::Nack:
            return "NACK";
        case I2cTransaction::End::BusError:
            return "BUSERR";
        case I2cTransaction::End::ArbitrationLost:
            return "ARBLOST";
        case I2cTransaction::End::Abandoned:
            return "ABORT";
    }
    return "?";
}

// Example: a write of 0x10 to chip 0x50, acknowledged and ended by a stop, gives "S 0x50 W A 10A
// P".
std::string I2cTransaction::summary() const {
    char buf[32];
    std::string s = repeatedStart ? "Sr " : "S ";
    if (tenBit)
        std::snprintf(buf, sizeof buf, "0x%03X/10", address);
    else
        std::snprintf(buf, sizeof buf, "0x%02X", address);
    s += buf;
    s += read ? " R " : " W ";
    s += addressAck ? "A" : "N";
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, " %02X%c", bytes[i], i < acks.size() && acks[i] ? 'A' : 'N');
        s += buf;
    }
    s += ' ';
    s += toString(end);
    return s;
}

std::string I2cTransaction::text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%12.6f ms ", toMs(time));
    return buf + bus + " " + summary();
}

const char* toString(I2cLine line) {
    return line == I2cLine::Sda ? "SDA" : "SCL";
}

// ---------------------------------------------------------------------------------------------
// Bus

I2cBus::I2cBus(SimContext& ctx, std::string name) : ctx_(ctx), name_(std::move(name)) {}

void I2cBus::attach(I2cDevice& device) {
    // All 128 addresses are compared before the device is added, so a throw leaves devices_
    // unchanged. Only the pointer is kept: the device must live as long as the bus uses it.
    for (unsigned a = 0; a < 128; ++a)
        if (device.matches(uint8_t(a)))
            for (const I2cDevice* d : devices_)
                if (d->matches(uint8_t(a))) {
                    char buf[80];
                    std::snprintf(buf, sizeof buf, "%s: two chips answer to address 0x%02X",
                                  name_.c_str(), a);
                    throw std::logic_error(buf);
                }
    devices_.push_back(&device);
}

void I2cBus::connectWires(OpenDrainWire& sda, OpenDrainWire& scl) {
    sda_ = &sda;
    scl_ = &scl;
    // A line that is already low gets its low time measured from now, as its falling edge was not
    // seen.
    if (scl.low()) sclLowSince_ = ctx_.sched.now();
    scl.onChange([this](bool low) { sclChanged(low); });
    // A pulse-counted hold may have been set before there was a wire to pull.
    if (holdPulsesLeft_ > 0) sda.pullLow(true);
}

// Any of the three may be empty, since each is tested before it is called.
void I2cBus::setMasterEvents(std::function<void()> busError, std::function<void()> busFree,
                             std::function<void()> sclReleased) {
    onBusError_ = std::move(busError);
    onBusFree_ = std::move(busFree);
    onSclReleased_ = std::move(sclReleased);
}

// Absence hides 7-bit addresses only. With several matches the device attached first wins, and
// null means nobody answers.
I2cDevice* I2cBus::find(uint16_t address, bool tenBit) const {
    if (!tenBit && std::find(absent_.begin(), absent_.end(), uint8_t(address)) != absent_.end())
        return nullptr;
    for (I2cDevice* d : devices_)
        if (tenBit ? d->matchesTenBit(address) : d->matches(uint8_t(address))) return d;
    return nullptr;
}

// A pending fault is delivered once; Ack here means there was none.
I2cResult I2cBus::takeFault() {
    if (!pendingFault_) return I2cResult::Ack;
    const I2cResult f = *pendingFault_;
    pendingFault_.reset();
    return f;
}

// Clears what belongs to this transaction, so that a data nack or byte fault that was not reached
// cannot hit the next one. Without an open transaction only the waiting stop is dropped, so
// repeated calls do no harm.
void I2cBus::close(I2cTransaction::End how) {
    stopWaiting_ = false;
    if (!open_) return;
    open_ = false;
    selected_ = nullptr;
    dataNackIndex_.reset();
    byteFault_.reset();
    trace_.back().end = how;
    if (sink_) sink_(trace_.back());
}

// A stop condition reaches every chip on the wires, so devices that were not addressed are told
// too.
void I2cBus::stopAll() {
    for (I2cDevice* d : devices_) d->stop();
}

I2cResult I2cBus::start(SimTime startedAt, uint16_t address, bool tenBit, bool read,
                        bool repeated) {
    // This must come before the new entry is pushed, because close marks the last one. The chips
    // get no stop here, so they keep their state across the repeated start.
    if (open_) close(I2cTransaction::End::RepeatedStart);

    I2cTransaction t;
    t.time = startedAt;
    t.bus = name_;
    t.address = address;
    t.tenBit = tenBit;
    t.read = read;
    t.repeatedStart = repeated;
    if (trace_.size() >= traceLimit_ && !trace_.empty()) {
        trace_.pop_front();
        ++dropped_;
    }
    trace_.push_back(std::move(t));
    I2cTransaction& entry = trace_.back();
    open_ = true;
    writeIndex_ = 0;
    // Rules for this start may hold SDA or set the pending fault, so they must run before both
    // checks below. They must also run after close, which would wipe their data nack.
    const bool refused = phaseFaults(read);

    // With SDA held low the start condition cannot be made: the first high address bit is lost.
    if (sdaHeldLow()) {
        close(I2cTransaction::End::ArbitrationLost);
        return I2cResult::ArbitrationLost;
    }
    const I2cResult fault = takeFault();
    if (fault != I2cResult::Ack) {
        close(fault == I2cResult::BusError ? I2cTransaction::End::BusError
                                           : I2cTransaction::End::ArbitrationLost);
        stopAll();
        return fault;
    }

    // The read header of a 10-bit read (11110 a9 a8 + R, 7-bit form) goes to the chip that the
    // full 10-bit address selected before the repeated start.
    I2cDevice* dev = nullptr;
    // Example: for address 0x2A5 the read header is 0x7A. Masked with 0x7C it gives 0x78, and its
    // low two bits, 2, equal 0x2A5 >> 8.
    if (!tenBit && read && repeated && (address & 0x7C) == 0x78 && tenBitTarget_ &&
        (address & 0x03) == (tenBitAddress_ >> 8)) {
        dev = tenBitTarget_;
        entry.address = tenBitAddress_;
        entry.tenBit = true;
        address = tenBitAddress_;
        tenBit = true;
    } else {
        dev = find(address, tenBit);
    }
    // The remembered target serves one read; another needs the full 10-bit write header first.
    tenBitTarget_ = nullptr;

    bool ack = dev != nullptr;
    if (ack && !tenBit) {
        // Rules for one address are tried in order. A rule still skipping counts down and lets
        // later rules act; a data rule waits for a write. Each erase is followed by a break
        // because it invalidates the iterator.
        for (auto it = nacks_.begin(); it != nacks_.end(); ++it) {
            if (it->addr7 != address) continue;
            if (it->address && it->skip > 0) {
                --it->skip;
                continue;
            }
            if (it->address) {
                ack = false;
                if (--it->times == 0) nacks_.erase(it);
                break;
            }
            if (!read && !dataNackIndex_) {
                dataNackIndex_ = it->byteIndex;
                nacks_.erase(it);
                break;
            }
        }
    }
    // Applied after the loop, so the per-address counters advance even on a refused start, and
    // before the chip's start, so the chip does not hear of it.
    if (refused) ack = false;
    if (ack) ack = dev->start(address, read);
    entry.addressAck = ack;
    if (!ack) {
        close(I2cTransaction::End::Nack);
        return I2cResult::Nack;
    }
    selected_ = dev;
    if (tenBit && !read) {
        tenBitTarget_ = dev;
        tenBitAddress_ = address;
    }
    return I2cResult::Ack;
}

I2cResult I2cBus::write(uint8_t byte) {
    if (!open_) {
        // Bytes after a refused address (or after a lost bus) reach nobody.
        return I2cResult::Nack;
    }
    I2cTransaction& entry = trace_.back();
    const I2cResult fault = takeFault();
    if (fault != I2cResult::Ack) {
        close(fault == I2cResult::BusError ? I2cTransaction::End::BusError
                                           : I2cTransaction::End::ArbitrationLost);
        stopAll();
        return fault;
    }
    // writeIndex_ counts data bytes from 0 and leaves out the address. A fault taken here or above
    // ends the transaction before the chip or the trace gets the byte.
    const I2cResult atByte = takeByteFault(writeIndex_);
    if (atByte != I2cResult::Ack) {
        close(atByte == I2cResult::BusError ? I2cTransaction::End::BusError
                                            : I2cTransaction::End::ArbitrationLost);
        stopAll();
        return atByte;
    }
    // Byte 0x00 has no 1 bit to lose, so it gets through on a held line.
    if (sdaHeldLow() && byte != 0) {
        // The first 1 bit the master lets go of reads back 0.
        close(I2cTransaction::End::ArbitrationLost);
        stopAll();
        return I2cResult::ArbitrationLost;
    }
    bool ack;
    // A forced nack keeps the byte from the chip, yet the trace still records it.
    if (dataNackIndex_ && *dataNackIndex_ == writeIndex_)
        ack = false;
    else
        ack = selected_ && selected_->writeByte(byte);
    ack = ack || sdaHeldLow();  // a low SDA in the acknowledge bit is an acknowledge
    ++writeIndex_;
    entry.bytes.push_back(byte);
    entry.acks.push_back(ack);
    // This ends the record but not the bus traffic: the chips hear a stop only when the master
    // makes one.
    if (!ack) {
        close(I2cTransaction::End::Nack);
        return I2cResult::Nack;
    }
    return I2cResult::Ack;
}

// Ack as a result means only that no fault occurred. With nothing open or selected the byte stays
// 0xFF, the level of a released line.
I2cResult I2cBus::read(uint8_t& byte) {
    byte = 0xFF;
    if (!open_) return I2cResult::Ack;
    const I2cResult fault = takeFault();
    if (fault != I2cResult::Ack) {
        close(fault == I2cResult::BusError ? I2cTransaction::End::BusError
                                           : I2cTransaction::End::ArbitrationLost);
        stopAll();
        return fault;
    }
    // A master reading does not drive the data bits: only a bus error can end the byte.
    if (takeByteFault(unsigned(trace_.back().bytes.size())) == I2cResult::BusError) {
        close(I2cTransaction::End::BusError);
        stopAll();
        return I2cResult::BusError;
    }
    if (selected_) byte = selected_->readByte();
    if (sdaHeldLow()) byte = 0;  // the wire is the AND of all drivers
    I2cTransaction& entry = trace_.back();
    entry.bytes.push_back(byte);
    entry.acks.push_back(false);  // filled in by acknowledgeRead
    return I2cResult::Ack;
}

// Call it after read, whose last trace entry it completes. A nack is a 1 bit, so a held SDA turns
// it into lost arbitration; an acknowledge is 0 and does not conflict.
I2cResult I2cBus::acknowledgeRead(bool ack) {
    if (!open_) return I2cResult::Ack;
    I2cTransaction& entry = trace_.back();
    if (!entry.acks.empty()) entry.acks.back() = ack;
    if (!ack && sdaHeldLow()) {
        close(I2cTransaction::End::ArbitrationLost);
        stopAll();
        return I2cResult::ArbitrationLost;
    }
    if (selected_) selected_->readAcknowledged(ack);
    return I2cResult::Ack;
}

// A stop needs SDA to rise. While the line is held this returns false, and updateSda closes the
// waiting transaction on release. When it succeeds, the chips are told even if a nack has already
// closed the record.
bool I2cBus::stop() {
    tenBitTarget_ = nullptr;
    if (sdaHeldLow()) {
        stopWaiting_ = open_;
        return false;
    }
    close(I2cTransaction::End::Stop);
    stopAll();
    return true;
}

void I2cBus::abandon(I2cTransaction::End how) {
    // Read before close, which clears open_.
    const bool wasOpen = open_;
    close(how);
    tenBitTarget_ = nullptr;
    if (wasOpen) stopAll();
}

void I2cBus::nackAddress(uint8_t addr7, unsigned times, unsigned after) {
    // With after = 2 and times = 1, two starts to the chip pass and the third is refused. Zero
    // times adds no rule, as the countdown would wrap.
    if (times) nacks_.push_back({addr7, true, 0, times, after});
}

void I2cBus::nackData(uint8_t addr7, unsigned byteIndex) {
    nacks_.push_back({addr7, false, byteIndex, 1});
}

// Phase 0 is the next start. With phases_ at 5, phase 2 and times 3, the rule covers starts 7 to
// 9.
void I2cBus::faultAtPhase(PhaseFault kind, unsigned phase, unsigned times,
                          std::optional<unsigned> atByte) {
    if (times == 0) return;
    const uint64_t first = phases_ + phase;
    const uint64_t last = times == kEveryPhase ? UINT64_MAX : first + times - 1;
    phaseRules_.push_back({first, last, false, kind, atByte, I2cLine::Sda, std::nullopt});
}

void I2cBus::holdLowAtPhase(I2cLine line, unsigned phase, std::optional<SimTime> duration) {
    const uint64_t at = phases_ + phase;
    // The fault kind is a filler: phaseFaults tests the hold flag first and does not read it.
    phaseRules_.push_back({at, at, true, PhaseFault::AddressNack, std::nullopt, line, duration});
}

void I2cBus::holdSdaUntilClockedAtPhase(unsigned phase, unsigned pulses) {
    const uint64_t at = phases_ + phase;
    phaseRules_.push_back(
        {at, at, true, PhaseFault::AddressNack, std::nullopt, I2cLine::Sda, std::nullopt, pulses});
}

bool I2cBus::phaseFaults(bool read) {
    // Every start counts, including those that fail afterwards.
    const uint64_t phase = phases_++;
    bool refused = false;
    for (const PhaseRule& r : phaseRules_) {
        if (phase < r.first || phase > r.last) continue;
        if (r.hold && r.pulses) {
            holdSdaLow(r.pulses);
            continue;
        }
        if (r.hold) {
            holdLow(r.line, true);
            if (r.duration) {
                // Copied because the rule is erased below, before the event runs.
                const I2cLine line = r.line;
                ctx_.sched.at(ctx_.sched.now() + *r.duration, [this, line] { holdLow(line, false); });
            }
            continue;
        }
        switch (r.kind) {
            case PhaseFault::AddressNack:
                refused = true;
                break;
            case PhaseFault::DataNack:
                if (!read) dataNackIndex_ = r.atByte.value_or(0);
                break;
            case PhaseFault::BusError:
            case PhaseFault::ArbitrationLost: {
                const I2cResult f = r.kind == PhaseFault::BusError ? I2cResult::BusError
                                                                   : I2cResult::ArbitrationLost;
                if (r.atByte)
                    byteFault_ = {*r.atByte, f};
                else
                    pendingFault_ = f;
                break;
            }
        }
    }
    phaseRules_.erase(std::remove_if(phaseRules_.begin(), phaseRules_.end(),
                                     [phase](const PhaseRule& r) { return r.last <= phase; }),
                      phaseRules_.end());
    return refused;
}

// A fault for this byte is used up even if the caller ignores it, as read does with lost
// arbitration.
I2cResult I2cBus::takeByteFault(unsigned byte) {
    if (!byteFault_ || byteFault_->first != byte) return I2cResult::Ack;
    const I2cResult f = byteFault_->second;
    byteFault_.reset();
    return f;
}

void I2cBus::busErrorNow() {
    if (open_) {
        close(I2cTransaction::End::BusError);
        stopAll();
    }
    if (onBusError_) onBusError_();
}

void I2cBus::holdSdaLow(unsigned pulses, SimTime minLow) {
    // updateSda needs the state from before the change to tell a release from a line that was
    // already free.
    const bool wasHeld = sdaHeldLow();
    holdPulsesLeft_ = pulses;
    holdMinLow_ = minLow;
    updateSda(wasHeld);
}

void I2cBus::updateSda(bool wasHeld) {
    if (sdaHeldLow()) {
        if (sda_) sda_->pullLow(true);
        return;
    }
    if (!wasHeld) return;
    // Let go: SDA rises while SCL is high, which the bus sees as a stop.
    if (sda_) sda_->pullLow(false);
    if (stopWaiting_) close(I2cTransaction::End::Stop);
    stopWaiting_ = false;
    stopAll();
    if (onBusFree_) onBusFree_();
}

void I2cBus::holdLow(I2cLine line, bool held) {
    if (line == I2cLine::Sda) {
        const bool wasHeld = sdaHeldLow();
        sdaHeld_ = held;
        updateSda(wasHeld);
        return;
    }
    const bool was = sclHeld_;
    sclHeld_ = held;
    if (scl_) scl_->pullLow(held);
    // Only a change from held to released is reported, so releasing twice calls the master once.
    if (was && !held && onSclReleased_) onSclReleased_();
}

// The start time is absolute and the duration counts from it. Without a duration the line stays
// low until another call releases it.
void I2cBus::holdLowAt(I2cLine line, SimTime from, std::optional<SimTime> duration) {
    ctx_.sched.at(from, [this, line] { holdLow(line, true); });
    if (duration) ctx_.sched.at(from + *duration, [this, line] { holdLow(line, false); });
}

void I2cBus::setAbsent(uint8_t addr7, bool absent) {
    // Removing first keeps the list free of duplicates, so one later call is enough to bring the
    // chip back.
    absent_.erase(std::remove(absent_.begin(), absent_.end(), addr7), absent_.end());
    if (absent) absent_.push_back(addr7);
}

void I2cBus::sclChanged(bool low) {
    const SimTime now = ctx_.sched.now();
    if (low) {
        sclLowSince_ = now;
        return;
    }
    // A rise without a recorded fall has no length to measure.
    if (!sclLowSince_) return;
    const SimTime lowFor = now - *sclLowSince_;
    sclLowSince_.reset();
    // Only pulses made with the pin as a plain port output count as clocking by hand; the
    // master's own clocking is not modelled at the wire level.
    if (scl_->peripheralRouted()) return;
    if (holdPulsesLeft_ == 0 || lowFor < holdMinLow_) return;
    ++manualPulses_;
    // A hold of 9 pulses ends on the ninth rise whose low time reached holdMinLow_. The argument
    // is true because the hold was in force until this decrement.
    if (--holdPulsesLeft_ == 0) updateSda(true);
}

std::vector<std::string> I2cBus::summaries() const {
    std::vector<std::string> v;
    v.reserve(trace_.size());
    for (const auto& t : trace_) v.push_back(t.summary());
    return v;
}

void I2cBus::clearTrace() {
    // A running entry stays, so the master's next event still has its record.
    if (open_) {
        I2cTransaction keep = std::move(trace_.back());
        trace_.clear();
        trace_.push_back(std::move(keep));
    } else {
        trace_.clear();
    }
    dropped_ = 0;
}

void I2cBus::writeTrace(std::ostream& out) const {
    for (const auto& t : trace_) out << t.text() << '\n';
}

void writeI2cTrace(std::ostream& out, const std::vector<const I2cBus*>& buses) {
    std::vector<const I2cTransaction*> all;
    for (const I2cBus* b : buses)
        for (const auto& t : b->trace()) all.push_back(&t);
    // Stable, so entries with equal times keep the order of the buses and of each trace. The
    // pointers refer into the traces, which must not change until the output is done.
    std::stable_sort(all.begin(), all.end(), [](const I2cTransaction* a, const I2cTransaction* b) {
        return a->time < b->time;
    });
    for (const I2cTransaction* t : all) out << t->text() << '\n';
}

}  // namespace zsim

// An I2C bus of the board: the chips on it, the transactions a master runs over it, and the
// two wires (for the bus recovery, where the firmware clocks SCL by hand).
//
// A master model (SERCOM in I2C master mode) drives the bus one wire event at a time: start or
// repeated start with an address, byte written, byte read and the master's acknowledge, stop.
// The bus routes each event to the chip that answers to the address and records one trace entry
// per address phase (from S or Sr up to the next Sr or P). Faults a test injects (a missing
// acknowledge, a chip that does not answer, a bus error, an arbitration loss, a chip holding
// SDA or SCL low) are applied here.
//
// A line held low acts on the master as on the wires: with SDA low a start condition cannot be
// made, and the first high bit the master sends (address or data bit, its not-acknowledge)
// loses arbitration, while bytes read come in as zeros and a written byte is seen as
// acknowledged; a stop cannot be made either, and happens only when SDA is let go. With SCL low the
// master's clock cannot rise: whatever the master is sending or receiving stalls at its next clock
// edge and goes on once SCL is let go.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bus/wire.hpp"
#include "core/interfaces.hpp"
#include "core/state_keeper.hpp"

namespace zsim {

// A chip on an I2C bus. Every call is one event on the wires; a chip knows nothing about the
// master that makes them.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // Whether the chip answers to this 7-bit address.
    virtual bool matches(uint8_t addr7) const = 0;
    // Ten-bit addressing: whether the chip answers to this 10-bit address (no chip of the badge
    // does).
    virtual bool matchesTenBit(uint16_t addr10) const {
        (void)addr10;
        return false;
    }
    // A start or repeated start addressed to the chip (the 7-bit address, or the 10-bit one):
    // returns the chip's acknowledge of the address.
    virtual bool start(uint16_t address, bool read) = 0;
    // A byte the master wrote: returns the chip's acknowledge.
    virtual bool writeByte(uint8_t byte) = 0;
    // The chip drives the next byte in read direction.
    virtual uint8_t readByte() = 0;
    // The master's acknowledge bit after that byte (false: not acknowledged, the last byte).
    virtual void readAcknowledged(bool ack) { (void)ack; }
    // A stop condition (every chip on the bus sees it), or the end of a transaction by a bus
    // error or a lost arbitration: the chip's bus interface returns to waiting for a start.
    virtual void stop() = 0;
    // Hands the chip's mutable state to a snapshot (nothing for a chip without any).
    virtual void keepState(StateKeeper& k) { (void)k; }
};

// A chip with a register file behind an auto-incrementing pointer: the first byte written
// after the address sets the pointer, further written bytes go to successive registers, reads
// return successive registers. The pointer wraps at the end of the file. A base for the
// badge's chips, which override the register accessors for registers with behaviour.
class I2cRegisterDevice : public I2cDevice {
public:
    explicit I2cRegisterDevice(uint8_t addr7, size_t registers = 256);

    bool matches(uint8_t addr7) const override { return addr7 == addr7_; }
    bool start(uint16_t address, bool read) override;
    bool writeByte(uint8_t byte) override;
    uint8_t readByte() override;
    void stop() override;

    uint8_t address() const { return addr7_; }
    size_t size() const { return regs_.size(); }
    // Direct access for tests and board set-up (no side effects).
    uint8_t& at(size_t index) { return regs_.at(index); }
    uint8_t at(size_t index) const { return regs_.at(index); }
    size_t pointer() const { return pointer_; }
    void keepState(StateKeeper& k) override { k.keep(regs_, pointer_, pointerNext_); }

protected:
    // Reading or writing register `index` over the bus; the defaults use the plain storage.
    virtual uint8_t readRegister(size_t index) { return regs_[index]; }
    virtual void writeRegister(size_t index, uint8_t value) { regs_[index] = value; }

private:
    uint8_t addr7_;
    std::vector<uint8_t> regs_;
    size_t pointer_ = 0;
    bool pointerNext_ = false;  // the next written byte sets the pointer
};

enum class I2cLine : uint8_t { Sda, Scl };
const char* toString(I2cLine line);

// What a wire event came to.
enum class I2cResult : uint8_t {
    Ack,
    Nack,
    ArbitrationLost,  // another master, or a chip holding SDA low, won the bus
    BusError,
};

// One address phase as it went over the wires.
struct I2cTransaction {
    enum class End : uint8_t {
        Open,           // still running
        Stop,           // P
        RepeatedStart,  // Sr (the next entry follows)
        Nack,           // the chip did not acknowledge the address or a written byte
        BusError,
        ArbitrationLost,
        Abandoned,  // the master was disabled, reset or forced idle meanwhile
    };
    SimTime time = 0;  // the start condition
    std::string bus;
    uint16_t address = 0;  // 7-bit, or 10-bit when tenBit
    bool tenBit = false;
    bool read = false;
    bool repeatedStart = false;  // began with Sr
    bool addressAck = false;
    std::vector<uint8_t> bytes;
    std::vector<bool> acks;  // per byte: the chip's (write) or the master's (read) acknowledge
    End end = End::Open;

    // "S 0x6F W A 00A 07A P": start, address, direction, address acknowledge, each byte with
    // its acknowledge, how it ended (P, Sr, NACK, BUSERR, ARBLOST, ABORT, or "..." while open).
    std::string summary() const;
    // The trace line: "   12.345678 ms sercom2 S 0x6F W A 00A 07A P".
    std::string text() const;
};

const char* toString(I2cTransaction::End end);

class I2cBus {
public:
    I2cBus(SimContext& ctx, std::string name);
    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;

    const std::string& name() const { return name_; }

    // Chips. attach() keeps a reference (the caller owns the chip); add() makes one the bus
    // owns. Two chips answering to one address are a wiring error (std::logic_error).
    void attach(I2cDevice& device);
    template <class D, class... Args>
    D& add(Args&&... args) {
        auto owned = std::make_unique<D>(std::forward<Args>(args)...);
        D& ref = *owned;
        attach(ref);
        owned_.push_back(std::move(owned));
        return ref;
    }

    // The bus wires (the board's pull-ups keep both high when released); SCL is watched for
    // pulses made by hand (the pin as a port output, multiplexer off). The wires must outlive
    // the bus.
    void connectWires(OpenDrainWire& sda, OpenDrainWire& scl);

    // ---- Master side: one call per wire event, in bus order. ----
    // Start (repeated = Sr) with the address; `startedAt` is the time of the start condition
    // (the call comes when the address phase ends).
    I2cResult start(SimTime startedAt, uint16_t address, bool tenBit, bool read, bool repeated);
    I2cResult write(uint8_t byte);
    // A byte in read direction: the chip drives it; `byte` is 0xFF when nothing drove it.
    I2cResult read(uint8_t& byte);
    // The master's acknowledge bit; its not-acknowledge loses arbitration while SDA is held.
    I2cResult acknowledgeRead(bool ack);
    // A stop condition. False while SDA is held: the stop is not made, the transaction stays
    // open, and the chips see the stop when SDA is let go.
    bool stop();
    // The master let go of the running transaction without a stop (disabled, reset, forced
    // idle) or saw it end by a bus error it detected itself.
    void abandon(I2cTransaction::End how = I2cTransaction::End::Abandoned);
    bool transactionOpen() const { return open_; }
    // True while a chip holds SDA low: no master can make a start condition.
    bool sdaHeldLow() const { return holdPulsesLeft_ > 0 || sdaHeld_; }
    // The master hears of events it does not cause: a bus error seen on the wires at any time,
    // and the bus becoming free after SDA was held (its release with SCL high is a stop).
    // SCL let go after it was held low (a stalled master goes on).
    void setMasterEvents(std::function<void()> busError, std::function<void()> busFree,
                         std::function<void()> sclReleased = {});

    // ---- Faults for tests. ----
    // The next `times` address phases to `addr7` are not acknowledged, after `after` more that
    // are (a write-read has two: the write and, after Sr, the read).
    void nackAddress(uint8_t addr7, unsigned times = 1, unsigned after = 0);
    // In the next write to `addr7`, the data byte with index `byteIndex` (0 = the first after the
    // address) is not acknowledged (the chip does not receive it).
    void nackData(uint8_t addr7, unsigned byteIndex);
    // The next address or byte loses arbitration / ends in a bus error.
    void loseArbitrationAtNext() { pendingFault_ = I2cResult::ArbitrationLost; }
    void busErrorAtNext() { pendingFault_ = I2cResult::BusError; }
    // A bus error the master sees now (also between transfers).
    void busErrorNow();
    // A chip caught by a reset in the middle of a read holds SDA low until SCL has been pulsed
    // by hand `pulses` times. A pulse counts when SCL was low for at least `minLow` (shorter low
    // glitches, such as SCL turned into an output before its level is set, are not clocks).
    // holdSdaLow(0) lets go at once (the release is a stop condition).
    void holdSdaLow(unsigned pulses, SimTime minLow = kMinSclLow);
    static constexpr SimTime kMinSclLow = 1300 * kTicksPerUs / 1000;  // 1.3 us, fast-mode tLOW
    unsigned manualPulses() const { return manualPulses_; }
    // A line held low for good (a shorted line, a chip that has locked up) until let go with
    // `held` false, whatever is clocked by hand. Letting SDA go with SCL high is a stop.
    void holdLow(I2cLine line, bool held);
    // The same from absolute time `from`, for `duration` or (nothing) for good.
    void holdLowAt(I2cLine line, SimTime from, std::optional<SimTime> duration = std::nullopt);
    bool sclHeldLow() const { return sclHeld_; }
    // A chip that does not answer its address (not fitted, unpowered): every address phase to
    // `addr7` ends unacknowledged until it is present again.
    void setAbsent(uint8_t addr7, bool absent = true);

    // Faults at a chosen transfer, whatever chip it addresses: `phase` counts the address phases
    // of this bus from now (0: the next one), and the fault hits `times` phases in a row from
    // there (kEveryPhase: every one from there on).
    static constexpr unsigned kEveryPhase = ~0u;
    enum class PhaseFault : uint8_t {
        AddressNack,      // the chip addressed does not acknowledge its address
        DataNack,         // it does not acknowledge byte `atByte` written after the address
                          // (a phase in read direction has no written byte and is not hit)
        BusError,         // a spurious start or stop on the wires during the address (no
                          // `atByte`) or during byte `atByte` of the phase
        ArbitrationLost,  // a second master sends with ours and wins the bus at the address
                          // or at written byte `atByte`
    };
    void faultAtPhase(PhaseFault kind, unsigned phase, unsigned times = 1,
                      std::optional<unsigned> atByte = std::nullopt);
    // Something on the board pulls `line` low as the address of that phase goes out, for
    // `duration` or (nothing) for good.
    void holdLowAtPhase(I2cLine line, unsigned phase,
                        std::optional<SimTime> duration = std::nullopt);
    // A chip that a glitch caught in the middle of a byte holds SDA low from that phase's
    // address on, until SCL has been clocked by hand `pulses` times (as holdSdaLow()).
    void holdSdaUntilClockedAtPhase(unsigned phase, unsigned pulses);
    // Address phases since power-on (every start and repeated start, whatever came of it).
    uint64_t phasesSeen() const { return phases_; }

    // ---- Trace. ----
    // Finished and running entries, oldest first; at most traceLimit() are kept (older ones
    // are dropped and counted).
    const std::deque<I2cTransaction>& trace() const { return trace_; }
    std::vector<std::string> summaries() const;
    void clearTrace();
    size_t traceLimit() const { return traceLimit_; }
    void setTraceLimit(size_t limit) { traceLimit_ = limit; }
    uint64_t droppedEntries() const { return dropped_; }
    // Called with every entry as it ends (for writing a trace file as the run goes).
    void setTraceSink(std::function<void(const I2cTransaction&)> sink) { sink_ = std::move(sink); }
    void writeTrace(std::ostream& out) const;

    // The bus's transaction, faults, wires and trace, and the state of the chips it owns; the
    // chips attached by reference keep their own.
    void keepState(StateKeeper& k) {
        k.keep(devices_, open_, selected_, tenBitTarget_, tenBitAddress_, writeIndex_, nacks_,
               dataNackIndex_, pendingFault_, holdPulsesLeft_, sdaHeld_, sclHeld_, stopWaiting_,
               absent_, holdMinLow_, sclLowSince_, manualPulses_, dropped_, phaseRules_, phases_,
               byteFault_);
        k.keepLog(trace_, traceRemoved_);
        if (open_) {
            // The transaction going on needs its entry back, also when a clear took it off
            // after it had ended.
            k.add([this, entry = trace_.back()] {
                if (trace_.empty())
                    trace_.push_back(entry);
                else
                    trace_.back() = entry;
            });
        }
        for (auto& d : owned_) d->keepState(k);
    }

private:
    I2cDevice* find(uint16_t address, bool tenBit) const;
    I2cResult takeFault();
    void close(I2cTransaction::End how);
    void stopAll();
    void sclChanged(bool low);
    // Drives SDA low while anything holds it, else lets it go (a stop: the bus is free).
    void updateSda(bool wasHeld);

    SimContext& ctx_;
    std::string name_;
    std::vector<I2cDevice*> devices_;
    std::vector<std::unique_ptr<I2cDevice>> owned_;

    // Running transaction.
    bool open_ = false;
    I2cDevice* selected_ = nullptr;      // the chip addressed by the open transaction
    I2cDevice* tenBitTarget_ = nullptr;  // a chip addressed in 10-bit write form (for Sr + read)
    uint16_t tenBitAddress_ = 0;
    unsigned writeIndex_ = 0;

    // Faults.
    struct NackRule {
        uint8_t addr7;
        bool address;  // false: a data byte
        unsigned byteIndex;
        unsigned times;
        unsigned skip = 0;  // address phases still acknowledged first
    };
    std::vector<NackRule> nacks_;
    std::optional<unsigned> dataNackIndex_;  // for the open write transaction
    std::optional<I2cResult> pendingFault_;
    struct PhaseRule {
        uint64_t first, last;  // address phases hit, by phasesSeen() (inclusive)
        bool hold;             // a line held low (else `kind`)
        PhaseFault kind;
        std::optional<unsigned> atByte;
        I2cLine line;
        std::optional<SimTime> duration;
        unsigned pulses = 0;  // a hold of SDA that clocking by hand ends (duration unused)
    };
    std::vector<PhaseRule> phaseRules_;
    uint64_t phases_ = 0;
    // A bus error or lost arbitration waiting for byte `byte` of the open transaction.
    std::optional<std::pair<unsigned, I2cResult>> byteFault_;
    // Applies the rules of the phase starting now: true when it is to be refused.
    bool phaseFaults(bool read);
    I2cResult takeByteFault(unsigned byte);

    // Wires.
    OpenDrainWire* sda_ = nullptr;
    OpenDrainWire* scl_ = nullptr;
    unsigned holdPulsesLeft_ = 0;
    bool sdaHeld_ = false, sclHeld_ = false;  // holdLow()
    bool stopWaiting_ = false;                // a stop waits for SDA to be let go
    std::vector<uint8_t> absent_;
    SimTime holdMinLow_ = kMinSclLow;
    std::optional<SimTime> sclLowSince_;
    unsigned manualPulses_ = 0;
    std::function<void()> onBusError_, onBusFree_, onSclReleased_;

    std::deque<I2cTransaction> trace_;
    size_t traceLimit_ = 100000;
    uint64_t dropped_ = 0;
    uint64_t traceRemoved_ = 0;  // entries taken off the front, by the limit or a clear
    std::function<void(const I2cTransaction&)> sink_;
};

// Entries of several buses merged in time order, one line each.
void writeI2cTrace(std::ostream& out, const std::vector<const I2cBus*>& buses);

}  // namespace zsim

// Test rig for the I2C master models: a simulator context without a CPU, the PORT with the
// bus pins, a bus with chips, and SERCOM2 or SERCOM3 in I2C master mode. A small interrupt-
// driven master, written from the block's documented behaviour the way a firmware library
// drives it, runs transfers through the registers; the rig "takes" an interrupt whenever one of
// the block's lines is high, between scheduler events, as the CPU would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board/port_wire.hpp"
#include "bus/i2c_bus.hpp"
#include "periph/port.hpp"
#include "periph/sercom_i2c.hpp"
#include "periph_fakes.hpp"

namespace zsim::i2ctest {

using R = SercomI2c;

// PORT register offsets (group A at 0, group B at 0x80).
constexpr uint32_t kPinCfg = 0x40, kPmux = 0x30;

struct Rig {
    fake::Context f;
    Port port{f.ctx};
    R::Instance inst;
    PortWire sda, scl;  // the bus wires with the pull-ups
    I2cBus bus;
    SercomI2c m;

    explicit Rig(const R::Instance& instance = R::kSERCOM2, const char* busName = "sercom2")
        : inst(instance),
          sda(port, instance.sda),
          scl(port, instance.scl),
          bus(f.ctx, busName),
          m(f.ctx, instance, port, bus) {
        bus.connectWires(sda, scl);
        routePins();
    }

    // Pads on the pins: PINCFG.PMUXEN and function C in the PMUX nibble of each pin.
    void routePins() {
        for (Pin p : {inst.sda, inst.scl}) {
            port.busWrite(p.group * 0x80 + kPinCfg + p.index, 1, 0x01);
            const uint32_t pm = p.group * 0x80 + kPmux + p.index / 2;
            const uint32_t v = port.busRead(pm, 1);
            port.busWrite(pm, 1, (p.index & 1) ? (v & 0x0F) | 0x20 : (v & 0xF0) | 0x02);
        }
    }

    // The library's set-up: smart mode, the rate, I2C master enabled, bus forced idle,
    // MB/SB/ERROR interrupts on.
    void initialise(uint8_t baud = 52) {
        m.busWrite(R::CTRLB, 4, 0x00000100);
        ASSERT_EQ(m.busRead(R::SYNCBUSY, 4), 0u);
        m.busWrite(R::BAUD, 4, baud);
        m.busWrite(R::CTRLA, 4, 0x00100016);
        ASSERT_EQ(m.busRead(R::SYNCBUSY, 4), 0u);
        m.busWrite(R::STATUS, 2, 0x0010);
        ASSERT_EQ(m.busRead(R::SYNCBUSY, 4), 0u);
        m.busWrite(R::INTENSET, 1, 0x83);
    }

    uint8_t intflag() { return uint8_t(m.busRead(R::INTFLAG, 1)); }
    uint16_t status() { return uint16_t(m.busRead(R::STATUS, 2)); }
    unsigned busState() { return (status() >> 4) & 3; }

    // Runs events until INTFLAG has one of `mask`; returns the time, or kNever if it never came.
    SimTime waitFlag(uint8_t mask, SimTime limit = ms(10)) {
        const SimTime end = f.sched.now() + limit;
        while (!(intflag() & mask)) {
            const SimTime next = f.sched.nextTime();
            if (next == kNever || next > end) return kNever;
            f.sched.runUntil(next);
        }
        return f.sched.now();
    }

    bool anyLineHigh() const {
        for (int i = 0; i < 4; ++i)
            if (f.irq.high(inst.irqLine0 + i)) return true;
        return false;
    }
};

// The transfer record and interrupt handler of an interrupt-driven I2C master library, as a
// firmware would drive the block (7-bit and 10-bit addresses, write, write-read, read).
class Master {
public:
    enum State : int8_t {
        Error = -1,
        Idle,
        AddrSend,
        Reinitiate,
        TransferRead,
        TransferWrite,
        Done
    };
    enum Err : uint8_t { None, Nak, Bus };

    explicit Master(Rig& rig) : r_(rig) {}

    bool write(uint16_t address, std::vector<uint8_t> data) {
        return start(address, std::move(data), 0, false);
    }
    bool writeRead(uint16_t address, std::vector<uint8_t> data, size_t readSize) {
        return start(address, std::move(data), readSize, false);
    }
    bool read(uint16_t address, size_t readSize) { return start(address, {}, readSize, true); }

    bool busy() const { return state != Idle; }

    // Takes the block's interrupts until the transfer has ended and its stop has gone out (or
    // nothing is left to happen).
    void run(SimTime limit = ms(50)) {
        const SimTime end = r_.f.sched.now() + limit;
        SimTime settled = kNever;
        for (int guard = 0; guard < 1000000; ++guard) {
            if (r_.anyLineHigh()) {
                handler();
                continue;
            }
            if (busy()) {
                settled = kNever;
            } else if (settled == kNever) {
                settled = r_.f.sched.now() + 4 * r_.m.sclPeriod();
            }
            const SimTime next = r_.f.sched.nextTime();
            const SimTime stopAt = std::min(settled, end);
            if (next > stopAt) {
                if (stopAt != kNever) r_.f.sched.runUntil(stopAt);
                return;
            }
            r_.f.sched.runUntil(next);
        }
        FAIL() << "interrupt storm";
    }

    // The block's interrupt handler.
    void handler() {
        ++interrupts;
        if (r_.m.busRead(R::INTENSET, 1) == 0) return;
        const uint16_t st = uint16_t(r_.m.busRead(R::STATUS, 2));
        bool toEnd = false;
        if (st & R::ARBLOST) {
            state = Reinitiate;
        } else if (st & R::BUSERR) {
            state = Error;
            error = Bus;
            toEnd = true;
        } else if (st & R::RXNACK) {
            state = Error;
            error = Nak;
            toEnd = true;
        }
        if (!toEnd) {
            switch (state) {
                case AddrSend:
                    writeReg(R::ADDR, ((((address_ >> 8) | 0x78) << 1) | 1));
                    state = TransferRead;
                    break;
                case Reinitiate:
                    initiate(writeSize_ != 0 || readSize_ == 0 ? false : true);
                    break;
                case TransferRead:
                    if (readCount_ == readSize_ - 1) {
                        writeReg(R::CTRLB, r_.m.busRead(R::CTRLB, 4) | 0x00070000);
                        state = Done;
                    }
                    received.push_back(uint8_t(r_.m.busRead(R::DATA, 1)));
                    ++readCount_;
                    break;
                case TransferWrite:
                    if (writeCount_ == writeSize_) {
                        if (readSize_ != 0) {
                            initiateRead();
                        } else {
                            writeReg(R::CTRLB, r_.m.busRead(R::CTRLB, 4) | 0x00030000);
                            state = Done;
                        }
                    } else {
                        r_.m.busWrite(R::DATA, 1, writeData_[writeCount_++]);
                    }
                    break;
                default:
                    break;
            }
        }
        if (state == Error) {
            state = Idle;
            r_.m.busWrite(R::INTFLAG, 1, 0x83);
            ++callbacks;
        } else if (state == Done) {
            state = Idle;
            error = None;
            r_.m.busWrite(R::INTFLAG, 1, 0x83);
            ++callbacks;
        }
    }

    State state = Idle;
    Err error = None;
    std::vector<uint8_t> received;
    unsigned interrupts = 0, callbacks = 0;

private:
    bool start(uint16_t address, std::vector<uint8_t> data, size_t readSize, bool readOnly) {
        if (state != Idle) return false;
        address_ = address;
        writeData_ = std::move(data);
        writeSize_ = writeData_.size();
        readSize_ = readSize;
        received.clear();
        error = None;
        initiate(readOnly);
        return true;
    }
    void writeReg(uint32_t off, uint32_t v) {
        r_.m.busWrite(off, off == R::ADDR || off == R::CTRLB ? 4 : 1, v);
        EXPECT_EQ(r_.m.busRead(R::SYNCBUSY, 4), 0u);
    }
    void initiate(bool type) {
        writeCount_ = 0;
        readCount_ = 0;
        received.clear();
        r_.m.busWrite(R::INTFLAG, 1, 0x83);
        writeReg(R::CTRLB, r_.m.busRead(R::CTRLB, 4) & ~R::CTRLB_ACKACT);
        error = None;
        if (address_ > 0x7F) {
            state = type ? AddrSend : TransferWrite;
            writeReg(R::ADDR, (uint32_t(address_) << 1) | 0x8000);
        } else {
            state = type ? TransferRead : TransferWrite;
            writeReg(R::ADDR, (uint32_t(address_) << 1) | (type ? 1 : 0));
        }
    }
    void initiateRead() {
        if (address_ > 0x7F) {
            state = AddrSend;
            writeReg(R::ADDR, (uint32_t(address_) << 1) | 0x8000);
        } else {
            state = TransferRead;
            writeReg(R::ADDR, (uint32_t(address_) << 1) | 1);
        }
    }

    Rig& r_;
    uint16_t address_ = 0;
    std::vector<uint8_t> writeData_;
    size_t writeSize_ = 0, readSize_ = 0, writeCount_ = 0, readCount_ = 0;
};

}  // namespace zsim::i2ctest

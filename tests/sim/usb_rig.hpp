// Test rig for the USB controller model: a simulator context without a CPU but with RAM for the
// controller's DMA, the controller on a wire, and the transaction host on the other end. The
// test plays the firmware: it writes the controller's registers through its bus side and lays
// out the endpoint descriptor table and the buffers in RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "board/usb_host.hpp"
#include "periph/usb.hpp"
#include "periph_fakes.hpp"

namespace zsim::usbtest {

using U = UsbController;
using B = UsbController::Bank;

// RAM only: everything outside it fails, as on the machine's bus.
class Ram : public MemoryBus {
public:
    static constexpr uint32_t kBase = 0x20000000, kSize = 64 * 1024;
    bool readMemory(uint32_t addr, void* dst, size_t n) override {
        if (!inside(addr, n)) return false;
        std::memcpy(dst, bytes.data() + (addr - kBase), n);
        return true;
    }
    bool writeMemory(uint32_t addr, const void* src, size_t n) override {
        if (!inside(addr, n)) return false;
        std::memcpy(bytes.data() + (addr - kBase), src, n);
        return true;
    }
    static bool inside(uint32_t addr, size_t n) {
        return addr >= kBase && uint64_t(addr) + n <= uint64_t(kBase) + kSize;
    }
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize, 0xA5);
};

// Where the rig keeps the descriptor table and the buffers.
constexpr uint32_t kTable = 0x20000100;
constexpr uint32_t kEp0Out = 0x20000200, kEp0In = 0x20000240, kEp1Out = 0x20000300,
                   kEp1In = 0x20000380;
constexpr uint32_t kSize64 = 3u << B::SIZE_SHIFT;

inline UsbHostOptions quietHost() {
    UsbHostOptions o;
    o.resetOnConnect = false;  // the tests reset the bus themselves
    return o;
}

// Interrupt lines that tell the rig's firmware stand-in when one rises.
class Irq : public fake::Irq {
public:
    using fake::Irq::Irq;
    void setLevel(int line, bool high) override {
        const bool was = this->high(line);
        fake::Irq::setLevel(line, high);
        if (high && !was && onRise) onRise(line);
    }
    std::function<void(int)> onRise;
};

struct Rig {
    Scheduler sched;
    Irq irq{sched};
    Ram ram;
    fake::Diag diag;
    fake::Cpu cpu;
    SimContext ctx{sched, irq, ram, diag, cpu};
    UsbWire wire;
    UsbController usb;
    UsbHost host;

    explicit Rig(UsbHostOptions hostOptions = quietHost(), U::Config config = {})
        : usb(ctx, wire, withRam(config)), host(sched, wire, hostOptions) {}
    static U::Config withRam(U::Config c) {
        c.ramBase = Ram::kBase;
        c.ramSize = Ram::kSize;
        return c;
    }

    void runFor(SimTime dt) { sched.runUntil(sched.now() + dt); }

    // ---- registers, through the block's bus side -------------------------------------
    void w8(uint32_t off, uint32_t v) { usb.busWrite(off, 1, v); }
    void w16(uint32_t off, uint32_t v) { usb.busWrite(off, 2, v); }
    void w32(uint32_t off, uint32_t v) { usb.busWrite(off, 4, v); }
    uint32_t r8(uint32_t off) { return usb.busRead(off, 1); }
    uint32_t r16(uint32_t off) { return usb.busRead(off, 2); }
    uint32_t r32(uint32_t off) { return usb.busRead(off, 4); }
    static uint32_t ep(unsigned n, uint32_t reg) { return U::EP + U::EP_STRIDE * n + reg; }
    uint32_t epStatus(unsigned n) { return r8(ep(n, U::EPSTATUS)); }
    uint32_t epFlags(unsigned n) { return r8(ep(n, U::EPINTFLAG)); }

    // ---- RAM -------------------------------------------------------------------------
    uint8_t& at(uint32_t addr) { return ram.bytes[addr - Ram::kBase]; }
    void put32(uint32_t addr, uint32_t v) { ram.writeMemory(addr, &v, 4); }
    uint32_t get32(uint32_t addr) {
        uint32_t v = 0;
        ram.readMemory(addr, &v, 4);
        return v;
    }
    std::vector<uint8_t> get(uint32_t addr, size_t n) {
        return {ram.bytes.begin() + (addr - Ram::kBase),
                ram.bytes.begin() + (addr - Ram::kBase + n)};
    }
    void put(uint32_t addr, const std::vector<uint8_t>& b) {
        ram.writeMemory(addr, b.data(), b.size());
    }
    static uint32_t bankAt(unsigned n, unsigned bank) { return kTable + 32 * n + 16 * bank; }
    // A descriptor bank: buffer address and PCKSIZE.
    void bank(unsigned n, unsigned bank, uint32_t addr, uint32_t pcksize) {
        put32(bankAt(n, bank) + B::ADDR, addr);
        put32(bankAt(n, bank) + B::PCKSIZE, pcksize);
        at(bankAt(n, bank) + B::STATUS_BK) = 0;
    }
    uint32_t pcksize(unsigned n, unsigned bank) { return get32(bankAt(n, bank) + B::PCKSIZE); }

    // ---- the firmware's steps ----------------------------------------------------------
    // Software reset, descriptor table, full speed with the pull-up, enable; each wait ends.
    void enableController() {
        w8(U::CTRLA, U::CTRLA_SWRST);
        runFor(us(1));
        ASSERT_EQ(r8(U::SYNCBUSY), 0u);
        w32(U::DESCADD, kTable);
        w16(U::CTRLB, 0);
        w8(U::CTRLA, U::CTRLA_ENABLE);
        runFor(us(1));
        ASSERT_EQ(r8(U::SYNCBUSY), 0u);
    }
    // Endpoint 0 as a 64-byte control endpoint on the rig's buffers.
    void enableEp0() {
        w8(ep(0, U::EPCFG), 0x11);
        bank(0, 0, kEp0Out, kSize64);
        bank(0, 1, kEp0In, kSize64);
    }
    // Endpoint 1 as 64-byte interrupt endpoints: IN with nothing to send, OUT with bank 0 free.
    void enableEp1() {
        w8(ep(1, U::EPCFG), 0x44);
        bank(1, 0, kEp1Out, kSize64);
        bank(1, 1, kEp1In, kSize64);
    }
    // A bus reset served as the firmware serves it: address 0 enabled, flags acknowledged.
    void busReset() {
        host.busReset();
        runFor(ms(21));
        w8(U::DADD, U::DADD_ADDEN);
        w16(U::INTFLAG, U::INT_EORST);
    }
    // Controller on, pull-up on, bus reset served, endpoint 0 ready.
    void attached() {
        enableController();
        busReset();
        enableEp0();
    }

    // ---- one transaction on the host, run to its end ------------------------------------
    UsbLogEntry tx(UsbHost::Transaction t) {
        std::optional<UsbLogEntry> r;
        host.transaction(std::move(t), [&r](const UsbLogEntry& e) { r = e; });
        for (int i = 0; i < 2000 && !r; ++i) runFor(us(10));
        EXPECT_TRUE(r.has_value()) << "the transaction never ran";
        return r.value_or(UsbLogEntry{});
    }
    UsbLogEntry setup(uint8_t address, uint8_t endpoint, std::vector<uint8_t> packet,
                      UsbPacketFault fault = UsbPacketFault::None) {
        return tx({UsbToken::Setup, address, endpoint, false, std::move(packet), fault});
    }
    UsbLogEntry out(uint8_t address, uint8_t endpoint, bool data1, std::vector<uint8_t> data,
                    UsbPacketFault fault = UsbPacketFault::None) {
        return tx({UsbToken::Out, address, endpoint, data1, std::move(data), fault});
    }
    UsbLogEntry in(uint8_t address, uint8_t endpoint, bool ack = true) {
        return tx({UsbToken::In, address, endpoint, false, {}, UsbPacketFault::None, ack});
    }

    // Reports since the last call.
    std::vector<std::string> takeReports() {
        auto r = diag.reports;
        diag.reports.clear();
        return r;
    }
};

// A firmware stand-in that serves endpoint 0 (and takes endpoint 1 OUT packets) from the
// controller's interrupts, a couple of microseconds after a line rises, as a driver would: it
// answers each SETUP from a table of replies, sends IN data a packet at a time, frees bank 0 for
// the status stage, arms the status ZLP, applies SET_ADDRESS after its status stage.
struct Responder {
    enum class Reply : uint8_t { Data, NoData, Stall, Nothing };
    struct Answer {
        Reply reply = Reply::NoData;
        std::vector<uint8_t> data;  // IN data (cut to wLength)
    };
    Rig& r;
    std::function<Answer(const std::vector<uint8_t>& setup)> answer;
    std::vector<std::vector<uint8_t>> setups, outData, ep1Reports;
    std::vector<uint8_t> in;  // IN data still to send
    size_t inSent = 0;
    bool sending = false, receiving = false, statusIn = false, zlpDue = false;
    size_t outExpected = 0;
    std::optional<uint8_t> newAddress;
    Scheduler::EventId event = 0;

    explicit Responder(Rig& rig) : r(rig) {
        r.irq.onRise = [this](int) {
            if (!event)
                event = r.sched.after(us(2), [this] {
                    event = 0;
                    serve();
                });
        };
    }
    // The endpoint-0 interrupts on (after the controller's set-up).
    void start() { r.w8(Rig::ep(0, U::EPINTENSET), U::RXSTP | U::TRCPT0 | U::TRCPT1); }
    ~Responder() {
        r.irq.onRise = nullptr;
        r.sched.cancel(event);
    }
    void armIn() {
        const size_t n = std::min<size_t>(64, in.size() - inSent);
        r.put(kEp0In,
              std::vector<uint8_t>(in.begin() + long(inSent), in.begin() + long(inSent + n)));
        r.bank(0, 1, kEp0In, kSize64 | uint32_t(n));
        inSent += n;
        r.w8(Rig::ep(0, U::EPSTATUSSET), U::BK1RDY);
    }
    void armZlp() {
        statusIn = true;
        r.bank(0, 1, kEp0In, kSize64);
        r.w8(Rig::ep(0, U::EPSTATUSSET), U::BK1RDY);
    }
    void freeBank0() { r.w8(Rig::ep(0, U::EPSTATUSCLR), U::BK0RDY); }
    void serve() {
        const uint32_t f = r.epFlags(0);
        if (f & U::RXSTP) {
            auto s = r.get(kEp0Out, 8);
            setups.push_back(s);
            r.w8(Rig::ep(0, U::EPINTFLAG), U::RXSTP);
            freeBank0();
            const uint16_t wLength = uint16_t(s[6] | s[7] << 8);
            sending = receiving = statusIn = false;
            const Answer a = answer ? answer(s) : Answer{};
            if (s[1] == 5 && s[0] == 0) newAddress = s[2];
            if (a.reply == Reply::Stall) {
                r.w8(Rig::ep(0, U::EPSTATUSSET), U::STALLRQ1 | U::STALLRQ0);
            } else if (a.reply == Reply::Data) {
                in.assign(a.data.begin(),
                          a.data.begin() + long(std::min<size_t>(wLength, a.data.size())));
                inSent = 0;
                sending = true;
                zlpDue = in.size() % 64 == 0 && in.size() < wLength;
                armIn();
            } else if (a.reply == Reply::NoData && wLength && !(s[0] & 0x80)) {
                receiving = true;
                outExpected = wLength;
                outData.push_back({});
            } else if (a.reply == Reply::NoData) {
                armZlp();
            }
        }
        if (f & U::TRCPT1) {
            r.w8(Rig::ep(0, U::EPINTFLAG), U::TRCPT1);
            if (sending && (inSent < in.size() || zlpDue)) {
                if (inSent == in.size()) zlpDue = false;  // the terminating ZLP
                armIn();
            } else if (statusIn && newAddress) {
                r.w8(U::DADD, U::DADD_ADDEN | *newAddress);
                newAddress.reset();
            }
        }
        if (f & U::TRCPT0) {
            r.w8(Rig::ep(0, U::EPINTFLAG), U::TRCPT0);
            if (receiving) {
                const uint32_t n = r.pcksize(0, 0) & B::BYTE_COUNT;
                auto d = r.get(kEp0Out, n);
                outData.back().insert(outData.back().end(), d.begin(), d.end());
                if (outData.back().size() >= outExpected || n < 64) {
                    receiving = false;
                    armZlp();
                } else {
                    freeBank0();
                }
            } else {
                freeBank0();  // the status stage of a read
            }
        }
        if (r.epFlags(1) & U::TRCPT0) {
            r.w8(Rig::ep(1, U::EPINTFLAG), U::TRCPT0);
            ep1Reports.push_back(r.get(kEp1Out, r.pcksize(1, 0) & B::BYTE_COUNT));
        }
    }
};

inline std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

}  // namespace zsim::usbtest

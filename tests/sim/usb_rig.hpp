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

struct Rig {
    Scheduler sched;
    fake::Irq irq{sched};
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

inline std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

}  // namespace zsim::usbtest

/*
 * Decodes reads and writes of the system control space. An access is offered to the NVIC first,
 * then to the byte-wide priority fields, and the rest goes as an aligned word to readWord or
 * writeWord, which pick out SysTick and the single registers. Narrow reads are cut from the full
 * word, while narrow writes carry a lane mask so that neighbouring bytes keep their value. Pending
 * and active bits are gathered from the NVIC at each read, so no copy here can go stale.
 */
#include "scs.hpp"

#include <cstdio>

#include "bits.hpp"
#include "format.hpp"

namespace zsim {

namespace {

enum : uint32_t {
    ICTR = 0xE000E004,
    ACTLR = 0xE000E008,
    SYST_FIRST = 0xE000E010,
    SYST_LAST = 0xE000E01C,
    CPUID = 0xE000ED00,
    ICSR = 0xE000ED04,
    VTOR = 0xE000ED08,
    AIRCR = 0xE000ED0C,
    SCR = 0xE000ED10,
    CCR = 0xE000ED14,
    SHPR1 = 0xE000ED18,
    // Exclusive end of the priority bytes, hence the same address as SHCSR.
    SHPR3_END = 0xE000ED24,
    SHCSR = 0xE000ED24,
    CFSR = 0xE000ED28,
    HFSR = 0xE000ED2C,
    DFSR = 0xE000ED30,
    MMFAR = 0xE000ED34,
    BFAR = 0xE000ED38,
    AFSR = 0xE000ED3C,
    CPACR = 0xE000ED88,
    STIR = 0xE000EF00,
    FPCCR = 0xE000EF34,
    FPCAR = 0xE000EF38,
    FPDSCR = 0xE000EF3C,
};

enum : uint32_t {
    ICSR_RETTOBASE = 1u << 11,
    ICSR_ISRPENDING = 1u << 22,
    ICSR_PENDSTCLR = 1u << 25,
    ICSR_PENDSTSET = 1u << 26,
    ICSR_PENDSVCLR = 1u << 27,
    ICSR_PENDSVSET = 1u << 28,
    ICSR_NMIPENDSET = 1u << 31,
};

// The read key is the bitwise complement of the write key, so writing back an AIRCR value just
// read is rejected.
constexpr uint32_t kAircrKey = 0x05FA, kAircrReadKey = 0xFA05;
constexpr uint32_t kCcrReset = 1u << 9;  // STKALIGN
// Includes bit 9, so software can switch off the stack alignment that reset switches on.
constexpr uint32_t kCcrWritable = 0x31B;
constexpr uint32_t kFpccrReset = 0xC0000000;  // ASPEN, LSPEN

}  // namespace

// Covers only the registers stored here; the NVIC and SysTick are not reset. It must run before
// first use, because the member initialisers leave ccr_ and fpccr_ at 0 instead of their reset
// values.
void SystemControl::reset() {
    actlr_ = 0;
    vtor_ = 0;
    scr_ = 0;
    ccr_ = kCcrReset;
    shcsrEnables_ = 0;
    cpacr_ = 0;
    fpccr_ = kFpccrReset;
    fpcar_ = 0;
    fpdscr_ = 0;
}

uint32_t SystemControl::icsr() const {
    const int current = hooks_.currentException();
    uint32_t v = uint32_t(current) & 0x1FF;
    // Set only inside a handler with no other exception active beneath it, when returning would
    // lead back to thread level.
    if (current != 0 && nvic_.activeCount() == 1) v |= ICSR_RETTOBASE;
    const Nvic::Candidate next = nvic_.highestPending();
    // The pending exception's number goes in from bit 12 up: 15 (SysTick) shows as 0xF000.
    v |= uint32_t(next.exception & 0x1FF) << 12;
    if (nvic_.anyLinePending()) v |= ICSR_ISRPENDING;
    if (nvic_.pending(Nvic::SysTick)) v |= ICSR_PENDSTSET;
    if (nvic_.pending(Nvic::PendSV)) v |= ICSR_PENDSVSET;
    if (nvic_.pending(Nvic::NMI)) v |= ICSR_NMIPENDSET;
    return v;
}

uint32_t SystemControl::shcsr() const {
    // Maps exceptions to their SHCSR bits: an active SVCall sets bit 7, a pending one bit 15. Only
    // the enable bits come from shcsrEnables_.
    static const struct {
        int exception;
        unsigned bit;
    } act[] = {{Nvic::MemManage, 0}, {Nvic::BusFault, 1},     {Nvic::UsageFault, 3},
               {Nvic::SVCall, 7},    {Nvic::DebugMonitor, 8}, {Nvic::PendSV, 10},
               {Nvic::SysTick, 11}},
      pend[] = {
          {Nvic::UsageFault, 12}, {Nvic::MemManage, 13}, {Nvic::BusFault, 14}, {Nvic::SVCall, 15}};
    uint32_t v = shcsrEnables_;
    for (const auto& a : act)
        if (nvic_.active(a.exception)) v |= 1u << a.bit;
    for (const auto& p : pend)
        if (nvic_.pending(p.exception)) v |= 1u << p.bit;
    return v;
}

bool SystemControl::read(uint32_t addr, unsigned size, uint32_t& value, bool& sideEffect,
                         bool peek) {
    if (nvic_.read(addr, size, value)) return true;
    if (addr >= SHPR1 && addr < SHPR3_END) {
        value = 0;
        for (unsigned i = 0; i < size && addr + i < SHPR3_END; ++i) {
            // Each byte belongs to one exception, counted from MemManage (4): 0xE000ED23 is byte
            // 11, so exception 15, SysTick.
            const int e = int(addr + i - SHPR1) + Nvic::MemManage;
            const int p = nvic_.priority(e);
            // A negative priority reads as 0.
            value |= uint32_t(p > 0 ? p : 0) << (8 * i);
        }
        return true;
    }
    uint32_t word;
    // The whole word is read even for a byte access, so a byte read of SysTick CTRL also clears
    // COUNTFLAG unless it is a peek.
    if (!readWord(addr & ~3u, word, sideEffect, peek)) return false;
    // A byte read at 0xE000ED0D shifts the AIRCR word 0xFA050300 right by 8 and returns 0x03, the
    // priority grouping.
    value = (word >> (8 * (addr & 3))) & laneMask(0, size);
    return true;
}

bool SystemControl::readWord(uint32_t addr, uint32_t& v, bool& sideEffect, bool peek) {
    if (addr >= SYST_FIRST && addr <= SYST_LAST) {
        v = peek ? systick_.peek(addr - SYST_FIRST) : systick_.read(addr - SYST_FIRST, sideEffect);
        return true;
    }
    switch (addr) {
        case ICTR:
            // Number of 32-line groups, rounded up, minus one: 64 lines would give 1 and 65 would
            // give 2.
            v = (Nvic::kLines + 31) / 32 - 1;
            return true;
        case ACTLR:
            v = actlr_;
            return true;
        case CPUID:
            v = kCpuid;
            return true;
        case ICSR:
            v = icsr();
            return true;
        case VTOR:
            v = vtor_;
            return true;
        case AIRCR:
            v = (kAircrReadKey << 16) | (nvic_.priorityGrouping() << 8);
            return true;
        case SCR:
            v = scr_;
            return true;
        case CCR:
            v = ccr_;
            return true;
        case SHCSR:
            v = shcsr();
            return true;
        // Fault status: the simulator stops on a fault instead of raising one, so these stay 0.
        case CFSR:
        case HFSR:
        case DFSR:
        case MMFAR:
        case BFAR:
        case AFSR:
            v = 0;
            return true;
        case CPACR:
            v = cpacr_;
            return true;
        case STIR:
            v = 0;
            return true;
        case FPCCR:
            v = fpccr_;
            return true;
        case FPCAR:
            v = fpcar_;
            return true;
        case FPDSCR:
            v = fpdscr_;
            return true;
        default:
            return false;
    }
}

bool SystemControl::write(uint32_t addr, unsigned size, uint32_t value) {
    if (nvic_.write(addr, size, value)) return true;
    if (addr >= SHPR1 && addr < SHPR3_END) {
        for (unsigned i = 0; i < size && addr + i < SHPR3_END; ++i)
            nvic_.setPriority(int(addr + i - SHPR1) + Nvic::MemManage, uint8_t(value >> (8 * i)));
        return true;
    }
    // Moves data and lanes to their place in the word: byte 0x02 written at 0xE000ED15 arrives as
    // v 0x0200 with lanes 0xFF00 at 0xE000ED14.
    const unsigned shift = 8 * (addr & 3);
    return writeWord(addr & ~3u, (value & laneMask(0, size)) << shift, laneMask(0, size) << shift);
}

// Expects v to be zero outside `lanes`. ICSR depends on this, as it acts on the 1 bits without
// looking at the lanes.
bool SystemControl::writeWord(uint32_t addr, uint32_t v, uint32_t lanes) {
    // A narrow write to a plain register changes only the lanes it covers.
    auto merge = [&](uint32_t& reg, uint32_t writable) {
        reg = (reg & ~(lanes & writable)) | (v & lanes & writable);
    };
    if (addr >= SYST_FIRST && addr <= SYST_LAST) {
        const uint32_t off = addr - SYST_FIRST;
        // SysTick takes whole words, so the uncovered lanes are filled from its present value;
        // peek() is used because read() would clear COUNTFLAG.
        systick_.write(off, (systick_.peek(off) & ~lanes) | (v & lanes));
        return true;
    }
    switch (addr) {
        case ACTLR:
            merge(actlr_, 0x307);
            return true;
        case ICSR:
            // Only 1 bits act, and zeros leave the pending state alone. If a set bit and its clear
            // bit arrive together, the clear is applied last.
            if (v & ICSR_NMIPENDSET) nvic_.setPending(Nvic::NMI);
            if (v & ICSR_PENDSVSET) nvic_.setPending(Nvic::PendSV);
            if (v & ICSR_PENDSVCLR) nvic_.clearPending(Nvic::PendSV);
            if (v & ICSR_PENDSTSET) nvic_.setPending(Nvic::SysTick);
            if (v & ICSR_PENDSTCLR) nvic_.clearPending(Nvic::SysTick);
            return true;
        case VTOR:
            // The low seven bits are dropped, keeping the vector table 128-byte aligned:
            // 0x20000044 is stored as 0x20000000.
            merge(vtor_, 0x3FFFFF80);
            return true;
        case AIRCR:
            // Only a full word with the key counts; a halfword write is refused whatever it holds.
            // The result is still true, because the address itself is claimed.
            if (lanes != 0xFFFFFFFF || (v >> 16) != kAircrKey) {
                hooks_.report("SCB: AIRCR write of " + formatHex(v, 8) +
                              " without the key 0x05FA ignored");
                return true;
            }
            // 0x05FA0304 selects grouping 3 and then, through bit 2, requests a reset.
            nvic_.setPriorityGrouping((v >> 8) & 7);
            if (v & (1u << 2)) hooks_.requestSystemReset();
            return true;
        case SCR:
            merge(scr_, 0x16);
            return true;
        case CCR:
            merge(ccr_, kCcrWritable);
            return true;
        case SHCSR:
            // Only enable bits 16 to 18 can be written; writes to the active and pending bits are
            // dropped.
            merge(shcsrEnables_, 0x70000);
            return true;
        case CFSR:
        case HFSR:
        case DFSR:
        case MMFAR:
        case BFAR:
        case AFSR:
            return true;  // write-one-to-clear status that is never set
        case CPACR:
            merge(cpacr_, 0x00F00000);
            return true;
        case STIR: {
            // STIR holds an interrupt line, not an exception number, so FirstLine is added before
            // pending it. The range check keeps numbers without a line away from the NVIC.
            const int line = int(v & 0x1FF);
            if (line >= Nvic::kLines)
                hooks_.report("SCB: STIR names line " + std::to_string(line) +
                              ", which does not exist");
            else
                nvic_.setPending(Nvic::FirstLine + line);
            return true;
        }
        case FPCCR:
            merge(fpccr_, 0xC00001FB);
            return true;
        case FPCAR:
            // The low three bits stay 0, which keeps the address 8-byte aligned.
            merge(fpcar_, 0xFFFFFFF8);
            return true;
        case FPDSCR:
            merge(fpdscr_, 0x07C00000);
            return true;
        default:
            return false;
    }
}

}  // namespace zsim

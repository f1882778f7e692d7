// The CPU side of the simulator. Unicorn executes the Thumb-2 code; everything the Cortex-M4
// core does around the instructions is modelled here: the memory map, the System Control Space,
// exception entry (stacking, vector fetch), exception return (caught when the firmware branches
// to an EXC_RETURN value), tail-chaining, simulated time counted per instruction block, skipping
// of polling loops that cannot make progress, fault detection and host calls of single functions.
//
// Rules learnt from Unicorn 2.0.1 that shape the code:
// - The engine must be opened in plain Thumb mode and given the Cortex-M4 model at once.
// - Never stop the emulation inside an MMIO callback: the instruction would be executed again
//   on resume. Callbacks only set flags; the block hook stops at the start of the next block.
// - After writing XPSR, CONTROL, PRIMASK, BASEPRI or a stack pointer from the host, CPSR must be
//   read and written back so that the engine rebuilds its cached mode flags.
// - A branch to an EXC_RETURN value arrives as interrupt 8 (or 3 with stale mode flags) with the
//   PC at the value; the return is done in that hook and execution continues from there.
#include "machine.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "nvic.hpp"
#include "scs.hpp"
#include "systick.hpp"

namespace zsim {

namespace {

constexpr uint32_t kCalibPage = 0x00800000, kCalibOffset = 0x80;
constexpr uint32_t kUserRowPage = 0x00804000, kUserRowSize = 512;
constexpr uint32_t kNvmPageSize = 0x1000;
constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x04000000;
constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;
constexpr uint32_t kCallPage = Machine::kCallReturnAddress, kCallPageSize = 0x1000;
constexpr uint32_t kResetCpuHz = 48'000'000;
// Longest stretch of simulated time between two checks of the wall clock and the predicate.
constexpr SimTime kMaxSlice = ms(5);
constexpr uint32_t kNoAddress = 1;  // blocks start at even addresses
constexpr size_t kMaxProblems = 1000;

// Loop detection: arrivals at a backward-branch target before its state is compared, the
// limit of the back-off for loops that do make progress, and how many blocks a comparison may
// wait for the loop to come round again.
constexpr uint16_t kFirstCheck = 4, kMaxCheck = 1024;
constexpr uint64_t kVerifyWindow = 200'000;

constexpr uint32_t kExcReturnBase = 0xFFFFFFE0;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using HostBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

HostBuffer allocPages(size_t n) {
    void* p = std::aligned_alloc(4096, (n + 4095) & ~size_t(4095));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, n);
    return HostBuffer(static_cast<uint8_t*>(p));
}

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

// Thumb: a halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit
// instruction.
bool wide(uint16_t hw) {
    return (hw >> 11) >= 0x1D;
}

// Owns the engine, so that it is closed also when the construction of the rest fails.
struct UnicornEngine {
    uc_engine* uc = nullptr;
    UnicornEngine() = default;
    UnicornEngine(const UnicornEngine&) = delete;
    UnicornEngine& operator=(const UnicornEngine&) = delete;
    ~UnicornEngine() {
        if (uc) uc_close(uc);
    }
};

}  // namespace

struct Machine::Impl : UnicornEngine {
    enum class Stop : uint8_t { None, Limit, Exception, Idle, Reset, Symbol, Returned, Fault };

    struct BlockInfo {
        uint32_t addr = kNoAddress, size = 0, count = 0;
        bool masks = false;     // contains CPS or MSR: PRIMASK/BASEPRI/FAULTMASK may change
        bool selfLoop = false;  // a lone branch to itself (b .)
    };
    struct LoopEntry {
        uint32_t addr = kNoAddress;
        uint16_t count = 0, threshold = kFirstCheck;
    };
    static constexpr int kSnapshotRegs = 36;
    using Snapshot = std::array<uint64_t, kSnapshotRegs>;

    explicit Impl(Machine& machine);

    // Registers.
    uint32_t reg(int id) {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void setReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
    void rebuildModeFlags() { setReg(UC_ARM_REG_CPSR, reg(UC_ARM_REG_CPSR)); }
    int ipsr() { return int(reg(UC_ARM_REG_XPSR) & 0x1FF); }

    // Host memory behind RAM, flash and the call page.
    uint8_t* host(uint32_t addr, size_t n, bool forWrite);
    uint16_t halfword(uint32_t addr);
    bool readWord(uint32_t addr, uint32_t& v);

    // Time: cycles counted since `base` in the running slice.
    SimTime ticksFor(uint64_t c) const {
        return ticksPerCycle ? c * ticksPerCycle
                             : SimTime((unsigned __int128)c * kTicksPerSecond / hz);
    }
    SimTime cpuNow() const { return base + ticksFor(cycles); }
    void rebase() {
        base = cpuNow();
        m.stats_.instructions += cycles;
        cycles = 0;
    }

    // Exceptions.
    int executionPriority();
    bool exceptionDue();
    bool enter(int exception);
    void tailChain(int exception, uint32_t excReturn);
    void exceptionReturn(uint32_t excReturn);
    bool vector(int exception, uint32_t& handler);

    // Hooks.
    void blockHook(uint32_t addr, uint32_t size);
    const BlockInfo& blockInfo(uint32_t addr, uint32_t size);
    bool loopArrival(uint32_t addr);
    bool noProgressLoop(uint32_t pc, bool selfLoop);
    std::string loopFault(uint32_t pc, int exception);
    void snapshot(Snapshot& s);
    void interrupt(uint32_t intno);
    bool invalidInstruction();
    bool badAccess(uc_mem_type type, uint32_t addr, int size);

    uint64_t peripheralRead(uint32_t addr, unsigned size);
    void peripheralWrite(uint32_t addr, unsigned size, uint32_t value);
    uint64_t ppbRead(uint32_t addr, unsigned size);
    void ppbWrite(uint32_t addr, unsigned size, uint32_t value);
    uint64_t nvmRead(uint32_t addr, unsigned size);
    void nvmWrite(uint32_t addr, unsigned size, uint32_t value);
    Peripheral* peripheralAt(uint32_t addr, unsigned size);

    void requestStop(Stop s);
    void fault(const std::string& kind, const std::string& detail, uint32_t pc);
    uint32_t currentPc() { return running ? block : reg(UC_ARM_REG_PC); }

    void powerOn();
    void coreReset();

    Machine& m;
    HostBuffer flash, ram, callPage;
    uint32_t flashSize, ramBase, ramSize;
    std::array<uint8_t, 8> calib{};
    std::array<uint8_t, kUserRowSize> userRow{};
    Nvic nvic;
    SysTick systick;
    SystemControl scs;
    std::vector<Peripheral*> periphs;  // sorted by base
    Peripheral* lastPeriph = nullptr;

    uint32_t hz = kResetCpuHz;
    SimTime ticksPerCycle = kTicksPerSecond / kResetCpuHz;
    SimTime base = 0, sliceLimit = 0;
    uint64_t cycles = 0;
    bool running = false;

    Stop stop = Stop::None, deferred = Stop::None;
    uint32_t stopAddr = kNoAddress;
    bool skipStop = false;
    bool inCall = false;
    int callIpsr = 0;

    uint32_t block = 0, lastBlock = 0;
    bool maskCheck = false;
    uint64_t progress = 0;  // peripheral writes, side-effecting reads, exceptions, slices
    Machine::WriteObserver writeObserver;  // tests watching peripheral writes
    std::vector<BlockInfo> blocks = std::vector<BlockInfo>(8192);
    std::array<LoopEntry, 512> loops{};
    uint32_t verifyAddr = kNoAddress;
    Snapshot snap{};
    uint64_t snapProgress = 0, snapBlocks = 0;

    bool resetRequested = false;  // AIRCR.SYSRESETREQ written
    std::set<std::string> seen;
    std::optional<Symbol> dummyHandler, resetHandler;
};

namespace {

using Impl = Machine::Impl;

void onBlock(uc_engine*, uint64_t addr, uint32_t size, void* user) {
    static_cast<Impl*>(user)->blockHook(uint32_t(addr), size);
}

void onInterrupt(uc_engine*, uint32_t intno, void* user) {
    static_cast<Impl*>(user)->interrupt(intno);
}

bool onInvalid(uc_engine*, void* user) {
    return static_cast<Impl*>(user)->invalidInstruction();
}

bool onBadAccess(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
    return static_cast<Impl*>(user)->badAccess(type, uint32_t(addr), size);
}

uint64_t onPeriphRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return static_cast<Impl*>(user)->peripheralRead(kPeriphBase + uint32_t(off), size);
}
void onPeriphWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    static_cast<Impl*>(user)->peripheralWrite(kPeriphBase + uint32_t(off), size, uint32_t(v));
}
uint64_t onPpbRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return static_cast<Impl*>(user)->ppbRead(kPpbBase + uint32_t(off), size);
}
void onPpbWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    static_cast<Impl*>(user)->ppbWrite(kPpbBase + uint32_t(off), size, uint32_t(v));
}
uint64_t onCalibRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return static_cast<Impl*>(user)->nvmRead(kCalibPage + uint32_t(off), size);
}
void onCalibWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    static_cast<Impl*>(user)->nvmWrite(kCalibPage + uint32_t(off), size, uint32_t(v));
}
uint64_t onUserRowRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return static_cast<Impl*>(user)->nvmRead(kUserRowPage + uint32_t(off), size);
}
void onUserRowWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    static_cast<Impl*>(user)->nvmWrite(kUserRowPage + uint32_t(off), size, uint32_t(v));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and memory map

Machine::Impl::Impl(Machine& machine)
    : m(machine),
      flashSize(machine.config_.flashSize),
      ramBase(machine.config_.ramBase),
      ramSize(machine.config_.ramSize),
      nvic([&machine](const std::string& s) { machine.report(s); }),
      systick(machine.sched_, [this] { nvic.setPending(Nvic::SysTick); }),
      scs(nvic, systick,
          SystemControl::Hooks{[this] { return ipsr(); },
                               [this] {
                                   resetRequested = true;
                                   deferred = Stop::Reset;
                               },
                               [&machine](const std::string& s) { machine.report(s); }}) {
    if (flashSize == 0 || flashSize % 0x1000 || flashSize > kCalibPage)
        throw std::invalid_argument("flash size must be a multiple of 4 KiB up to 8 MiB");
    if (ramSize == 0 || ramSize % 0x1000 || ramBase % 0x1000)
        throw std::invalid_argument("RAM base and size must be multiples of 4 KiB");

    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
    // The CPU model has to be set before anything else initialises the engine.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "uc_ctl_set_cpu_model");

    flash = allocPages(flashSize);
    ram = allocPages(ramSize);
    callPage = allocPages(kCallPageSize);
    for (uint32_t i = 0; i < kCallPageSize; i += 2) {  // BKPT 0xFF throughout
        callPage.get()[i] = 0xFF;
        callPage.get()[i + 1] = 0xBE;
    }
    check(uc_mem_map_ptr(uc, 0, flashSize, UC_PROT_READ | UC_PROT_EXEC, flash.get()), "map flash");
    check(uc_mem_map_ptr(uc, ramBase, ramSize, UC_PROT_ALL, ram.get()), "map RAM");
    check(uc_mem_map_ptr(uc, kCallPage, kCallPageSize, UC_PROT_READ | UC_PROT_EXEC, callPage.get()),
          "map call page");
    check(uc_mmio_map(uc, kCalibPage, kNvmPageSize, onCalibRead, this, onCalibWrite, this),
          "map calibration area");
    check(uc_mmio_map(uc, kUserRowPage, kNvmPageSize, onUserRowRead, this, onUserRowWrite, this),
          "map user row");
    check(uc_mmio_map(uc, kPeriphBase, kPeriphSize, onPeriphRead, this, onPeriphWrite, this),
          "map peripherals");
    check(uc_mmio_map(uc, kPpbBase, kPpbSize, onPpbRead, this, onPpbWrite, this),
          "map private peripheral bus");

    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), this, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(onInvalid), this, 1, 0),
          "invalid-instruction hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                      reinterpret_cast<void*>(onBadAccess), this, 1, 0),
          "bad-access hook");

    dummyHandler = m.image_.find("Dummy_Handler");
    resetHandler = m.image_.find("Reset_Handler");
}

uint8_t* Machine::Impl::host(uint32_t addr, size_t n, bool forWrite) {
    auto within = [&](uint32_t b, uint32_t size) {
        return addr >= b && addr - b <= size && n <= size - (addr - b);
    };
    if (within(ramBase, ramSize)) return ram.get() + (addr - ramBase);
    if (within(0, flashSize)) return flash.get() + addr;
    if (!forWrite && within(kCallPage, kCallPageSize)) return callPage.get() + (addr - kCallPage);
    return nullptr;
}

uint16_t Machine::Impl::halfword(uint32_t addr) {
    const uint8_t* p = host(addr, 2, false);
    if (!p) return 0;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

bool Machine::Impl::readWord(uint32_t addr, uint32_t& v) {
    const uint8_t* p = host(addr, 4, false);
    if (!p) return false;
    std::memcpy(&v, p, 4);
    return true;
}

void Machine::Impl::powerOn() {
    // RAM holds garbage at power-on: a fixed pseudo-random pattern with no zero byte.
    for (uint32_t i = 0, x = 0x2545F491u; i < ramSize; ++i, x = x * 1664525u + 1013904223u)
        ram.get()[i] = uint8_t(x >> 24) | 0x01;
    std::memset(flash.get(), 0xFF, flashSize);  // erased flash
    userRow.fill(0xFF);
    for (const Segment& seg : m.image_.segments()) {
        const uint32_t n = uint32_t(seg.bytes.size());
        if (uint8_t* p = host(seg.addr, n, true)) {
            std::memcpy(p, seg.bytes.data(), n);
        } else if (seg.addr >= kUserRowPage && seg.addr - kUserRowPage + n <= kUserRowSize) {
            std::memcpy(userRow.data() + (seg.addr - kUserRowPage), seg.bytes.data(), n);
        } else {
            m.report("image: " + std::to_string(n) + " bytes at " + hex(seg.addr) +
                     " lie outside flash, RAM and the user row; not loaded");
        }
    }
    // The user-row words are named sections; they may or may not form a segment of their own.
    for (const Section& sec : m.image_.sections()) {
        if (sec.name.rfind("__config_", 0) != 0) continue;
        const uint32_t n = uint32_t(sec.bytes.size());
        if (sec.addr >= kUserRowPage && sec.addr - kUserRowPage + n <= kUserRowSize)
            std::memcpy(userRow.data() + (sec.addr - kUserRowPage), sec.bytes.data(), n);
    }
    const uint64_t word = m.config_.calibrationWord;
    for (int i = 0; i < 8; ++i) calib[size_t(i)] = uint8_t(word >> (8 * i));

    // Translated code of the old contents goes (a full flush of the engine's cache would cost
    // tens of milliseconds).
    uc_ctl_remove_cache(uc, 0, flashSize);
    uc_ctl_remove_cache(uc, ramBase, uint64_t(ramBase) + ramSize);
    std::fill(blocks.begin(), blocks.end(), BlockInfo{});
    loops.fill(LoopEntry{});
    verifyAddr = kNoAddress;
    coreReset();
}

void Machine::Impl::coreReset() {
    nvic.reset();
    scs.reset();
    systick.reset();
    m.setCpuHz(kResetCpuHz);
    for (Peripheral* p : periphs) p->reset();

    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) setReg(r, 0);
    for (int r = UC_ARM_REG_S0; r <= UC_ARM_REG_S31; ++r) setReg(r, 0);
    setReg(UC_ARM_REG_FPSCR, 0);
    setReg(UC_ARM_REG_XPSR, 0x01000000);
    setReg(UC_ARM_REG_CONTROL, 0);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_BASEPRI, 0);
    setReg(UC_ARM_REG_FAULTMASK, 0);
    setReg(UC_ARM_REG_PSP, 0);
    setReg(UC_ARM_REG_LR, 0xFFFFFFFF);
    uint32_t sp = 0, entry = 0;
    readWord(0, sp);
    readWord(4, entry);
    setReg(UC_ARM_REG_MSP, sp & ~3u);
    setReg(UC_ARM_REG_PC, entry | 1);
    rebuildModeFlags();
    nvic.attention = true;
    lastBlock = 0;
    ++progress;
}

// ---------------------------------------------------------------------------------------------
// Exceptions

int Machine::Impl::executionPriority() {
    int p = nvic.activePriority();
    int ids[3] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};
    uint32_t v[3] = {};
    void* ptrs[3] = {&v[0], &v[1], &v[2]};
    uc_reg_read_batch(uc, ids, ptrs, 3);
    if (v[2] & 1) p = std::min(p, -1);
    if (v[0] & 1) p = std::min(p, 0);
    if (v[1] & Nvic::kPriorityBits) p = std::min(p, nvic.groupOf(int(v[1] & Nvic::kPriorityBits)));
    return p;
}

bool Machine::Impl::exceptionDue() {
    const Nvic::Candidate c = nvic.highestPending();
    return c.exception != 0 && c.group < executionPriority();
}

bool Machine::Impl::vector(int e, uint32_t& handler) {
    const uint32_t at = scs.vtor() + 4 * uint32_t(e);
    if (!readWord(at, handler)) {
        fault("vector fetch",
              "vector " + std::to_string(e) + " at " + hex(at) + " is outside flash and RAM",
              reg(UC_ARM_REG_PC));
        return false;
    }
    if (!(handler & 1)) {
        // A vector without the Thumb bit (a reserved word left 0, say) faults on hardware.
        fault("bad vector",
              "vector " + std::to_string(e) + " (" + Nvic::exceptionName(e) + ") holds " +
                  hex(handler),
              reg(UC_ARM_REG_PC));
        return false;
    }
    return true;
}

bool Machine::Impl::enter(int e) {
    uint32_t handler;
    if (!vector(e, handler)) return false;

    const uint32_t control = reg(UC_ARM_REG_CONTROL), xpsr = reg(UC_ARM_REG_XPSR);
    const bool thread = (xpsr & 0x1FF) == 0;
    const bool onPsp = thread && (control & 2);
    const bool fpca = control & 4;
    const uint32_t sp = reg(onPsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const uint32_t size = fpca ? 0x68 : 0x20;
    const bool align8 = fpca || scs.stackAlign8();
    const uint32_t realign = (align8 && (sp & 4)) ? 1 : 0;
    const uint32_t frame = (sp - size) & (align8 ? ~7u : ~3u);

    uint32_t f[26] = {};
    static const int core[7] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
    for (int i = 0; i < 7; ++i) f[i] = reg(core[i]);
    f[7] = (xpsr & ~(1u << 9)) | (realign << 9);
    if (fpca) {
        for (int i = 0; i < 16; ++i) f[8 + i] = reg(UC_ARM_REG_S0 + i);
        f[24] = reg(UC_ARM_REG_FPSCR);
    }
    uint8_t* p = host(frame, size, true);
    if (!p || frame < ramBase) {
        fault("stacking error",
              "exception " + std::to_string(e) + " frame at " + hex(frame) +
                  " is outside RAM (stack pointer " + hex(sp) + ")",
              f[6]);
        return false;
    }
    std::memcpy(p, f, size);

    // Handler mode first (the stack pointer becomes MSP), then CONTROL, then the stack pointer.
    setReg(UC_ARM_REG_XPSR, 0x01000000u | uint32_t(e));
    setReg(UC_ARM_REG_CONTROL, control & ~6u);
    setReg(onPsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, frame);
    setReg(UC_ARM_REG_LR, 0xFFFFFFE1u | (fpca ? 0 : 0x10) | (thread ? 8 : 0) | (onPsp ? 4 : 0));
    setReg(UC_ARM_REG_PC, handler | 1);
    rebuildModeFlags();
    nvic.activate(e);
    ++m.stats_.exceptionsTaken;
    ++progress;
    lastBlock = 0;
    return true;
}

void Machine::Impl::tailChain(int e, uint32_t excReturn) {
    uint32_t handler;
    if (!vector(e, handler)) return;
    // The frame on the stack stays; the next handler returns through it.
    setReg(UC_ARM_REG_XPSR, 0x01000000u | uint32_t(e));
    setReg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~4u);
    setReg(UC_ARM_REG_LR, excReturn);
    setReg(UC_ARM_REG_PC, handler | 1);
    rebuildModeFlags();
    nvic.activate(e);
    ++m.stats_.exceptionsTaken;
}

void Machine::Impl::exceptionReturn(uint32_t excReturn) {
    const int current = ipsr();
    const uint32_t low = excReturn & 0xF;
    if (current == 0) {
        fault("invalid exception return", "branch to " + hex(excReturn) + " in thread mode", block);
        return;
    }
    if ((excReturn & ~0x1Fu) != kExcReturnBase || (low != 1 && low != 9 && low != 0xD)) {
        fault("invalid exception return", "EXC_RETURN value " + hex(excReturn), block);
        return;
    }
    nvic.deactivate(current);
    const bool toThread = excReturn & 8, usePsp = excReturn & 4, fp = !(excReturn & 0x10);
    if (toThread != (nvic.activeCount() == 0)) {
        fault("invalid exception return",
              hex(excReturn) + (toThread ? " returns to thread mode with exceptions active"
                                         : " returns to handler mode with none active"),
              block);
        return;
    }
    ++progress;
    nvic.attention = true;

    // Tail-chaining: a pending exception that can pre-empt what we would return to is taken
    // at once, through the same frame.
    const Nvic::Candidate next = nvic.highestPending();
    if (next.exception != 0 && next.group < executionPriority()) {
        tailChain(next.exception, excReturn);
        return;
    }

    const uint32_t sp = reg(usePsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const uint32_t size = fp ? 0x68 : 0x20;
    uint32_t f[26];
    const uint8_t* p = host(sp, size, false);
    if (!p || sp < ramBase) {
        fault("unstacking error", "frame at " + hex(sp) + " is outside RAM", block);
        return;
    }
    std::memcpy(f, p, size);
    static const int core[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (int i = 0; i < 6; ++i) setReg(core[i], f[i]);
    if (fp) {
        for (int i = 0; i < 16; ++i) setReg(UC_ARM_REG_S0 + i, f[8 + i]);
        setReg(UC_ARM_REG_FPSCR, f[24]);
    }
    const uint32_t newSp = sp + size + (((f[7] >> 9) & 1) ? 4 : 0);
    uint32_t xpsr = f[7] & ~(1u << 9);
    if (toThread) xpsr &= ~0x1FFu;
    setReg(UC_ARM_REG_XPSR, xpsr | 0x01000000u);
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    setReg(UC_ARM_REG_CONTROL, (control & ~6u) | (toThread && usePsp ? 2 : 0) | (fp ? 4 : 0));
    setReg(usePsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, newSp);
    setReg(UC_ARM_REG_PC, f[6] | 1);
    rebuildModeFlags();
}

// ---------------------------------------------------------------------------------------------
// Hooks

const Machine::Impl::BlockInfo& Machine::Impl::blockInfo(uint32_t addr, uint32_t size) {
    BlockInfo& b = blocks[(addr >> 1) & (blocks.size() - 1)];
    if (b.addr == addr && b.size == size) return b;
    b = BlockInfo{addr, size, 0, false, false};
    uint16_t first = 0, second = 0;
    for (uint32_t a = addr; a < addr + size; ++b.count) {
        const uint16_t hw = halfword(a);
        if (a == addr) {
            first = hw;
            second = halfword(a + 2);
        }
        if ((hw & 0xFFE8) == 0xB660) b.masks = true;              // CPSIE / CPSID
        if (wide(hw) && (hw & 0xFFE0) == 0xF380) b.masks = true;  // MSR
        a += wide(hw) ? 4 : 2;
    }
    b.selfLoop =
        (size == 2 && first == 0xE7FE) || (size == 4 && first == 0xF7FF && second == 0xBFFE);
    return b;
}

void Machine::Impl::blockHook(uint32_t addr, uint32_t size) {
    if (deferred != Stop::None) {
        const Stop d = deferred;
        deferred = Stop::None;
        requestStop(d);
        return;
    }
    if (nvic.attention || maskCheck) {
        nvic.attention = false;
        maskCheck = false;
        if (exceptionDue()) {
            requestStop(Stop::Exception);
            return;
        }
    }
    if (addr == stopAddr && !skipStop) {
        requestStop(Stop::Symbol);
        return;
    }
    skipStop = false;
    if (addr == kCallPage && inCall) {
        if (ipsr() == callIpsr)
            requestStop(Stop::Returned);
        else
            fault("call return in an exception handler",
                  "the call return address was reached in " + Nvic::exceptionName(ipsr()), addr);
        return;
    }
    const BlockInfo& b = blockInfo(addr, size);
    if (cycles != 0) {
        const SimTime limit = std::min(sliceLimit, m.sched_.nextTime());
        if (base + ticksFor(cycles + b.count) > limit) {
            requestStop(Stop::Limit);
            return;
        }
    }
    if (b.selfLoop) {
        if (noProgressLoop(addr, true)) return;
    } else if (addr <= lastBlock && loopArrival(addr)) {
        return;
    }
    lastBlock = addr;
    block = addr;
    maskCheck = b.masks;
    m.sched_.setNow(base + ticksFor(cycles));
    cycles += b.count;
    ++m.stats_.blocks;
}

bool Machine::Impl::loopArrival(uint32_t addr) {
    LoopEntry& e = loops[(addr >> 1) & (loops.size() - 1)];
    if (verifyAddr != kNoAddress) {
        if (addr != verifyAddr) {
            if (m.stats_.blocks - snapBlocks > kVerifyWindow) verifyAddr = kNoAddress;
            return false;
        }
        verifyAddr = kNoAddress;
        Snapshot now;
        snapshot(now);
        if (now == snap && progress == snapProgress) {
            if (noProgressLoop(addr, false)) {
                e.threshold = kFirstCheck;
                e.count = 0;
                return true;
            }
            e.threshold = kMaxCheck;  // idle, but not to be skipped: stop looking
        } else if (e.addr == addr) {
            e.threshold = uint16_t(std::min<int>(e.threshold * 2, kMaxCheck));
        }
        e.count = 0;
        return false;
    }
    if (e.addr != addr) e = LoopEntry{addr, 0, kFirstCheck};
    if (++e.count < e.threshold) return false;
    e.count = 0;
    verifyAddr = addr;
    snapshot(snap);
    snapProgress = progress;
    snapBlocks = m.stats_.blocks;
    return false;
}

void Machine::Impl::snapshot(Snapshot& s) {
    // Core registers, flags and masks, and the FP registers (D0-D15 are S0-S31).
    static const std::array<int, kSnapshotRegs> ids = [] {
        std::array<int, kSnapshotRegs> a{};
        size_t n = 0;
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) a[n++] = r;
        for (int r : {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
                      UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_FPSCR})
            a[n++] = r;
        for (int r = UC_ARM_REG_D0; r <= UC_ARM_REG_D15; ++r) a[n++] = r;
        return a;
    }();
    s.fill(0);
    void* ptrs[kSnapshotRegs];
    for (int i = 0; i < kSnapshotRegs; ++i) ptrs[i] = &s[size_t(i)];
    uc_reg_read_batch(uc, const_cast<int*>(ids.data()), ptrs, kSnapshotRegs);
}

std::string Machine::Impl::loopFault(uint32_t pc, int e) {
    auto inside = [&](const std::optional<Symbol>& s) {
        if (!s) return false;
        const uint32_t a = s->value & ~1u;
        if (s->size) return pc >= a && pc - a < s->size;
        return m.image_.describe(pc).rfind(s->name + "+", 0) == 0;
    };
    switch (e) {
        case Nvic::NMI:
        case Nvic::HardFault:
        case Nvic::MemManage:
        case Nvic::BusFault:
        case Nvic::UsageFault:
        case Nvic::DebugMonitor:
            return Nvic::exceptionName(e) + " loop";
        default:
            break;
    }
    if (dummyHandler) {
        uint32_t handler = 0;
        const bool viaDefault = e != 0 && readWord(scs.vtor() + 4 * uint32_t(e), handler) &&
                                (handler & ~1u) == (dummyHandler->value & ~1u);
        if (viaDefault || inside(dummyHandler)) return "Dummy_Handler loop";
    }
    if (e == 0 && inside(resetHandler)) return "main returned";
    return {};
}

bool Machine::Impl::noProgressLoop(uint32_t pc, bool selfLoop) {
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    // A branch to itself as the last instruction of an IT block is conditional.
    if (selfLoop && (xpsr & 0x0600FC00u)) return false;
    const int e = int(xpsr & 0x1FF);
    if (selfLoop) {
        const std::string kind = loopFault(pc, e);
        if (!kind.empty()) {
            fault(kind, "endless loop in " + Nvic::exceptionName(e), pc);
            return true;
        }
    }
    if (!m.config_.idleSkip) return false;
    requestStop(Stop::Idle);
    return true;
}

void Machine::Impl::interrupt(uint32_t intno) {
    const uint32_t pc = reg(UC_ARM_REG_PC);
    switch (intno) {
        case 8:  // exception exit
        case 3:  // prefetch abort: the same branch translated with stale mode flags
            if ((pc & ~0x1Fu) == kExcReturnBase) {
                exceptionReturn(pc | 1);
                return;
            }
            fault("prefetch abort", "instruction fetch from " + hex(pc), pc);
            return;
        case 7: {  // BKPT, PC on the instruction
            if (pc == kCallPage && inCall && ipsr() == callIpsr) {
                requestStop(Stop::Returned);
                return;
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "BKPT 0x%02X", halfword(pc) & 0xFF);
            fault("BKPT", buf, pc);
            return;
        }
        case 2:  // SVC, PC past the instruction
            nvic.setPending(Nvic::SVCall);
            if (nvic.groupPriority(Nvic::SVCall) < executionPriority())
                requestStop(Stop::Exception);
            else
                fault("SVC escalated to HardFault", "SVC executed where SVCall cannot be taken",
                      pc - 2);
            return;
        case 1:
            fault("undefined instruction", "undefined instruction", pc);
            return;
        default:
            fault("CPU exception", "Unicorn CPU exception " + std::to_string(intno), pc);
            return;
    }
}

bool Machine::Impl::invalidInstruction() {
    const uint32_t pc = reg(UC_ARM_REG_PC);
    // WFE and YIELD arrive here with the PC past them; both are hints that may do nothing.
    const uint16_t prev = halfword(pc - 2);
    if (prev == 0xBF20 || prev == 0xBF10) return true;
    const uint16_t hw = halfword(pc);
    char buf[48];
    if (wide(hw))
        std::snprintf(buf, sizeof buf, "instruction 0x%04X 0x%04X", hw, halfword(pc + 2));
    else
        std::snprintf(buf, sizeof buf, "instruction 0x%04X", hw);
    fault("invalid instruction", buf, pc);
    return false;
}

bool Machine::Impl::badAccess(uc_mem_type type, uint32_t addr, int size) {
    const char* kind = "bad access";
    switch (type) {
        case UC_MEM_READ_UNMAPPED:
            kind = "unmapped read";
            break;
        case UC_MEM_WRITE_UNMAPPED:
            kind = "unmapped write";
            break;
        case UC_MEM_FETCH_UNMAPPED:
            kind = "unmapped fetch";
            break;
        case UC_MEM_WRITE_PROT:
            kind = "write to read-only memory";
            break;
        case UC_MEM_FETCH_PROT:
            kind = "fetch from non-executable memory";
            break;
        case UC_MEM_READ_PROT:
            kind = "read of protected memory";
            break;
        default:
            break;
    }
    fault(kind, std::to_string(size) + "-byte access at " + hex(addr), reg(UC_ARM_REG_PC));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Memory-mapped registers

Peripheral* Machine::Impl::peripheralAt(uint32_t addr, unsigned size) {
    auto fits = [&](const Peripheral* p) {
        return addr >= p->base() && addr - p->base() + size <= p->size();
    };
    if (lastPeriph && fits(lastPeriph)) return lastPeriph;
    auto it = std::upper_bound(periphs.begin(), periphs.end(), addr,
                               [](uint32_t a, const Peripheral* p) { return a < p->base(); });
    if (it == periphs.begin() || !fits(*(it - 1))) return nullptr;
    lastPeriph = *(it - 1);
    return lastPeriph;
}

uint64_t Machine::Impl::peripheralRead(uint32_t addr, unsigned size) {
    Peripheral* p = peripheralAt(addr, size);
    if (!p) {
        m.report("unclaimed read of " + std::to_string(size) + " bytes at " + hex(addr));
        return 0;
    }
    try {
        const uint32_t v = p->busRead(addr - p->base(), size);
        if (p->lastAccessHadSideEffect()) ++progress;
        return v;
    } catch (const std::exception& ex) {
        fault("model error", p->name() + ": " + ex.what(), block);
        return 0;
    }
}

void Machine::Impl::peripheralWrite(uint32_t addr, unsigned size, uint32_t value) {
    ++progress;
    Peripheral* p = peripheralAt(addr, size);
    if (!p) {
        m.report("unclaimed write of " + hex(value) + " (" + std::to_string(size) + " bytes) at " +
                 hex(addr));
        return;
    }
    try {
        p->busWrite(addr - p->base(), size, value);
        if (writeObserver) writeObserver(p->name(), addr - p->base(), size, value);
    } catch (const std::exception& ex) {
        fault("model error", p->name() + ": " + ex.what(), block);
    }
}

uint64_t Machine::Impl::ppbRead(uint32_t addr, unsigned size) {
    uint32_t v = 0;
    bool sideEffect = false;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        scs.read(addr, size, v, sideEffect)) {
        if (sideEffect) ++progress;
        return v;
    }
    m.report("unclaimed read of " + std::to_string(size) + " bytes at " + hex(addr) +
             " (private peripheral bus)");
    return 0;
}

void Machine::Impl::ppbWrite(uint32_t addr, unsigned size, uint32_t value) {
    ++progress;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        scs.write(addr, size, value))
        return;
    m.report("unclaimed write of " + hex(value) + " (" + std::to_string(size) + " bytes) at " +
             hex(addr) + " (private peripheral bus)");
}

uint64_t Machine::Impl::nvmRead(uint32_t addr, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        const uint32_t a = addr + i;
        uint8_t byte;
        if (a >= kCalibPage + kCalibOffset && a < kCalibPage + kCalibOffset + 8) {
            byte = calib[a - kCalibPage - kCalibOffset];
        } else if (a >= kUserRowPage && a < kUserRowPage + kUserRowSize) {
            byte = userRow[a - kUserRowPage];
        } else {
            m.report("unclaimed read of " + std::to_string(size) + " bytes at " + hex(addr) +
                     " (NVM calibration and user-row area)");
            return 0;
        }
        v |= uint64_t(byte) << (8 * i);
    }
    return v;
}

void Machine::Impl::nvmWrite(uint32_t addr, unsigned size, uint32_t value) {
    fault("write to read-only memory",
          "write of " + hex(value) + " (" + std::to_string(size) + " bytes) at " + hex(addr) +
              " (NVM calibration and user-row area)",
          block);
}

// ---------------------------------------------------------------------------------------------
// Stops and faults

void Machine::Impl::requestStop(Stop s) {
    if (stop == Stop::None || s > stop) stop = s;
    if (running) uc_emu_stop(uc);
}

void Machine::Impl::fault(const std::string& kind, const std::string& detail, uint32_t pc) {
    if (!m.fault_) {
        FaultReport f;
        f.kind = kind;
        f.detail = detail;
        for (int i = 0; i <= 12; ++i) f.r[i] = reg(UC_ARM_REG_R0 + i);
        f.r[13] = reg(UC_ARM_REG_SP);
        f.r[14] = reg(UC_ARM_REG_LR);
        f.r[15] = reg(UC_ARM_REG_PC);
        f.xpsr = reg(UC_ARM_REG_XPSR);
        f.exception = int(f.xpsr & 0x1FF);
        f.pc = pc;
        f.symbol = m.image_.describe(pc);
        m.fault_ = std::move(f);
    }
    requestStop(Stop::Fault);
}

// ---------------------------------------------------------------------------------------------
// Machine

std::string FaultReport::text() const {
    char buf[160];
    std::string s = kind;
    if (!detail.empty()) s += ": " + detail;
    std::snprintf(buf, sizeof buf, "\n  at pc 0x%08X (%s), %s (IPSR %d), xPSR 0x%08X\n", pc,
                  symbol.c_str(), Nvic::exceptionName(exception).c_str(), exception, xpsr);
    s += buf;
    static const char* const names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                          "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "  %-3s 0x%08X%s", names[i], r[i], (i % 4 == 3) ? "\n" : "");
        s += buf;
    }
    return s;
}

Machine::Machine(const ElfImage& image, MachineConfig config)
    : image_(image),
      config_(config),
      ctx_{sched_, *this, *this, *this, *this},
      impl_(std::make_unique<Impl>(*this)) {
    reset();
}

Machine::~Machine() = default;

void Machine::attach(Peripheral& p) {
    if (p.base() < kPeriphBase || p.size() == 0 ||
        p.base() - kPeriphBase + uint64_t(p.size()) > kPeriphSize)
        throw std::invalid_argument(p.name() + ": block outside the peripheral space");
    for (const Peripheral* q : impl_->periphs)
        if (p.base() < q->base() + q->size() && q->base() < p.base() + p.size())
            throw std::invalid_argument(p.name() + " overlaps " + q->name());
    auto& v = impl_->periphs;
    v.insert(std::upper_bound(
                 v.begin(), v.end(), &p,
                 [](const Peripheral* a, const Peripheral* b) { return a->base() < b->base(); }),
             &p);
}

void Machine::reset() {
    fault_.reset();
    lastStop_ = StopReason::TimeLimit;
    impl_->powerOn();
}

StopReason Machine::run(SimTime end, const std::function<bool()>* pred) {
    Impl& s = *impl_;
    if (fault_) return lastStop_ = StopReason::Fault;
    using Clock = std::chrono::steady_clock;
    const auto wallStart = Clock::now();
    const auto wallLimit = std::chrono::duration<double>(config_.wallClockLimitSeconds);

    for (;;) {
        sched_.runUntil(now());
        if (s.resetRequested) {
            // A system reset: the core and the peripherals restart, RAM keeps its contents.
            s.resetRequested = false;
            s.deferred = Impl::Stop::None;
            s.coreReset();
        }
        while (!fault_ && s.exceptionDue()) {
            if (!s.enter(s.nvic.highestPending().exception)) break;
        }
        if (fault_) return lastStop_ = StopReason::Fault;
        if (pred && (*pred)()) return lastStop_ = StopReason::Condition;
        if (now() >= end) return lastStop_ = StopReason::TimeLimit;
        if (Clock::now() - wallStart > wallLimit) return lastStop_ = StopReason::WallClock;

        const uint32_t pc = readReg(UC_ARM_REG_PC);
        s.base = now();
        s.cycles = 0;
        s.sliceLimit = std::min(end, now() + kMaxSlice);
        s.stop = Impl::Stop::None;
        s.running = true;
        ++s.progress;
        ++stats_.slices;
        const uc_err err = uc_emu_start(s.uc, pc | 1, 0xFFFFFFFF, 0, 0);
        s.running = false;
        s.rebase();
        sched_.setNow(std::max(sched_.now(), s.base));

        if (err != UC_ERR_OK && !fault_)
            s.fault("emulation error", uc_strerror(err), readReg(UC_ARM_REG_PC));
        switch (s.stop) {
            case Impl::Stop::Fault:
                return lastStop_ = StopReason::Fault;
            case Impl::Stop::Symbol:
                return lastStop_ = StopReason::Symbol;
            case Impl::Stop::Returned:
                return lastStop_ = StopReason::Returned;
            case Impl::Stop::Limit: {
                // The next block would have run past the limit: time moves on to it.
                const SimTime t = std::min(s.sliceLimit, sched_.nextTime());
                if (t > now()) sched_.setNow(t);
                break;
            }
            case Impl::Stop::Idle: {
                const SimTime t = std::min(end, sched_.nextTime());
                if (t > now()) {
                    ++stats_.idleSkips;
                    stats_.idleSkippedTime += t - now();
                    sched_.setNow(t);
                }
                break;
            }
            case Impl::Stop::None: {
                // WFI ends the emulation without a hook: sleep until something is pending.
                const uint32_t at = readReg(UC_ARM_REG_PC);
                const bool wfi = s.halfword(at - 2) == 0xBF30 ||
                                 (s.halfword(at - 4) == 0xF3AF && s.halfword(at - 2) == 0x8003);
                if (wfi && s.nvic.highestPending().exception == 0) {
                    const SimTime t = std::min(end, sched_.nextTime());
                    if (t > now()) {
                        ++stats_.idleSkips;
                        stats_.idleSkippedTime += t - now();
                        sched_.setNow(t);
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}

StopReason Machine::runUntil(SimTime t) {
    impl_->stopAddr = kNoAddress;
    return run(t, nullptr);
}

StopReason Machine::runUntilSymbol(const std::string& symbol, SimTime limit) {
    const uint32_t target = image_.address(symbol);
    impl_->stopAddr = target;
    impl_->skipStop = readReg(UC_ARM_REG_PC) == target;
    const StopReason r = run(now() + limit, nullptr);
    impl_->stopAddr = kNoAddress;
    impl_->skipStop = false;
    return r;
}

StopReason Machine::runUntilCondition(const std::function<bool()>& pred, SimTime limit) {
    impl_->stopAddr = kNoAddress;
    return run(now() + limit, &pred);
}

std::optional<uint32_t> Machine::call(const std::string& symbol, const std::vector<uint32_t>& args,
                                      SimTime limit) {
    Impl& s = *impl_;
    const uint32_t fn = image_.address(symbol);
    if (fault_) {
        lastStop_ = StopReason::Fault;
        return std::nullopt;
    }
    if (s.inCall) throw std::logic_error("Machine::call: calls do not nest");

    // The context of the interrupted code, as an exception frame would keep it, plus the
    // callee-saved registers. PRIMASK, BASEPRI and FAULTMASK are left as the function leaves
    // them: changing them may be what it is for.
    static const int saved[] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,      UC_ARM_REG_R3,    UC_ARM_REG_R4,
        UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,    UC_ARM_REG_R9,
        UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12,     UC_ARM_REG_LR,    UC_ARM_REG_XPSR,
        UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_CONTROL, UC_ARM_REG_FPSCR, UC_ARM_REG_PC};
    constexpr size_t kSaved = sizeof saved / sizeof saved[0];
    uint32_t values[kSaved];
    for (size_t i = 0; i < kSaved; ++i) values[i] = readReg(saved[i]);
    uint32_t fpRegs[32];
    for (int i = 0; i < 32; ++i) fpRegs[i] = readReg(UC_ARM_REG_S0 + i);
    const uint32_t xpsr = readReg(UC_ARM_REG_XPSR);
    const bool onPsp = (xpsr & 0x1FF) == 0 && (readReg(UC_ARM_REG_CONTROL) & 2);

    // Arguments beyond the fourth go on the stack, below what the interrupted code uses.
    uint32_t sp = (readReg(onPsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP) - 64) & ~7u;
    if (args.size() > 4) {
        sp = (sp - 4 * uint32_t(args.size() - 4)) & ~7u;
        if (!writeMemory(sp, args.data() + 4, 4 * (args.size() - 4)))
            throw std::runtime_error("Machine::call: stack pointer outside RAM");
    }
    for (size_t i = 0; i < args.size() && i < 4; ++i) writeReg(UC_ARM_REG_R0 + int(i), args[i]);
    writeReg(onPsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
    writeReg(UC_ARM_REG_XPSR, (xpsr & 0x1FF) | 0x01000000u);  // no IT state, flags clear
    writeReg(UC_ARM_REG_LR, kCallReturnAddress | 1);
    writeReg(UC_ARM_REG_PC, fn | 1);

    s.inCall = true;
    s.callIpsr = int(xpsr & 0x1FF);
    s.stopAddr = kNoAddress;
    const StopReason r = run(now() + limit, nullptr);
    s.inCall = false;

    std::optional<uint32_t> result;
    if (r == StopReason::Returned) result = readReg(UC_ARM_REG_R0);
    if (r != StopReason::Fault) {
        for (int i = 0; i < 32; ++i) writeReg(UC_ARM_REG_S0 + i, fpRegs[i]);
        for (size_t i = 0; i < kSaved; ++i) writeReg(saved[i], values[i]);  // PC last
        s.lastBlock = 0;
    }
    return result;
}

uint32_t Machine::readReg(int id) {
    return impl_->reg(id);
}

void Machine::writeReg(int id, uint32_t v) {
    // The core only runs Thumb code: a PC written without bit 0 must not leave Thumb state.
    if (id == UC_ARM_REG_PC) v |= 1;
    impl_->setReg(id, v);
    switch (id) {
        case UC_ARM_REG_XPSR:
        case UC_ARM_REG_IPSR:
        case UC_ARM_REG_CONTROL:
        case UC_ARM_REG_PRIMASK:
        case UC_ARM_REG_BASEPRI:
        case UC_ARM_REG_FAULTMASK:
        case UC_ARM_REG_MSP:
        case UC_ARM_REG_PSP:
        case UC_ARM_REG_SP:
            impl_->rebuildModeFlags();
            impl_->nvic.attention = true;
            break;
        default:
            break;
    }
}

uint32_t Machine::read32(uint32_t addr) {
    Impl& s = *impl_;
    uint32_t v = 0;
    if (s.readWord(addr, v)) return v;
    if (addr >= kCalibPage && addr < kUserRowPage + kNvmPageSize)
        return uint32_t(s.nvmRead(addr, 4));
    bool sideEffect = false;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        s.scs.read(addr, 4, v, sideEffect, true))
        return v;
    if (Peripheral* p = s.peripheralAt(addr, 4)) return p->peek(addr - p->base(), 4);
    throw std::out_of_range("Machine::read32: nothing readable at " + hex(addr));
}

void Machine::write32(uint32_t addr, uint32_t v) {
    Impl& s = *impl_;
    if (writeMemory(addr, &v, 4)) return;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        s.scs.write(addr, 4, v)) {
        ++s.progress;
        return;
    }
    if (Peripheral* p = s.peripheralAt(addr, 4)) {
        ++s.progress;
        p->busWrite(addr - p->base(), 4, v);
        return;
    }
    throw std::out_of_range("Machine::write32: nothing writable at " + hex(addr));
}

int Machine::currentException() {
    return impl_->ipsr();
}

bool Machine::irqEnabled(int line) const {
    return impl_->nvic.enabled(line);
}
bool Machine::irqPending(int line) const {
    return impl_->nvic.pending(Nvic::FirstLine + line);
}
bool Machine::irqActive(int line) const {
    return impl_->nvic.active(Nvic::FirstLine + line);
}
uint8_t Machine::irqPriority(int line) const {
    return uint8_t(impl_->nvic.priority(Nvic::FirstLine + line));
}

void Machine::setLevel(int line, bool high) {
    impl_->nvic.setLevel(line, high);
}
void Machine::pulse(int line) {
    impl_->nvic.setPending(Nvic::FirstLine + line);
}

bool Machine::readMemory(uint32_t addr, void* dst, size_t n) {
    const uint8_t* p = impl_->host(addr, n, true);
    if (!p) return false;
    std::memcpy(dst, p, n);
    return true;
}

bool Machine::writeMemory(uint32_t addr, const void* src, size_t n) {
    uint8_t* p = impl_->host(addr, n, true);
    if (!p) return false;
    std::memcpy(p, src, n);
    ++impl_->progress;
    if (addr < config_.flashSize) uc_ctl_remove_cache(impl_->uc, addr, uint64_t(addr) + n);
    return true;
}

void Machine::report(const std::string& what) {
    const uint32_t pc = impl_->currentPc();
    char buf[24];
    std::snprintf(buf, sizeof buf, " [pc 0x%08X ", pc);
    std::string msg = what + buf + image_.describe(pc) + "]";
    if (problems_.size() < kMaxProblems && impl_->seen.insert(msg).second)
        problems_.push_back(std::move(msg));
}

void Machine::onPeripheralWrite(WriteObserver observer) {
    impl_->writeObserver = std::move(observer);
}

void Machine::setCpuHz(uint32_t hz) {
    Impl& s = *impl_;
    if (hz == 0) {
        report("CPU clock set to 0 Hz; ignored");
        return;
    }
    if (hz == s.hz) return;
    if (s.running) s.rebase();
    const SimTime at = s.running ? s.base : now();
    s.systick.setClock(at, hz);
    s.hz = hz;
    s.ticksPerCycle = (kTicksPerSecond % hz == 0) ? kTicksPerSecond / hz : 0;
}

uint32_t Machine::cpuHz() const {
    return impl_->hz;
}

}  // namespace zsim

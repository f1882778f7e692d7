// Inside the CPU core: the state shared by the parts of the machine (memory map, exceptions,
// idle detection, run loop), each in a file of its own.
//
// Rules learnt from Unicorn 2.0.1 that shape the code:
// - The engine must be opened in plain Thumb mode and given the Cortex-M4 model at once.
// - Never stop the emulation inside an MMIO callback: the instruction would be executed again
//   on resume. Callbacks only set flags; the block hook stops at the start of the next block.
// - After writing XPSR, CONTROL, PRIMASK, BASEPRI or a stack pointer from the host, CPSR must be
//   read and written back so that the engine rebuilds its cached mode flags.
// - A branch to an EXC_RETURN value arrives as interrupt 8 (or 3 with stale mode flags) with the
//   PC at the value; the return is done in that hook and execution continues from there.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "format.hpp"
#include "machine.hpp"
#include "memory_map.hpp"
#include "nvic.hpp"
#include "scs.hpp"
#include "systick.hpp"

namespace zsim {

namespace core {

constexpr uint32_t kResetCpuHz = 48'000'000;
constexpr uint32_t kNoAddress = 1;  // blocks start at even addresses
constexpr size_t kMaxProblems = 1000;
// Blocks between two looks at the wall clock.
constexpr uint32_t kWallCheckBlocks = 1u << 16;

// Loop detection: arrivals at a loop head before its state is compared, and the limit of the
// back-off for loops that do make progress. A head found idle before is compared again at its
// next arrival.
constexpr uint16_t kFirstCheck = 4, kMaxCheck = 1024;

constexpr uint32_t kExcReturnBase = 0xFFFFFFE0;
static_assert(MemoryMap::kCallPage == Machine::kCallReturnAddress);

inline std::string hex(uint32_t v) {
    return formatHex(v, 8);
}
void check(uc_err e, const char* what);

// Thumb: a halfword whose top five bits are 0b11101, 0b11110 or 0b11111 starts a 32-bit
// instruction.
inline bool wide(uint16_t hw) {
    return (hw >> 11) >= 0x1D;
}

// Owns the engine, so that it is closed also when the construction of the rest fails.
struct UnicornEngine {
    uc_engine* uc = nullptr;
    UnicornEngine();
    UnicornEngine(const UnicornEngine&) = delete;
    UnicornEngine& operator=(const UnicornEngine&) = delete;
    ~UnicornEngine() {
        if (uc) uc_close(uc);
    }
};

}  // namespace core

using namespace core;

struct Machine::Impl : core::UnicornEngine {
    enum class Stop : uint8_t {
        None,
        Limit,
        Exception,
        Reset,
        Condition,
        WallClock,
        Symbol,
        Returned,
        Fault
    };

    // What the core needs to know of a translated block, decoded once.
    struct BlockInfo {
        uint32_t addr = kNoAddress, size = 0, count = 0;
        bool masks = false;     // contains CPS or MSR: PRIMASK/BASEPRI/FAULTMASK may change
        bool selfLoop = false;  // a lone branch to itself (b .)
        bool fp = false;        // contains a floating-point instruction
        bool stores = false;    // contains a store to memory (STR, STM, PUSH, ...)
        bool returns = false;   // ends in a function return (bx lr, pop {..pc}, ldr pc, [sp])
        bool idleHead = false;  // the head of a loop found idle before: watched from its entry
    };
    // A loop head: a block reached again by a backward branch. Its state is compared between
    // two arrivals; equal state with nothing happening in between is a round that cannot make
    // progress.
    static constexpr int kSnapshotRegs = 19;
    using Snapshot = std::array<uint32_t, kSnapshotRegs>;
    struct LoopHead {
        uint32_t addr = kNoAddress;
        uint16_t arrivals = 0, threshold = kFirstCheck;
        bool armed = false;   // a snapshot was taken at the last arrival
        bool masks = false;   // the loop changes PRIMASK, BASEPRI or FAULTMASK: compare them
        bool memory = false;  // the loop stores to memory: compare the RAM too
        uint64_t maskWrites = 0, storeBlocks = 0;
        uint64_t ramCopy = 0;  // the number of the RAM copy taken at the last arrival
        uint64_t progress = 0, interruptions = 0, cycles = 0;
        SimTime base = 0;
        Snapshot regs{};
    };

    explicit Impl(Machine& machine);

    // Registers.
    uint32_t reg(int id) {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void setReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
    // Several 32-bit registers in one call, in the order given.
    void readRegs(const int* ids, uint32_t* values, int n) {
        void* ptrs[32];
        for (int i = 0; i < n; ++i) ptrs[i] = &values[i];
        uc_reg_read_batch(uc, const_cast<int*>(ids), ptrs, n);
    }
    void writeRegs(const int* ids, const uint32_t* values, int n) {
        void* ptrs[32];
        for (int i = 0; i < n; ++i) ptrs[i] = const_cast<uint32_t*>(&values[i]);
        uc_reg_write_batch(uc, const_cast<int*>(ids), ptrs, n);
    }
    void rebuildModeFlags() { setReg(UC_ARM_REG_CPSR, reg(UC_ARM_REG_CPSR)); }
    int ipsr() { return int(reg(UC_ARM_REG_XPSR) & 0x1FF); }

    // Memory.
    uint8_t* host(uint32_t addr, size_t n, bool forWrite) { return mem.host(addr, n, forWrite); }
    uint16_t halfword(uint32_t addr) { return mem.halfword(addr); }
    bool readWord(uint32_t addr, uint32_t& v) { return mem.readWord(addr, v); }
    void mapRegisters();

    // Time. While the CPU runs, it is `base` plus the cycles counted since (skipped rounds of
    // idle loops included). The scheduler's clock is brought up to the start of the running
    // block only when a model can see it: in register accesses and before events.
    SimTime ticksFor(uint64_t c) const {
        return ticksPerCycle ? c * ticksPerCycle
                             : SimTime((unsigned __int128)c * kTicksPerSecond / hz);
    }
    SimTime cpuNow() const { return base + ticksFor(cycles); }
    void syncTime() {
        if (running) m.sched_.setNow(pinned ? pinnedTime : base + ticksFor(blockCycles));
    }
    // Folds the counted cycles into `base` (and the instruction count).
    void rebase() {
        base = cpuNow();
        m.stats_.instructions += cycles - skippedCycles;
        cycles = blockCycles = skippedCycles = 0;
        updateLimit();
    }
    // The most cycles that may be counted before the next event or the end of the run.
    void updateLimit();
    // After a register access: an event scheduled or cancelled moves the limit.
    void afterAccess() {
        if (running && m.sched_.nextTime() != limitNext) updateLimit();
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
    bool slowBlock(uint32_t addr);
    bool stopDue();
    bool atLimit(const BlockInfo& b);
    BlockInfo& blockInfo(uint32_t addr, uint32_t size) {
        BlockInfo& b = blocks[(addr >> 1) & (blocks.size() - 1)];
        if (b.addr != addr || b.size != size) {
            b = BlockInfo{addr, size};
            decode(b);
        }
        return b;
    }
    void decode(BlockInfo& b);
    void interrupt(uint32_t intno);
    bool invalidInstruction();
    bool badAccess(uc_mem_type type, uint32_t addr, int size);

    // Idle detection.
    enum class Round : uint8_t { Idle, Progress, Unknown };
    Round compare(LoopHead& h);
    void loopArrival(BlockInfo& b);
    bool selfLoop(uint32_t pc, uint32_t count);
    bool skipRounds(uint64_t roundCycles);
    std::string loopFault(uint32_t pc, int exception);
    void snapshot(Snapshot& s, bool masks);
    void clearLoops();

    uint64_t peripheralRead(uint32_t addr, unsigned size);
    void peripheralWrite(uint32_t addr, unsigned size, uint32_t value);
    uint64_t ppbRead(uint32_t addr, unsigned size);
    void ppbWrite(uint32_t addr, unsigned size, uint32_t value);
    uint64_t nvmRead(uint32_t addr, unsigned size);
    void nvmWrite(uint32_t addr, unsigned size, uint32_t value);

    void requestStop(Stop s);
    void fault(const std::string& kind, const std::string& detail, uint32_t pc);
    uint32_t currentPc() { return running ? block : reg(UC_ARM_REG_PC); }

    void powerOn();
    void coreReset();

    Machine& m;
    MemoryMap mem;
    Nvic nvic;
    SysTick systick;
    SystemControl scs;

    uint32_t hz = kResetCpuHz;
    SimTime ticksPerCycle = kTicksPerSecond / kResetCpuHz;
    SimTime base = 0;
    uint64_t cycles = 0, blockCycles = 0, skippedCycles = 0;
    uint64_t cycleLimit = 0;                      // cycles + a block's count beyond it: slow path
    SimTime limitNext = kNever;                   // the scheduler's next event cycleLimit is for
    SimTime runEnd = 0;                           // end of the run
    const std::function<bool()>* pred = nullptr;  // condition of runUntilCondition
    std::chrono::steady_clock::time_point wallDeadline;
    uint32_t wallCountdown = kWallCheckBlocks;
    bool running = false;

    Stop stop = Stop::None, deferred = Stop::None;
    uint32_t watchAddr = kNoAddress;  // the symbol to stop at, or the call return page
    bool skipStop = false;
    bool inCall = false;
    int callIpsr = 0;
    bool stopInThread = false;  // stop where an exception return reaches thread mode
    bool slow = false;          // the next block takes the slow path (deferred stop, mask change)
    // The CPU clock changed inside the running block: the rest of the block's register
    // accesses still see the time the block started.
    bool pinned = false;
    SimTime pinnedTime = 0;

    uint32_t block = 0, lastBlock = 0;
    bool lastReturned = false;  // the last block ended in a function return
    bool maskCheck = false;
    // Peripheral writes, side-effecting reads, exceptions, events, FP instructions, slices and
    // host writes: anything that may let a polling loop see something new. `interruptions`
    // counts those that do not come from the loop itself.
    uint64_t progress = 0, interruptions = 0;
    uint64_t maskWrites = 0;   // blocks with CPS or MSR executed
    uint64_t storeBlocks = 0;  // blocks with a store executed
    // A copy of the RAM for loops that store to memory, and how many copies were taken: the
    // copy with this number is the RAM at the last arrival of each head that holds the number.
    std::vector<uint8_t> ramCopy;
    uint64_t ramCopies = 0;
    // The contents of ramCopy: a new number for every copy taken, never reused.
    uint64_t ramCopyVersion = 0, ramCopyVersions = 0;
    uint64_t copyRam();
    bool ramUnchanged();
    void interrupted() {
        ++progress;
        ++interruptions;
    }
    Machine::WriteObserver writeObserver;   // tests watching peripheral writes
    Machine::FlashStoreHandler flashStore;  // the flash controller's page buffer
    struct {
        uint32_t addr = 0;
        unsigned size = 0;  // 0: nothing to put back
        uint8_t bytes[8] = {};
    } flashUndo;  // flash bytes under the last store the controller took
    void undoFlashStore();
    std::vector<BlockInfo> blocks = std::vector<BlockInfo>(8192);
    std::vector<LoopHead> loops = std::vector<LoopHead>(256);

    bool resetRequested = false;  // AIRCR.SYSRESETREQ written
    std::set<std::string> seen;
    std::optional<Symbol> dummyHandler, resetHandler;
};

}  // namespace zsim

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
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine.hpp"
#include "memory_map.hpp"
#include "nvic.hpp"
#include "scs.hpp"
#include "systick.hpp"

namespace zsim {

namespace core {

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
static_assert(MemoryMap::kCallPage == Machine::kCallReturnAddress);

std::string hex(uint32_t v);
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

    // Memory.
    uint8_t* host(uint32_t addr, size_t n, bool forWrite) { return mem.host(addr, n, forWrite); }
    uint16_t halfword(uint32_t addr) { return mem.halfword(addr); }
    bool readWord(uint32_t addr, uint32_t& v) { return mem.readWord(addr, v); }
    void mapRegisters();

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
    Machine::WriteObserver writeObserver;   // tests watching peripheral writes
    Machine::FlashStoreHandler flashStore;  // the flash controller's page buffer
    struct {
        uint32_t addr = 0;
        unsigned size = 0;  // 0: nothing to put back
        uint8_t bytes[8] = {};
    } flashUndo;  // flash bytes under the last store the controller took
    void undoFlashStore();
    std::vector<BlockInfo> blocks = std::vector<BlockInfo>(8192);
    std::array<LoopEntry, 512> loops{};
    uint32_t verifyAddr = kNoAddress;
    Snapshot snap{};
    uint64_t snapProgress = 0, snapBlocks = 0;

    bool resetRequested = false;  // AIRCR.SYSRESETREQ written
    std::set<std::string> seen;
    std::optional<Symbol> dummyHandler, resetHandler;
};

}  // namespace zsim

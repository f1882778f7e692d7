// The CPU side of the simulator: Unicorn running a Cortex-M4F image, with our own NVIC,
// SysTick and SCB, exception entry and return, simulated time and the memory map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.hpp"
#include "interfaces.hpp"
#include "peripheral.hpp"
#include "scheduler.hpp"
#include "state_keeper.hpp"

namespace zsim {

// Why a run stopped.
enum class StopReason : uint8_t {
    TimeLimit,  // the requested simulated time was reached
    Symbol,     // execution reached the requested symbol
    Condition,  // a caller-supplied predicate became true
    Returned,   // a function started by call() returned
    Fault,      // CPU fault, unmapped access, BKPT, fault/default-handler loop, main returned
    WallClock,  // the wall-clock limit ran out
};

struct FaultReport {
    std::string kind;    // "HardFault loop", "BKPT", "Dummy_Handler loop", "unmapped read", ...
    std::string detail;  // what exactly: "read of 4 bytes at 0x30000000", "BKPT 0x00", ...
    uint32_t pc = 0;     // for data accesses the start of the instruction block that made it
    std::string symbol;  // nearest symbol with offset, "Dummy_Handler+0x4"
    uint32_t r[16] = {};
    uint32_t xpsr = 0;
    int exception = 0;         // IPSR when it happened
    std::string text() const;  // multi-line human-readable report
};

struct MachineConfig {
    uint32_t flashSize = 1024 * 1024;  // from 0x00000000
    uint32_t ramBase = 0x20000000, ramSize = 256 * 1024;
    uint64_t calibrationWord = 0;       // 64-bit factory word at 0x00800080
    double wallClockLimitSeconds = 60;  // every run stops after this much real time
    bool idleSkip = true;               // skip time in polling loops
};

struct MachineStats {
    // Instructions and blocks executed; the rounds of skipped polling loops are not counted.
    uint64_t instructions = 0, blocks = 0, exceptionsTaken = 0, idleSkips = 0;
    SimTime idleSkippedTime = 0;
    uint64_t slices = 0;  // times the CPU emulation was started
};

// Time: every instruction is one cycle of the CPU clock (cpuHz()). It is counted per translated
// block, so a register access sees the time at the start of its block. An event of the
// scheduler runs at its own time: a block that would pass it waits for it and starts after it
// (the first block after the engine starts runs at once). A polling loop that cannot make
// progress (a loop head reached again by a backward branch with all registers and flags
// unchanged, the RAM too where the loop stores to it, and no peripheral write, side-effecting
// read, exception, event or FP instruction in between) is not executed round by round: time moves
// on by whole rounds, to its last arrival at the head before the next event, so that what the
// firmware does (and every trace) is the same with idle skipping on or off. A model whose register
// values change with time must therefore schedule an event for that change.
class Machine : public InterruptLines, public MemoryBus, public Diagnostics, public CpuClock {
public:
    Machine(const ElfImage& image, MachineConfig config = {});
    ~Machine() override;

    SimContext& context() { return ctx_; }
    Scheduler& scheduler() { return sched_; }
    const ElfImage& image() const { return image_; }

    // Peripheral blocks claim their address range (0x40000000-0x43FFFFFF); the core owns the
    // System Control Space itself. Any access no block claims is reported with PC and symbol.
    void attach(Peripheral& p);

    // Power-on reset: fills RAM with garbage (a fixed pattern without zero bytes), loads the
    // image (flash, calibration word, user row), resets the NVIC, SysTick, SCB and every
    // attached peripheral, and takes the reset exception: MSP and PC from the vector table at 0.
    // The constructor does it once; call it again after attaching the peripherals. A fault is
    // cleared by it; problems() are kept.
    void reset();

    // Hands the whole core to a snapshot, between runs: the CPU's registers (the engine's
    // context, FP and system registers included), RAM and flash, the NVIC, SysTick and SCB, the
    // exception and idle-loop bookkeeping, the scheduler with its events and the time, the
    // problems and the fault. The attached peripherals keep their own state.
    void keepState(StateKeeper& k);

    // Runs until simulated time `t` (absolute) or an earlier stop.
    StopReason runUntil(SimTime t);
    StopReason runFor(SimTime dt) { return runUntil(now() + dt); }
    // Runs until the PC reaches `symbol` (its first instruction), at most `limit` simulated time.
    // Started at the symbol, it runs until execution comes back to it.
    StopReason runUntilSymbol(const std::string& symbol, SimTime limit);
    // Runs until `pred` is true (checked after every slice and event), at most `limit`.
    StopReason runUntilCondition(const std::function<bool()>& pred, SimTime limit);

    // Calls one firmware function (AAPCS: r0-r3 and then the stack) from the current state,
    // thread mode, interrupts served while it runs: stopped inside an exception handler, the
    // CPU first runs until the handlers have returned to thread mode (within the same limit).
    // Returns r0 when it returned, nothing when the run stopped otherwise (see lastStop()).
    // Afterwards the interrupted code's registers are restored (r0-r12, LR, both stack pointers,
    // PC, xPSR, CONTROL, the FP registers), also when the limit ran out, but not after a fault, so
    // that it can be inspected. PRIMASK, BASEPRI and FAULTMASK stay as the function left them. The
    // function returns to kCallReturnAddress, a page of BKPT instructions that no real memory
    // occupies.
    std::optional<uint32_t> call(const std::string& symbol, const std::vector<uint32_t>& args,
                                 SimTime limit);
    static constexpr uint32_t kCallReturnAddress = 0x1E000000;

    SimTime now() const { return sched_.now(); }
    StopReason lastStop() const { return lastStop_; }
    const std::optional<FaultReport>& fault() const { return fault_; }
    // Every firmware write to an attached peripheral, after the block has taken it: the block's
    // name, the offset in the block, the access size and the value (for tests of write order).
    using WriteObserver = std::function<void(const std::string& block, uint32_t offset,
                                             unsigned size, uint32_t value)>;
    void onPeripheralWrite(WriteObserver observer);
    // CPU stores into flash, which is read-only to the CPU: the handler (a flash controller's
    // page buffer) takes the store and returns true; without a handler, or when it returns
    // false, the store faults.
    using FlashStoreHandler = std::function<bool(uint32_t addr, unsigned size, uint32_t value)>;
    void onFlashStore(FlashStoreHandler handler);
    // A system reset as a peripheral raises it (the flash controller's bank swap): taken
    // before the next instruction, like a reset request through the SCB.
    void requestSystemReset();

    // Everything reported through Diagnostics (unclaimed accesses, model complaints).
    const std::vector<std::string>& problems() const { return problems_; }
    const MachineStats& stats() const { return stats_; }

    // CPU registers by Unicorn register id (UC_ARM_REG_R0, ..._XPSR, ..._PRIMASK, ..._S0).
    uint32_t readReg(int ucRegId);
    void writeReg(int ucRegId, uint32_t v);
    // For tests and tools: RAM, flash, the calibration word and user row, the System Control
    // Space and attached peripherals (a read without side effects where the model allows it,
    // a write as the CPU would make it). Throws std::out_of_range where nothing answers.
    uint32_t read32(uint32_t addr);
    void write32(uint32_t addr, uint32_t v);
    // The write path of a flash controller into flash (from 0) and the user row: programming
    // can only clear bits (each byte becomes old & new), erasing sets the bytes to 0xFF, and
    // code translated from the range before runs as it now reads. False, with nothing
    // changed, for a range not wholly inside flash or the user row.
    bool programFlash(uint32_t addr, const void* data, size_t n);
    bool eraseFlash(uint32_t addr, size_t n);
    // The exception being served (IPSR), 0 in thread mode.
    int currentException();

    // NVIC state for tests.
    bool irqEnabled(int line) const;
    bool irqPending(int line) const;
    bool irqActive(int line) const;
    uint8_t irqPriority(int line) const;

    // InterruptLines
    void setLevel(int line, bool high) override;
    void pulse(int line) override;
    // MemoryBus
    bool readMemory(uint32_t addr, void* dst, size_t n) override;
    bool writeMemory(uint32_t addr, const void* src, size_t n) override;
    // Diagnostics
    void report(const std::string& what) override;
    // CpuClock
    void setCpuHz(uint32_t hz) override;
    uint32_t cpuHz() const override;

    struct Impl;

private:
    StopReason run(SimTime end, const std::function<bool()>* pred);

    const ElfImage& image_;
    MachineConfig config_;
    Scheduler sched_;
    SimContext ctx_;
    std::unique_ptr<Impl> impl_;
    StopReason lastStop_ = StopReason::TimeLimit;
    std::optional<FaultReport> fault_;
    std::vector<std::string> problems_;
    MachineStats stats_;
};

}  // namespace zsim

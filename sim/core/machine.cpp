// The CPU side of the simulator. Unicorn executes the Thumb-2 code; everything the Cortex-M4
// core does around the instructions is modelled in the files of sim/core: the memory map
// (memory_map.cpp), the System Control Space, exceptions (exceptions.cpp), skipping of polling
// loops that cannot make progress (idle_detector.cpp), and here the run loop with simulated time
// counted per instruction block, fault detection and host calls of single functions.
#include "machine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "machine_impl.hpp"

namespace zsim {

namespace core {

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

UnicornEngine::UnicornEngine() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
    // The CPU model has to be set before anything else initialises the engine.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "uc_ctl_set_cpu_model");
}

}  // namespace core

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

bool onBadAccess(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    // A store into flash goes to the flash controller, when one takes it.
    // The engine completes a store that a hook took, so the bytes it overwrites are put back
    // before the next block (or the next such store) runs: only the controller changes flash.
    if (type == UC_MEM_WRITE_PROT && s.flashStore && addr + size <= s.mem.flashSize()) {
        s.undoFlashStore();
        if (s.flashStore(uint32_t(addr), unsigned(size), uint32_t(value))) {
            const uint8_t* p = s.mem.host(uint32_t(addr), size, false);
            s.flashUndo.addr = uint32_t(addr);
            s.flashUndo.size = unsigned(size);
            std::memcpy(s.flashUndo.bytes, p, size);
            ++s.progress;
            s.slow = true;  // the next block puts the bytes back
            return true;
        }
    }
    return s.badAccess(type, uint32_t(addr), size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and power-on

Machine::Impl::Impl(Machine& machine)
    : m(machine),
      mem(uc, machine.config_.flashSize, machine.config_.ramBase, machine.config_.ramSize),
      nvic([&machine](const std::string& s) { machine.report(s); }),
      systick(machine.sched_, [this] { nvic.setPending(Nvic::SysTick); }),
      scs(nvic, systick,
          SystemControl::Hooks{[this] { return ipsr(); },
                               [this] {
                                   resetRequested = true;
                                   deferred = Stop::Reset;
                                   slow = true;
                               },
                               [&machine](const std::string& s) { machine.report(s); }}) {
    mapRegisters();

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

void Machine::Impl::powerOn() {
    mem.load(m.image_, m.config_.calibrationWord, [this](const std::string& s) { m.report(s); });
    std::fill(blocks.begin(), blocks.end(), BlockInfo{});
    clearLoops();
    coreReset();
}

// ---------------------------------------------------------------------------------------------
// Time and the block hook

void Machine::Impl::updateLimit() {
    limitNext = m.sched_.nextTime();
    const SimTime limit = std::min(runEnd, limitNext);
    if (limit == kNever) {
        cycleLimit = UINT64_MAX;
    } else if (limit <= base) {
        cycleLimit = 0;
    } else if (ticksPerCycle) {
        cycleLimit = (limit - base) / ticksPerCycle;
    } else {
        const SimTime span = limit - base;
        uint64_t c = uint64_t((unsigned __int128)span * hz / kTicksPerSecond);
        while (ticksFor(c + 1) <= span) ++c;
        while (c && ticksFor(c) > span) --c;
        cycleLimit = c;
    }
}

namespace {
// Whether a Thumb instruction (its first halfword) stores to memory. VFP stores are in the
// coprocessor space, which counts as FP.
bool storesToMemory(uint16_t hw, bool wide) {
    if (wide) {
        // STM, STMDB (PUSH.W), STRD, STREX*: load bit (4) clear; STR, STRB, STRH (all forms).
        return ((hw & 0xFE00) == 0xE800 && !(hw & 0x0010)) || (hw & 0xFF10) == 0xF800;
    }
    const uint16_t top5 = hw >> 11;
    return (hw & 0xFE00) == 0x5000 || (hw & 0xFE00) == 0x5200 ||
           (hw & 0xFE00) == 0x5400 ||  // STR, STRH, STRB (register offset)
           top5 == 0x0C || top5 == 0x0E || top5 == 0x10 ||
           top5 == 0x12 ||  // STR, STRB, STRH (immediate), STR (SP-relative)
           (hw & 0xFE00) == 0xB400 || top5 == 0x18;  // PUSH, STM
}
}  // namespace

void Machine::Impl::decode(BlockInfo& b) {
    uint16_t first = 0, second = 0, last = 0, lastSecond = 0;
    bool lastWide = false;
    for (uint32_t a = b.addr; a < b.addr + b.size; ++b.count) {
        const uint16_t hw = halfword(a), next = halfword(a + 2);
        const bool w = wide(hw);
        if (a == b.addr) {
            first = hw;
            second = next;
        }
        if ((hw & 0xFFE8) == 0xB660) b.masks = true;       // CPSIE / CPSID
        if (w && (hw & 0xFFE0) == 0xF380) b.masks = true;  // MSR
        if (w && (hw & 0xEC00) == 0xEC00) b.fp = true;     // coprocessor space: VFP
        if (storesToMemory(hw, w)) b.stores = true;
        last = hw;
        lastSecond = next;
        lastWide = w;
        a += w ? 4 : 2;
    }
    b.selfLoop =
        (b.size == 2 && first == 0xE7FE) || (b.size == 4 && first == 0xF7FF && second == 0xBFFE);
    // bx lr; pop {..., pc}; pop.w {..., pc}; ldr pc, [sp], #4
    b.returns = lastWide ? (last == 0xE8BD && (lastSecond & 0x8000)) ||
                               (last == 0xF85D && lastSecond == 0xFB04)
                         : last == 0x4770 || (last & 0xFF00) == 0xBD00;
}

// Runs at the start of every translated block, before its instructions. The common case (no
// stop to make, no event due within the block) costs a table look-up and a few compares.
void Machine::Impl::blockHook(uint32_t addr, uint32_t size) {
    if (slow || nvic.attention || addr == watchAddr) {
        if (slowBlock(addr)) return;
    }
    if (--wallCountdown == 0) {
        wallCountdown = kWallCheckBlocks;
        if (std::chrono::steady_clock::now() > wallDeadline) {
            requestStop(Stop::WallClock);
            return;
        }
    }
    BlockInfo& b = blockInfo(addr, size);
    if (b.selfLoop) {
        if (selfLoop(addr, b.count)) return;
    } else if (((addr <= lastBlock && !lastReturned) || b.idleHead) && m.config_.idleSkip) {
        loopArrival(b);
    }
    // The first block of a run of the engine always runs (it may be the one that waited).
    if (cycles != 0 && cycles + b.count > cycleLimit && atLimit(b)) return;
    lastBlock = addr;
    lastReturned = b.returns;
    block = addr;
    blockCycles = cycles;
    cycles += b.count;
    progress += b.fp;
    storeBlocks += b.stores;
    if (b.masks) {
        slow = maskCheck = true;
        ++maskWrites;
    }
    ++m.stats_.blocks;
}

// Stops that wait for the start of a block: a system reset asked for by a register write, an
// exception that became due.
bool Machine::Impl::stopDue() {
    slow = false;
    pinned = false;
    undoFlashStore();
    if (deferred != Stop::None) {
        const Stop d = deferred;
        deferred = Stop::None;
        requestStop(d);
        return true;
    }
    if (nvic.attention || maskCheck) {
        nvic.attention = false;
        maskCheck = false;
        if (exceptionDue()) {
            requestStop(Stop::Exception);
            return true;
        }
    }
    return false;
}

bool Machine::Impl::slowBlock(uint32_t addr) {
    if (stopDue()) return true;
    if (stopInThread && ipsr() == 0) {
        requestStop(Stop::Condition);
        return true;
    }
    if (addr == watchAddr) {
        if (inCall) {
            if (ipsr() == callIpsr)
                requestStop(Stop::Returned);
            else
                fault("call return in an exception handler",
                      "the call return address was reached in " + Nvic::exceptionName(ipsr()),
                      addr);
            return true;
        }
        if (!skipStop) {
            requestStop(Stop::Symbol);
            return true;
        }
    }
    skipStop = false;
    return false;
}

// The block would end past the next event or the end of the run. The CPU waits for that moment
// and the block starts then, after the events due; true when the run has to stop first.
bool Machine::Impl::atLimit(const BlockInfo& b) {
    const SimTime limit = std::min(runEnd, m.sched_.nextTime());
    if (base + ticksFor(cycles + b.count) <= limit) {  // an event was cancelled meanwhile
        updateLimit();
        return false;
    }
    const SimTime start = std::max(cpuNow(), limit);
    m.stats_.instructions += cycles - skippedCycles;
    base = start;
    cycles = blockCycles = skippedCycles = 0;
    m.sched_.setNow(base);
    if (base >= runEnd) {
        updateLimit();
        requestStop(Stop::Limit);
        return true;
    }
    interrupted();
    m.sched_.runUntil(base);
    updateLimit();
    if (stop != Stop::None) return true;  // a model faulted
    if ((slow || nvic.attention) && stopDue()) return true;
    if (pred && (*pred)()) {
        requestStop(Stop::Condition);
        return true;
    }
    return false;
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

void Machine::reset() {
    fault_.reset();
    lastStop_ = StopReason::TimeLimit;
    impl_->powerOn();
}

void Machine::keepState(StateKeeper& k) {
    Impl& s = *impl_;
    std::shared_ptr<uc_context> cpu;
    {
        uc_context* c = nullptr;
        check(uc_context_alloc(s.uc, &c), "context alloc");
        cpu.reset(c, [](uc_context* p) { uc_context_free(p); });
        check(uc_context_save(s.uc, c), "context save");
    }
    k.add([&s, cpu] { check(uc_context_restore(s.uc, cpu.get()), "context restore"); });
    s.mem.keepState(k);
    s.nvic.keepState(k);
    s.systick.keepState(k);
    s.scs.keepState(k);
    k.keep(sched_, lastStop_, fault_, problems_, stats_);
    k.keep(s.hz, s.ticksPerCycle, s.base, s.cycles, s.blockCycles, s.skippedCycles, s.cycleLimit,
           s.limitNext, s.runEnd, s.stop, s.deferred, s.watchAddr, s.skipStop, s.inCall,
           s.callIpsr, s.stopInThread, s.slow, s.pinned, s.pinnedTime, s.block, s.lastBlock,
           s.lastReturned, s.maskCheck);
    k.keep(s.progress, s.interruptions, s.maskWrites, s.storeBlocks, s.ramCopy, s.ramCopies,
           s.flashUndo, s.blocks, s.loops, s.resetRequested, s.seen);
}

StopReason Machine::run(SimTime end, const std::function<bool()>* pred) {
    Impl& s = *impl_;
    if (fault_) return lastStop_ = StopReason::Fault;
    using Clock = std::chrono::steady_clock;
    const double wallSeconds = std::min(config_.wallClockLimitSeconds, 1e9);
    s.wallDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(wallSeconds));
    s.wallCountdown = kWallCheckBlocks;
    s.runEnd = end;
    s.pred = pred;
    // Events due and exceptions to enter are handled between runs of the engine; inside them
    // the block hook runs events and stops only for exception entry, the end of the run, a
    // fault, a stop address or the wall clock.
    for (;;) {
        sched_.runUntil(now());
        if (s.resetRequested) {
            // A system reset: the core and the peripherals restart, RAM keeps its contents.
            s.resetRequested = false;
            s.deferred = Impl::Stop::None;
            s.coreReset();
        }
        // The exception entered is the most urgent one pending: no other can pre-empt it at
        // once, so neither this loop nor the next block has to look again.
        if (!fault_ && s.exceptionDue() && s.enter(s.nvic.highestPending().exception)) {
            s.nvic.attention = false;
            s.slow = s.slow || s.skipStop;  // the handler's first block ends the skip
        }
        if (fault_) return lastStop_ = StopReason::Fault;
        if (pred && (*pred)()) return lastStop_ = StopReason::Condition;
        if (now() >= end) return lastStop_ = StopReason::TimeLimit;
        if (Clock::now() > s.wallDeadline) return lastStop_ = StopReason::WallClock;

        const uint32_t pc = readReg(UC_ARM_REG_PC);
        s.base = now();
        s.cycles = s.blockCycles = s.skippedCycles = 0;
        s.updateLimit();
        s.stop = Impl::Stop::None;
        s.running = true;
        s.interrupted();
        ++stats_.slices;
        // The end address is one that is never reached: a real one makes the engine translate
        // again at every start.
        const uc_err err = uc_emu_start(s.uc, pc | 1, 0xFFFFFFFF, 0, 0);
        s.running = false;
        s.undoFlashStore();
        s.pinned = false;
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
            case Impl::Stop::Condition:
                return lastStop_ = StopReason::Condition;
            case Impl::Stop::WallClock:
                return lastStop_ = StopReason::WallClock;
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
            default:  // the end of the run, an exception to enter, a reset: at the loop's top
                break;
        }
    }
}

StopReason Machine::runUntil(SimTime t) {
    impl_->watchAddr = kNoAddress;
    return run(t, nullptr);
}

StopReason Machine::runUntilSymbol(const std::string& symbol, SimTime limit) {
    Impl& s = *impl_;
    const uint32_t target = image_.address(symbol);
    s.watchAddr = target;
    s.skipStop = readReg(UC_ARM_REG_PC) == target;
    s.slow = s.slow || s.skipStop;  // the first block clears skipStop
    const StopReason r = run(now() + limit, nullptr);
    s.watchAddr = kNoAddress;
    s.skipStop = false;
    return r;
}

StopReason Machine::runUntilCondition(const std::function<bool()>& pred, SimTime limit) {
    impl_->watchAddr = kNoAddress;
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
    const SimTime end = now() + limit;

    // Stopped inside an exception handler, the CPU first runs on until the handlers have
    // returned, and no further: a function that waits for the interrupt being served, or for
    // one of no higher priority, could never return there.
    if (s.ipsr() != 0) {
        const std::function<bool()> inThread = [&s] { return s.ipsr() == 0; };
        s.watchAddr = kNoAddress;
        s.stopInThread = true;
        const StopReason r = run(end, &inThread);
        s.stopInThread = false;
        if (r != StopReason::Condition) return std::nullopt;
    }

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
    s.watchAddr = MemoryMap::kCallPage;
    const StopReason r = run(end, nullptr);
    s.inCall = false;
    s.watchAddr = kNoAddress;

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
    Nvic& nvic = impl_->nvic;
    // A line going low can make no exception due: the core need not look again for it.
    const bool attention = nvic.attention;
    nvic.setLevel(line, high);
    if (!high) nvic.attention = attention;
}
void Machine::pulse(int line) {
    impl_->nvic.setPending(Nvic::FirstLine + line);
}

void Machine::report(const std::string& what) {
    const uint32_t pc = impl_->currentPc();
    char buf[24];
    std::snprintf(buf, sizeof buf, " [pc 0x%08X ", pc);
    std::string msg = what + buf + image_.describe(pc) + "]";
    if (problems_.size() < kMaxProblems && impl_->seen.insert(msg).second)
        problems_.push_back(std::move(msg));
}

void Machine::Impl::undoFlashStore() {
    if (flashUndo.size == 0) return;
    std::memcpy(mem.host(flashUndo.addr, flashUndo.size, true), flashUndo.bytes, flashUndo.size);
    flashUndo.size = 0;
}

void Machine::onFlashStore(FlashStoreHandler handler) {
    impl_->flashStore = std::move(handler);
}

void Machine::requestSystemReset() {
    impl_->resetRequested = true;
    impl_->deferred = Impl::Stop::Reset;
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
    if (s.running) {
        // The rest of the running block still sees the time it started; the cycles counted
        // so far were at the old rate.
        const SimTime blockStart = s.pinned ? s.pinnedTime : s.base + s.ticksFor(s.blockCycles);
        s.rebase();
        s.pinned = s.slow = true;
        s.pinnedTime = blockStart;
    }
    const SimTime at = s.running ? s.base : now();
    s.systick.setClock(at, hz);
    s.hz = hz;
    s.ticksPerCycle = (kTicksPerSecond % hz == 0) ? kTicksPerSecond / hz : 0;
    if (s.running) s.updateLimit();
}

uint32_t Machine::cpuHz() const {
    return impl_->hz;
}

}  // namespace zsim

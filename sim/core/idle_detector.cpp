// The idle detector. A polling loop that cannot make progress is one whose head (a block
// reached again by a backward branch, not by a function return) shows the same registers and
// flags at two arrivals with nothing in between that could let it see something new: no
// peripheral write, no side-effecting read, no exception, no event, no FP instruction, and no
// change of the RAM where the loop stores to it (a count kept on the stack or in a variable is
// as much the loop's state as its registers: a register saved by a callee shows the same
// registers at every arrival while its saved value counts down). Such a
// loop would go round unchanged until the next event, so time moves on by whole rounds, to its
// last arrival at the head before the event; the block that crosses the event then meets it
// exactly as it would without skipping, and a trace never shows whether skipping was on.
// An endless loop in a fault handler, the default handler or after main is a fault.
#include <algorithm>

#include "machine_impl.hpp"

namespace zsim {

void Machine::Impl::clearLoops() {
    std::fill(loops.begin(), loops.end(), LoopHead{});
    ramCopies = 0;
}

// What the rounds between two arrivals at a loop head show.
Machine::Impl::Round Machine::Impl::compare(LoopHead& h) {
    if (h.progress != progress || h.base != base) {
        // The loop itself wrote to a peripheral or read one with a side effect: it makes
        // progress. Only an exception or event in between says nothing about the loop.
        const bool own = progress - interruptions != h.progress - h.interruptions;
        return own ? Round::Progress : Round::Unknown;
    }
    if (!h.masks && maskWrites != h.maskWrites) {
        // The masks may have changed and their values at the last arrival are not known:
        // from now on they are part of this loop's comparison.
        h.masks = true;
        return Round::Unknown;
    }
    if (!h.memory && storeBlocks != h.storeBlocks) {
        // The loop stores to memory and the RAM at the last arrival is not known: from now on
        // it is part of this loop's comparison.
        h.memory = true;
        return Round::Unknown;
    }
    Snapshot now;
    snapshot(now, h.masks);
    if (now != h.regs) return Round::Progress;
    if (!h.memory || storeBlocks == h.storeBlocks) return Round::Idle;
    // The copy was renewed since the last arrival: the RAM then is not known.
    if (h.ramCopy != ramCopies) return Round::Unknown;
    return ramUnchanged() ? Round::Idle : Round::Progress;
}

// The copy serves every loop head that compares the RAM: one that arrives with the RAM as in
// the copy uses it as it is (so loops within loops do not renew it for each other).
uint64_t Machine::Impl::copyRam() {
    if (ramCopies == 0 || !ramUnchanged()) {
        const uint8_t* ram = host(m.config_.ramBase, m.config_.ramSize, false);
        ramCopy.assign(ram, ram + m.config_.ramSize);
        ramCopyVersion = ++ramCopyVersions;
        ++ramCopies;
    }
    return ramCopies;
}

bool Machine::Impl::ramUnchanged() {
    const uint8_t* ram = host(m.config_.ramBase, m.config_.ramSize, false);
    return std::equal(ramCopy.begin(), ramCopy.end(), ram);
}

// Any visit of a block counts: the same registers at the same address with nothing new in
// between repeat whatever path led there. Backward branches (and the entries of loops found
// idle before) are where loops show themselves.
void Machine::Impl::loopArrival(BlockInfo& b) {
    const uint32_t addr = b.addr;
    LoopHead& h = loops[(addr >> 1) & (loops.size() - 1)];
    if (h.addr != addr) h = LoopHead{addr};
    if (h.armed) {
        h.armed = false;
        switch (compare(h)) {
            case Round::Idle:
                // Compare again at the next arrival after this one.
                skipRounds(cycles - h.cycles);
                b.idleHead = true;
                h.threshold = 1;
                h.arrivals = 0;
                return;
            case Round::Progress:  // look at the loop less often
                h.threshold = uint16_t(std::min<int>(h.threshold * 2, kMaxCheck));
                h.arrivals = 0;
                return;
            case Round::Unknown:  // compare again from this arrival
                break;
        }
    } else if (++h.arrivals < h.threshold) {
        return;
    }
    h.arrivals = 0;
    h.armed = true;
    h.progress = progress;
    h.interruptions = interruptions;
    h.base = base;
    h.cycles = cycles;
    h.maskWrites = maskWrites;
    h.storeBlocks = storeBlocks;
    snapshot(h.regs, h.masks);
    if (h.memory) h.ramCopy = copyRam();
}

bool Machine::Impl::skipRounds(uint64_t round) {
    // Without a next event or end there is nothing to skip to; the wall clock stops the run.
    if (!m.config_.idleSkip || round == 0 || cycleLimit == UINT64_MAX || cycles >= cycleLimit)
        return false;
    const uint64_t rounds = (cycleLimit - cycles) / round;
    if (rounds == 0) return false;
    const SimTime before = cpuNow();
    cycles += rounds * round;
    skippedCycles += rounds * round;
    ++m.stats_.idleSkips;
    m.stats_.idleSkippedTime += cpuNow() - before;
    return true;
}

void Machine::Impl::snapshot(Snapshot& s, bool masks) {
    // Core registers and flags, and the masks where the loop changes them (reading them is
    // slow; without CPS or MSR, and without an exception, they cannot change). FP registers
    // change only through FP instructions, which count as progress.
    static const std::array<int, kSnapshotRegs> ids = [] {
        std::array<int, kSnapshotRegs> a{};
        size_t n = 0;
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) a[n++] = r;
        for (int r : {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK,
                      UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK})
            a[n++] = r;
        return a;
    }();
    s.fill(0);
    readRegs(ids.data(), s.data(), masks ? kSnapshotRegs : kSnapshotRegs - 3);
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

// A lone branch to itself: in a fault handler it is a fault; elsewhere it waits for an
// exception, so time moves on as in any idle loop. True when the block must not run.
bool Machine::Impl::selfLoop(uint32_t pc, uint32_t count) {
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    // A branch to itself as the last instruction of an IT block is conditional.
    if (xpsr & 0x0600FC00u) return false;
    const int e = int(xpsr & 0x1FF);
    const std::string kind = loopFault(pc, e);
    if (!kind.empty()) {
        fault(kind, "endless loop in " + Nvic::exceptionName(e), pc);
        return true;
    }
    skipRounds(count);
    return false;
}

}  // namespace zsim

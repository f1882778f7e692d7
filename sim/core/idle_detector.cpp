// The idle detector: a polling loop that cannot make progress (a block reached again by a
// backward branch with all registers and flags unchanged, no peripheral write, no side-effecting
// read and no exception in between) lets time jump to the next event; an endless loop in a
// fault handler, the default handler or after main is a fault.
#include "machine_impl.hpp"

namespace zsim {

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

}  // namespace zsim

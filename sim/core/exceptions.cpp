// Exceptions of the Cortex-M4 core: reset, entry (stacking, vector fetch), return (caught when
// the firmware branches to an EXC_RETURN value), tail-chaining, and the CPU exceptions Unicorn
// reports (BKPT, SVC, undefined and invalid instructions).
#include <cstdio>
#include <cstring>

#include "machine_impl.hpp"

namespace zsim {

namespace {

// The FP part of an extended frame: s0-s15, then FPSCR.
const int kFpFrame[17] = {
    UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,  UC_ARM_REG_S4,   UC_ARM_REG_S5,
    UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,  UC_ARM_REG_S10,  UC_ARM_REG_S11,
    UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15, UC_ARM_REG_FPSCR};

}  // namespace

void Machine::Impl::coreReset() {
    nvic.reset();
    scs.reset();
    systick.reset();
    m.setCpuHz(kResetCpuHz);
    for (Peripheral* p : mem.peripherals()) p->reset();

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
    interrupted();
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

    // One batch for what the frame and the mode need: CONTROL, xPSR, MSP, PSP, then the
    // stacked registers r0-r3, r12, LR and the return address.
    static const int state[11] = {UC_ARM_REG_CONTROL, UC_ARM_REG_XPSR, UC_ARM_REG_MSP,
                                  UC_ARM_REG_PSP,     UC_ARM_REG_R0,   UC_ARM_REG_R1,
                                  UC_ARM_REG_R2,      UC_ARM_REG_R3,   UC_ARM_REG_R12,
                                  UC_ARM_REG_LR,      UC_ARM_REG_PC};
    uint32_t v[11];
    readRegs(state, v, 11);
    const uint32_t control = v[0], xpsr = v[1];
    const bool thread = (xpsr & 0x1FF) == 0;
    const bool onPsp = thread && (control & 2);
    const bool fpca = control & 4;
    const uint32_t sp = onPsp ? v[3] : v[2];
    const uint32_t size = fpca ? 0x68 : 0x20;
    const bool align8 = fpca || scs.stackAlign8();
    const uint32_t realign = (align8 && (sp & 4)) ? 1 : 0;
    const uint32_t frame = (sp - size) & (align8 ? ~7u : ~3u);

    uint32_t f[26] = {};
    std::memcpy(f, v + 4, 7 * sizeof(uint32_t));
    f[7] = (xpsr & ~(1u << 9)) | (realign << 9);
    if (fpca) readRegs(kFpFrame, f + 8, 17);
    uint8_t* p = host(frame, size, true);
    if (!p || frame < mem.ramBase()) {
        fault("stacking error",
              "exception " + std::to_string(e) + " frame at " + hex(frame) +
                  " is outside RAM (stack pointer " + hex(sp) + ")",
              f[6]);
        return false;
    }
    std::memcpy(p, f, size);

    // Handler mode first (the stack pointer becomes MSP), then CONTROL, then the stack pointer.
    const int ids[5] = {UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL,
                        onPsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    const uint32_t values[5] = {
        0x01000000u | uint32_t(e), control & ~6u, frame,
        0xFFFFFFE1u | (fpca ? 0 : 0x10) | (thread ? 8 : 0) | (onPsp ? 4 : 0), handler | 1};
    writeRegs(ids, values, 5);
    rebuildModeFlags();
    nvic.activate(e);
    ++m.stats_.exceptionsTaken;
    interrupted();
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
    interrupted();

    // Tail-chaining: a pending exception that can pre-empt what we would return to is taken
    // at once, through the same frame. Either way nothing else can be due afterwards: the
    // next block need not look again.
    const Nvic::Candidate next = nvic.highestPending();
    if (next.exception != 0 && next.group < executionPriority()) {
        tailChain(next.exception, excReturn);
        nvic.attention = false;
        return;
    }
    nvic.attention = false;

    const uint32_t sp = reg(usePsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const uint32_t size = fp ? 0x68 : 0x20;
    uint32_t f[26];
    const uint8_t* p = host(sp, size, false);
    if (!p || sp < mem.ramBase()) {
        fault("unstacking error", "frame at " + hex(sp) + " is outside RAM", block);
        return;
    }
    std::memcpy(f, p, size);
    static const int core[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    writeRegs(core, f, 6);
    if (fp) writeRegs(kFpFrame, f + 8, 17);
    const uint32_t newSp = sp + size + (((f[7] >> 9) & 1) ? 4 : 0);
    uint32_t xpsr = f[7] & ~(1u << 9);
    if (toThread) xpsr &= ~0x1FFu;
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    const int ids[4] = {UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL,
                        usePsp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, UC_ARM_REG_PC};
    const uint32_t values[4] = {xpsr | 0x01000000u,
                                (control & ~6u) | (toThread && usePsp ? 2 : 0) | (fp ? 4 : 0),
                                newSp, f[6] | 1};
    writeRegs(ids, values, 4);
    rebuildModeFlags();
    if (toThread && stopInThread) slow = true;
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
            if (pc == MemoryMap::kCallPage && inCall && ipsr() == callIpsr) {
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

}  // namespace zsim

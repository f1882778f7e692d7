// The System Control Space (0xE000E000-0xE000EFFF): the system control block (CPUID, ICSR,
// VTOR, AIRCR, SCR, CCR, SHPR1-3, SHCSR, fault status, CPACR, the FP context registers) and the
// dispatch to the NVIC and SysTick register sets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nvic.hpp"
#include "systick.hpp"

namespace zsim {

class SystemControl {
public:
    static constexpr uint32_t kBase = 0xE000E000, kSize = 0x1000;
    static constexpr uint32_t kCpuid = 0x410FC241;  // Cortex-M4 r0p1

    struct Hooks {
        std::function<int()> currentException;     // IPSR
        std::function<void()> requestSystemReset;  // AIRCR.SYSRESETREQ
        std::function<void(const std::string&)> report;
    };

    SystemControl(Nvic& nvic, SysTick& systick, Hooks hooks)
        : nvic_(nvic), systick_(systick), hooks_(std::move(hooks)) {}

    void reset();

    // An access anywhere in the SCS. Returns false when no register claims the address.
    // `sideEffect` is set when a read changed state; a `peek` (for tests and tools) changes
    // nothing.
    bool read(uint32_t addr, unsigned size, uint32_t& value, bool& sideEffect, bool peek = false);
    bool write(uint32_t addr, unsigned size, uint32_t value);

    uint32_t vtor() const { return vtor_; }
    // CCR.STKALIGN: exception frames are 8-byte aligned.
    bool stackAlign8() const { return ccr_ & (1u << 9); }
    uint32_t cpacr() const { return cpacr_; }
    void keepState(StateKeeper& k) {
        k.keep(actlr_, vtor_, scr_, ccr_, shcsrEnables_, cpacr_, fpccr_, fpcar_, fpdscr_);
    }

private:
    bool readWord(uint32_t addr, uint32_t& value, bool& sideEffect, bool peek);
    bool writeWord(uint32_t addr, uint32_t value, uint32_t lanes);
    uint32_t icsr() const;
    uint32_t shcsr() const;

    Nvic& nvic_;
    SysTick& systick_;
    Hooks hooks_;
    uint32_t actlr_ = 0, vtor_ = 0, scr_ = 0, ccr_ = 0, shcsrEnables_ = 0, cpacr_ = 0;
    uint32_t fpccr_ = 0, fpcar_ = 0, fpdscr_ = 0;
};

}  // namespace zsim

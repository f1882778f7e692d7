// The small interfaces through which peripheral and board models reach the simulator core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim_time.hpp"

namespace zsim {

// Interrupt lines of the NVIC. A model drives a line's level; the NVIC latches it: a line held
// high, or one that rises, becomes pending and stays so until it is taken or cleared, even when
// it falls before that. A pulse makes the line pending once.
class InterruptLines {
public:
    virtual ~InterruptLines() = default;
    virtual void setLevel(int line, bool high) = 0;
    virtual void pulse(int line) = 0;
};

// Direct access to simulated memory (RAM, flash) for models that act as bus masters,
// such as the USB controller reaching its descriptor table and buffers.
class MemoryBus {
public:
    virtual ~MemoryBus() = default;
    // Both return false (and copy nothing) if any byte lies outside RAM or flash.
    virtual bool readMemory(uint32_t addr, void* dst, size_t n) = 0;
    virtual bool writeMemory(uint32_t addr, const void* src, size_t n) = 0;
};

// What a problem says: the firmware used a block in a way the hardware does not allow or takes
// badly (Misuse), or it asked for something the simulator does not model (Unmodelled), where the
// run goes on with an assumption and may differ from the hardware.
enum class ProblemKind : uint8_t { Misuse, Unmodelled };

// Problems a model detects in how the firmware drives it. The core attaches the PC and the
// nearest symbol; tests fail when anything was reported. A misuse is reported as its text
// stands (as report(what) does); what the simulator does not model begins with "not modelled: ".
class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void report(const std::string& what) = 0;
    void report(ProblemKind kind, const std::string& what) {
        report(kind == ProblemKind::Unmodelled ? kUnmodelledPrefix + what : what);
    }
    static constexpr const char* kUnmodelledPrefix = "not modelled: ";
};

// The CPU clock as MCLK sets it. The core counts one cycle per instruction at this rate.
class CpuClock {
public:
    virtual ~CpuClock() = default;
    virtual void setCpuHz(uint32_t hz) = 0;
    virtual uint32_t cpuHz() const = 0;
};

// Everything a model needs from the core, handed to it at construction.
class Scheduler;
struct SimContext {
    Scheduler& sched;
    InterruptLines& irq;
    MemoryBus& mem;
    Diagnostics& diag;
    CpuClock& cpu;
};

}  // namespace zsim

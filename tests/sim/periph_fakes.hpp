// A simulator context without a CPU, for testing peripheral models on their own: a real
// scheduler, and interrupt lines, diagnostics and a CPU clock that record what models do.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/interfaces.hpp"
#include "core/scheduler.hpp"
#include "periph/port.hpp"

namespace zsim {
// Test messages name pins as the board does.
inline void PrintTo(Pin p, std::ostream* os) {
    *os << p.name();
}
}  // namespace zsim

namespace zsim::fake {

struct LineChange {
    SimTime time;
    int line;
    bool high;
};

class Irq : public InterruptLines {
public:
    explicit Irq(const Scheduler& sched) : sched_(sched) {}
    void setLevel(int line, bool high) override {
        if (level_[line] == high) return;
        level_[line] = high;
        changes.push_back({sched_.now(), line, high});
    }
    void pulse(int line) override { pulses.push_back(line); }
    bool high(int line) const {
        auto it = level_.find(line);
        return it != level_.end() && it->second;
    }
    // Times at which `line` went high.
    std::vector<SimTime> rises(int line) const {
        std::vector<SimTime> t;
        for (const auto& c : changes)
            if (c.line == line && c.high) t.push_back(c.time);
        return t;
    }
    std::vector<LineChange> changes;
    std::vector<int> pulses;

private:
    const Scheduler& sched_;
    std::map<int, bool> level_;
};

class Diag : public Diagnostics {
public:
    void report(const std::string& what) override { reports.push_back(what); }
    std::string text() const {
        std::string s;
        for (const auto& r : reports) s += r + "\n";
        return s;
    }
    std::vector<std::string> reports;
};

class Mem : public MemoryBus {
public:
    bool readMemory(uint32_t, void*, size_t) override { return false; }
    bool writeMemory(uint32_t, const void*, size_t) override { return false; }
};

class Cpu : public CpuClock {
public:
    void setCpuHz(uint32_t hz) override { hz_ = hz; }
    uint32_t cpuHz() const override { return hz_; }

private:
    uint32_t hz_ = 0;
};

// Everything a model is built with; `ctx` is what the model receives.
struct Context {
    Scheduler sched;
    Irq irq{sched};
    Mem mem;
    Diag diag;
    Cpu cpu;
    SimContext ctx{sched, irq, mem, diag, cpu};

    void runFor(SimTime dt) { sched.runUntil(sched.now() + dt); }
};

}  // namespace zsim::fake

#include "nvic.hpp"

#include <cstdio>

namespace zsim {

namespace {

constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280,
                   kIabr = 0xE000E300, kIpr = 0xE000E400;
constexpr unsigned kBitWords = 16;  // architectural size of each bit array: 512 lines
constexpr unsigned kIprBytes = 496;

uint32_t laneMask(unsigned size) {
    return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
}

bool reservedSystem(int e) {
    return (e >= 7 && e <= 10) || e == 13;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

std::string Nvic::exceptionName(int e) {
    static const char* const names[16] = {"thread",       "Reset",    "NMI",        "HardFault",
                                          "MemManage",    "BusFault", "UsageFault", "reserved",
                                          "reserved",     "reserved", "reserved",   "SVCall",
                                          "DebugMonitor", "reserved", "PendSV",     "SysTick"};
    if (e >= 0 && e < 16) return names[e];
    return "IRQ " + std::to_string(e - FirstLine);
}

void Nvic::reset() {
    level_.fill(false);
    enabled_.fill(false);
    latch_.fill(false);
    active_.fill(false);
    prio_.fill(0);
    prigroup_ = 0;
    changed();
}

void Nvic::setLevel(int line, bool high) {
    if (!inRange(line) || level_[line] == high) return;
    level_[line] = high;
    changed();
}

void Nvic::setEnabled(int line, bool on) {
    if (!inRange(line) || enabled_[line] == on) return;
    enabled_[line] = on;
    changed();
}

void Nvic::setPending(int e) {
    if (!valid(e) || e == Reset || reservedSystem(e) || latch_[e]) return;
    latch_[e] = true;
    changed();
}

void Nvic::clearPending(int e) {
    if (!valid(e) || !latch_[e]) return;
    latch_[e] = false;
    changed();
}

bool Nvic::pending(int e) const {
    if (!valid(e)) return false;
    return latch_[e] || (e >= FirstLine && level_[e - FirstLine]);
}

int Nvic::priority(int e) const {
    switch (e) {
        case Reset:
            return -3;
        case NMI:
            return -2;
        case HardFault:
            return -1;
        default:
            return valid(e) ? prio_[e] : kThreadPriority;
    }
}

void Nvic::setPriority(int e, uint8_t byte) {
    if (!valid(e) || e <= HardFault || reservedSystem(e)) return;
    const uint8_t v = byte & kPriorityBits;
    if (prio_[e] == v) return;
    prio_[e] = v;
    changed();
}

void Nvic::setPriorityGrouping(unsigned g) {
    g &= 7;
    if (g == prigroup_) return;
    prigroup_ = g;
    changed();
}

int Nvic::groupOf(int p) const {
    if (p < 0) return p;
    const unsigned groupMask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
    return int(unsigned(p) & groupMask & kPriorityBits);
}

void Nvic::refresh() const {
    if (!dirty_) return;
    dirty_ = false;
    best_ = Candidate{};
    int bestFull = 0x7FFFFFFF;
    activePrio_ = kThreadPriority;
    activeCount_ = 0;
    for (int e = NMI; e < kExceptions; ++e) {
        if (active_[e]) {
            ++activeCount_;
            const int g = groupPriority(e);
            if (g < activePrio_) activePrio_ = g;
        }
        if (!pending(e)) continue;
        if (e >= FirstLine && !enabled_[e - FirstLine]) continue;
        const int g = groupPriority(e);
        const int p = priority(e);
        // Order: group priority, then the whole priority (sub-priority), then the number.
        const int full = (g + 4) * 512 + (p + 4);
        if (full < bestFull) {
            bestFull = full;
            best_ = Candidate{e, g};
        }
    }
}

Nvic::Candidate Nvic::highestPending() const {
    refresh();
    return best_;
}

int Nvic::activePriority() const {
    refresh();
    return activePrio_;
}

int Nvic::activeCount() const {
    refresh();
    return activeCount_;
}

void Nvic::activate(int e) {
    if (!valid(e)) return;
    latch_[e] = false;
    active_[e] = true;
    changed();
}

void Nvic::deactivate(int e) {
    if (!valid(e) || !active_[e]) return;
    active_[e] = false;
    changed();
}

bool Nvic::read(uint32_t addr, unsigned size, uint32_t& value) const {
    const unsigned shift = 8 * (addr & 3);
    if (addr >= kIpr && addr < kIpr + kIprBytes) {
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const int line = int(addr - kIpr + i);
            if (inRange(line)) value |= uint32_t(prio_[FirstLine + line]) << (8 * i);
        }
        return true;
    }
    if (addr < kIser || addr >= kIabr + 4 * kBitWords) return false;
    const uint32_t block = (addr - kIser) / 0x80, word = ((addr - kIser) % 0x80) / 4;
    if (word >= kBitWords) return false;
    uint32_t bits = 0;
    for (unsigned b = 0; b < 32; ++b) {
        const int line = int(word * 32 + b);
        if (!inRange(line)) break;
        bool on = false;
        switch (block) {
            case 0:
            case 1:
                on = enabled_[line];
                break;
            case 2:
            case 3:
                on = pending(FirstLine + line);
                break;
            case 4:
                on = active_[FirstLine + line];
                break;
        }
        if (on) bits |= 1u << b;
    }
    value = (bits >> shift) & laneMask(size);
    return true;
}

bool Nvic::write(uint32_t addr, unsigned size, uint32_t value) {
    const unsigned shift = 8 * (addr & 3);
    if (addr >= kIpr && addr < kIpr + kIprBytes) {
        for (unsigned i = 0; i < size; ++i) {
            const int line = int(addr - kIpr + i);
            const auto byte = uint8_t(value >> (8 * i));
            if (inRange(line))
                setPriority(FirstLine + line, byte);
            else if (byte != 0)
                report_("NVIC: priority written for line " + std::to_string(line) +
                        ", which does not exist");
        }
        return true;
    }
    if (addr < kIser || addr >= kIabr + 4 * kBitWords) return false;
    const uint32_t block = (addr - kIser) / 0x80, word = ((addr - kIser) % 0x80) / 4;
    if (word >= kBitWords) return false;
    if (block == 4) {
        report_("NVIC: write of " + hex(value) + " to the read-only active-bit register IABR" +
                std::to_string(word));
        return true;
    }
    const uint32_t bits = (value & laneMask(size)) << shift;
    for (unsigned b = 0; b < 32; ++b) {
        if (!(bits & (1u << b))) continue;
        const int line = int(word * 32 + b);
        if (!inRange(line)) {
            if (block == 0 || block == 2)
                report_("NVIC: line " + std::to_string(line) +
                        " enabled or set pending, but it does not exist");
            continue;
        }
        switch (block) {
            case 0:
                setEnabled(line, true);
                break;
            case 1:
                setEnabled(line, false);
                break;
            case 2:
                setPending(FirstLine + line);
                break;
            case 3:
                clearPending(FirstLine + line);
                break;
        }
    }
    return true;
}

}  // namespace zsim

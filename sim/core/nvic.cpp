/*
 * Keeps the level, enable, pending and active states as bit sets indexed by exception number, with
 * a priority byte for each, and works out which exception comes next. Changes that can alter that
 * choice go through changed(), which marks the cached result stale and raises attention; refresh()
 * recomputes it at the next query. An exception found by highestPending() is passed to activate()
 * at entry and deactivate() at return. The register accesses translate addresses into external
 * lines, numbered 16 below their exceptions, and writes go through the same setters that other
 * callers use.
 */
#include "nvic.hpp"

#include <algorithm>
#include <cstdio>

#include "bits.hpp"
#include "format.hpp"

namespace zsim {

namespace {

// The five bit arrays lie 0x80 apart; read() and write() divide by that to get a block number,
// from 0 for ISER to 4 for IABR.
constexpr uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280,
                   kIabr = 0xE000E300, kIpr = 0xE000E400;
constexpr unsigned kBitWords = 16;  // architectural size of each bit array: 512 lines
constexpr unsigned kIprBytes = 496;

// setPending() and setPriority() ignore these numbers, so they never become candidates although
// reset() sets their enable bits.
bool reservedSystem(int e) {
    return (e >= 7 && e <= 10) || e == 13;
}

std::string hex(uint32_t v) {
    return formatHex(v, 8);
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

// Levels are forgotten too: a line still held high counts as low until the next setLevel() call,
// which is then a rising edge.
void Nvic::reset() {
    level_.fill(0);
    enabled_.fill(0);
    pending_.fill(0);
    active_.fill(0);
    // The system exceptions have no enable bit here: NMI to SysTick can always be taken.
    for (int e = NMI; e < FirstLine; ++e) put(enabled_, e, true);
    prio_.fill(0);
    prigroup_ = 0;
    changed();
}

void Nvic::setLevel(int line, bool high) {
    if (!inRange(line)) return;
    const int e = FirstLine + line;
    // Only a change counts, so driving high a line that is already high does not pend it again.
    if (test(level_, e) == high) return;
    put(level_, e, high);
    // A rising edge pends the line whether or not it is active; a falling one leaves the
    // pending state as it is.
    if (high && !test(pending_, e)) {
        put(pending_, e, true);
        changed();
    }
}

void Nvic::setEnabled(int line, bool on) {
    if (!inRange(line) || enabled(line) == on) return;
    put(enabled_, FirstLine + line, on);
    changed();
}

void Nvic::setPending(int e) {
    if (!valid(e) || e == Reset || reservedSystem(e) || test(pending_, e)) return;
    put(pending_, e, true);
    changed();
}

void Nvic::clearPending(int e) {
    if (!valid(e) || !test(pending_, e)) return;
    // A level still high on a line whose interrupt is not active pends it again at once.
    if (e >= FirstLine && test(level_, e) && !test(active_, e)) return;
    put(pending_, e, false);
    changed();
}

bool Nvic::anyLinePending() const {
    // The shift drops the system exceptions in bits 0 to 15, so a pending SysTick alone gives
    // false.
    if (pending_[0] >> FirstLine) return true;
    for (int w = 1; w < kWords; ++w)
        if (pending_[w]) return true;
    return false;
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
    // The bits that are not implemented go before the comparison: 0x7F is stored as 0x60.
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

// Fixed negative priorities pass unchanged. With PRIGROUP 5 the mask is 0xC0, so 0x60 falls into
// group 0x40; with PRIGROUP 7 the mask is 0 and all configurable priorities share group 0.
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
    // Only the pending and the active exceptions are visited, in rising number.
    for (int w = 0; w < kWords; ++w) {
        // a &= a - 1 clears the lowest set bit, so the loop runs once per active exception.
        for (uint32_t a = active_[w]; a; a &= a - 1) {
            const int e = w * 32 + __builtin_ctz(a);
            ++activeCount_;
            activePrio_ = std::min(activePrio_, groupPriority(e));
        }
        // A disabled line is passed over but stays pending, and counts once it is enabled.
        for (uint32_t p = pending_[w] & enabled_[w]; p; p &= p - 1) {
            const int e = w * 32 + __builtin_ctz(p);
            const int g = groupPriority(e);
            // Order: group priority, then the whole priority (sub-priority), then the number.
            const int full = (g + 4) * 512 + (priority(e) + 4);
            // Adding 4 makes the negative priorities positive, and 512 exceeds any priority term,
            // so the group decides first. With PRIGROUP 5, priorities 0x60 and 0x40 share group
            // 0x40 and give 34916 and 34884, so 0x40 wins. The strict comparison leaves a tie to
            // the lower number.
            if (full < bestFull) {
                bestFull = full;
                best_ = Candidate{e, g};
            }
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
    // Cleared at entry, not at return, so that a rising edge during the handler can set it again
    // and is not lost.
    put(pending_, e, false);
    put(active_, e, true);
    changed();
}

void Nvic::deactivate(int e) {
    // Without the active test, a stray return would sample the line and could pend it.
    if (!valid(e) || !test(active_, e)) return;
    put(active_, e, false);
    // The line is sampled at the return: a level still high is pending again.
    if (e >= FirstLine && test(level_, e)) put(pending_, e, true);
    changed();
}

uint32_t Nvic::lineWord(const Bits& b, unsigned word) {
    // Line n is bit FirstLine + n: the word straddles two words of the exception bits.
    const unsigned lo = word * 32 + FirstLine;
    const unsigned w = lo / 32, shift = lo % 32;
    const uint32_t first = w < unsigned(kWords) ? b[w] >> shift : 0;
    // The last word has no successor and gets zeros. The test of shift avoids a shift by 32, which
    // is undefined.
    const uint32_t second = w + 1 < unsigned(kWords) && shift ? b[w + 1] << (32 - shift) : 0;
    return first | second;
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
    switch (block) {
        case 0:
        case 1:
            bits = lineWord(enabled_, word);
            break;
        case 2:
        case 3:
            bits = lineWord(pending_, word);
            break;
        case 4:
            bits = lineWord(active_, word);
            break;
    }
    value = (bits >> shift) & laneMask(0, size);
    return true;
}

bool Nvic::write(uint32_t addr, unsigned size, uint32_t value) {
    const unsigned shift = 8 * (addr & 3);
    if (addr >= kIpr && addr < kIpr + kIprBytes) {
        for (unsigned i = 0; i < size; ++i) {
            const int line = int(addr - kIpr + i);
            const auto byte = uint8_t(value >> (8 * i));
            // Priority bytes of absent lines are dropped, and reported only when they are not 0.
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
    // Returns true although nothing is written, so that the caller does not report the address as
    // unclaimed as well.
    if (block == 4) {
        report_("NVIC: write of " + hex(value) + " to the read-only active-bit register IABR" +
                std::to_string(word));
        return true;
    }
    // Only 1 bits act. Bytes outside a narrow access become 0 and leave their lines alone.
    const uint32_t bits = (value & laneMask(0, size)) << shift;
    for (uint32_t rest = bits; rest; rest &= rest - 1) {
        const int line = int(word * 32) + __builtin_ctz(rest);
        if (!inRange(line)) {
            // Disabling or clearing an absent line passes silently, so writing all ones to ICER or
            // ICPR gives no report.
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

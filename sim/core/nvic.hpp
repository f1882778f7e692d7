// The Cortex-M4 nested vectored interrupt controller: 136 external lines and the system
// exceptions, their enable, pending and active states, priorities and grouping, and the rules
// that decide which exception is taken next and what pre-empts what.
//
// The controller latches its lines as the architecture does. A line becomes pending when it is
// high while its interrupt is not active, or on a rising edge at any time; it stays pending after
// it falls, until its handler is entered (entry clears the pending state) or software clears it
// through ICPR. While the handler runs, a level that stays high does not re-pend it; at the
// exception return the line is sampled again and a level still high makes it pending once more.
// So a handler can be entered for a source that went away before it was taken, and a source that
// falls and rises again during its handler is taken again after it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "state_keeper.hpp"

namespace zsim {

class Nvic {
public:
    static constexpr int kLines = 136;
    static constexpr int kExceptions = 16 + kLines;
    // Three priority bits are implemented (byte bits 7:5); the others read 0.
    static constexpr uint8_t kPriorityBits = 0xE0;
    // Execution priority of thread mode with nothing active and nothing masked.
    static constexpr int kThreadPriority = 256;

    enum Exception : int {
        Reset = 1,
        NMI = 2,
        HardFault = 3,
        MemManage = 4,
        BusFault = 5,
        UsageFault = 6,
        SVCall = 11,
        DebugMonitor = 12,
        PendSV = 14,
        SysTick = 15,
        FirstLine = 16,
    };
    static std::string exceptionName(int exception);

    // Problems in how the firmware drives the controller (a line that does not exist).
    explicit Nvic(std::function<void(const std::string&)> report) : report_(std::move(report)) {}

    void reset();

    // External lines (line = exception - 16): the level a peripheral drives. A rising edge, or a
    // high level while the interrupt is not active, makes the line pending (see above).
    void setLevel(int line, bool high);
    bool level(int line) const { return inRange(line) && test(level_, FirstLine + line); }
    bool enabled(int line) const { return inRange(line) && test(enabled_, FirstLine + line); }
    void setEnabled(int line, bool on);

    // Any exception by number. Setting pending (ISPR, ICSR, a pulse) does not look at the line;
    // clearing it (ICPR) leaves a line that is high and not active pending all the same.
    void setPending(int exception);
    void clearPending(int exception);
    bool pending(int exception) const { return valid(exception) && test(pending_, exception); }
    bool active(int exception) const { return valid(exception) && test(active_, exception); }
    // Whether any external line is pending (ICSR.ISRPENDING).
    bool anyLinePending() const;
    // Priority byte as stored (IPR, SHPR); the fixed priorities of reset, NMI and HardFault
    // are -3, -2 and -1.
    int priority(int exception) const;
    void setPriority(int exception, uint8_t byte);

    // AIRCR.PRIGROUP: bits [PRIGROUP:0] of a priority byte are sub-priority.
    unsigned priorityGrouping() const { return prigroup_; }
    void setPriorityGrouping(unsigned g);
    // The pre-emption (group) priority of a priority byte value.
    int groupOf(int priorityByte) const;
    int groupPriority(int exception) const { return groupOf(priority(exception)); }

    struct Candidate {
        int exception = 0;  // 0: nothing pending
        int group = kThreadPriority;
    };
    // The pending, enabled exception that would be taken first: lowest group priority, then
    // lowest sub-priority, then lowest number.
    Candidate highestPending() const;
    // The lowest group priority among active exceptions (kThreadPriority when none).
    int activePriority() const;
    int activeCount() const;

    // Exception entry (pending becomes active) and return (active cleared; a line still high
    // is pending again).
    void activate(int exception);
    void deactivate(int exception);

    // Set whenever something changes that may let an exception be taken; the CPU loop reads
    // and clears it.
    bool attention = false;

    void keepState(StateKeeper& k) {
        k.keep(level_, enabled_, pending_, active_, prio_, prigroup_, dirty_, best_, activePrio_,
               activeCount_, attention);
    }

    // Registers ISER, ICER, ISPR, ICPR, IABR (0xE000E100-0xE000E33C) and IPR (0xE000E400-
    // 0xE000E5EF). Returns false for an address outside them.
    bool read(uint32_t addr, unsigned size, uint32_t& value) const;
    bool write(uint32_t addr, unsigned size, uint32_t value);

private:
    // One bit per exception number.
    static constexpr int kWords = (kExceptions + 31) / 32;
    using Bits = std::array<uint32_t, kWords>;

    static bool inRange(int line) { return line >= 0 && line < kLines; }
    static bool valid(int exception) { return exception > 0 && exception < kExceptions; }
    static bool test(const Bits& b, int e) { return (b[unsigned(e) / 32] >> (e % 32)) & 1u; }
    static void put(Bits& b, int e, bool on) {
        const uint32_t bit = 1u << (e % 32);
        if (on)
            b[unsigned(e) / 32] |= bit;
        else
            b[unsigned(e) / 32] &= ~bit;
    }
    // The 32 bits of line-indexed register word `word` (lines 32*word ... 32*word+31).
    static uint32_t lineWord(const Bits& b, unsigned word);
    void changed() {
        dirty_ = true;
        attention = true;
    }
    void refresh() const;

    std::function<void(const std::string&)> report_;
    // enabled_ holds the lines' ISER bits and, always set, the system exceptions that can be
    // taken (NMI to SysTick).
    Bits level_{}, enabled_{}, pending_{}, active_{};
    std::array<uint8_t, kExceptions> prio_{};
    unsigned prigroup_ = 0;

    mutable bool dirty_ = true;
    mutable Candidate best_;
    mutable int activePrio_ = kThreadPriority;
    mutable int activeCount_ = 0;
};

}  // namespace zsim

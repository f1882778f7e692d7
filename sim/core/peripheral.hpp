// Register framework of the peripheral models: each block declares its registers in one table
// (offset, width, reset value, access kind, hooks); an access that no entry claims is reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interfaces.hpp"
#include "state_keeper.hpp"

namespace zsim {

enum class Access : uint8_t {
    ReadWrite,  // plain storage (bits outside writeMask keep their value)
    ReadOnly,   // writes are reported and ignored
    WriteOnly,  // reads give 0
    W1C,        // a written 1 clears the bit, a 0 changes nothing
    Strobe,     // the write triggers onWrite; the register reads back 0 (or what onRead says)
    SetMask,    // write-one-to-set view of a shadow register (onWrite does the work)
    ClearMask,  // write-one-to-clear view of a shadow register (onWrite does the work)
};

struct RegDef {
    uint32_t offset;
    uint8_t width;  // bytes: 1, 2 or 4
    const char* name;
    uint32_t reset = 0;
    Access access = Access::ReadWrite;
    uint32_t writeMask = 0xFFFFFFFFu;
    // Optional: value seen by a read, given the stored value (for status computed from state).
    std::function<uint32_t(uint32_t stored)> onRead;
    // Optional: called after the stored value was updated by a write. `value` is the new stored
    // value, `old` the previous one, `written` the raw data written (already placed in the
    // register's lanes) and `lanes` the byte lanes the access covered (0xFF, 0xFFFF, ...).
    std::function<void(uint32_t value, uint32_t old, uint32_t written, uint32_t lanes)> onWrite;
};

class Peripheral {
public:
    Peripheral(SimContext& ctx, std::string name, uint32_t base, uint32_t size);
    virtual ~Peripheral() = default;
    Peripheral(const Peripheral&) = delete;
    Peripheral& operator=(const Peripheral&) = delete;

    const std::string& name() const { return name_; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

    // Bus side: offset from the block base, size 1, 2 or 4. Accesses narrower or wider than a
    // register are split into its byte lanes; bytes that no register covers are reported.
    uint32_t busRead(uint32_t offset, unsigned size);
    void busWrite(uint32_t offset, unsigned size, uint32_t value);
    // A read for tests and tools: like busRead (read hooks run, so a FIFO register is popped),
    // but bytes that no register covers read 0 without a report.
    uint32_t peek(uint32_t offset, unsigned size);
    // True when the last bus access changed state other than by a plain store (a FIFO read,
    // a strobe, a write with a hook): the core's idle detection treats it as progress.
    bool lastAccessHadSideEffect() const { return sideEffect_; }

    // The name of the register holding byte `offset` ("CTRLA"), nullptr where none does.
    const char* registerName(uint32_t offset) const;

    // Restores every register to its reset value (used by software-reset bits too).
    virtual void reset();
    // Hands the block's mutable state (the register values and what the model keeps beside
    // them) to a snapshot. A model with state of its own extends it.
    virtual void keepState(StateKeeper& k);

    // Direct access for the model itself and for tests (no hooks, no reports).
    uint32_t& reg(uint32_t offset);
    uint32_t reg(uint32_t offset) const;

protected:
    void addRegister(RegDef def);
    void report(const std::string& what) { ctx_.diag.report(name_ + ": " + what); }
    void report(ProblemKind kind, const std::string& what) {
        ctx_.diag.report(kind, name_ + ": " + what);
    }
    void markSideEffect() { sideEffect_ = true; }

    SimContext& ctx_;

private:
    struct Reg {
        RegDef def;
        uint32_t value;
    };
    Reg* find(uint32_t offset);
    const Reg* find(uint32_t offset) const;
    std::string name_;
    uint32_t base_;
    uint32_t size_;
    std::vector<Reg> regs_;
    std::vector<int16_t> byteMap_;  // byte offset -> index into regs_, -1 if unclaimed
    bool sideEffect_ = false;
    bool quiet_ = false;
};

}  // namespace zsim

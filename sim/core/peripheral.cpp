/*
 * Maps bus accesses of 1, 2 or 4 bytes onto a block's registers, whatever their widths.
 * addRegister fills a byte map from offset to register index, and busRead and busWrite both walk
 * that map through forEachRun, so access kinds, masks and hooks are applied once per register
 * touched. Both clear sideEffect_ first, so the flag describes the latest access alone. Registers
 * have to be declared before the model uses reg(), which throws where none begins.
 */
#include "peripheral.hpp"

#include <cstdio>
#include <stdexcept>

#include "bits.hpp"
#include "format.hpp"

namespace zsim {

namespace {

// Walks an access of `size` bytes at `offset` register by register: visit(reg, i, first, count)
// gets each run of `count` bytes that falls into one register, starting at byte `i` of the access
// and byte `first` of the register. True when some byte of the access falls into no register.
template <class Regs, class Visit>
bool forEachRun(const std::vector<int16_t>& byteMap, Regs& regs, uint32_t offset, unsigned size,
                Visit visit) {
    bool unclaimed = false;
    unsigned i = 0;
    while (i < size) {
        const uint32_t at = offset + i;
        // The bounds test makes bytes past the end of the block count as unclaimed, just like a
        // hole inside it.
        const int idx = at < byteMap.size() ? byteMap[at] : -1;
        if (idx < 0) {
            unclaimed = true;
            ++i;
            continue;
        }
        auto& r = regs[size_t(idx)];
        // A 4-byte access at 0x02, over a 4-byte register at 0x00 and a 2-byte one at 0x04, gives
        // two runs: i 0, first 2, count 2, then i 2, first 0, count 2.
        const unsigned first = at - r.def.offset;
        unsigned count = r.def.width - first;
        if (count > size - i) count = size - i;
        visit(r, i, first, count);
        i += count;
    }
    return unclaimed;
}

}  // namespace

Peripheral::Peripheral(SimContext& ctx, std::string name, uint32_t base, uint32_t size)
    : ctx_(ctx), name_(std::move(name)), base_(base), size_(size), byteMap_(size, -1) {}

// All checks come before the first change, so a rejected definition leaves the block as it was.
// The width check has to be first: it keeps a zero width out of the modulo below.
void Peripheral::addRegister(RegDef def) {
    if (def.width != 1 && def.width != 2 && def.width != 4)
        throw std::logic_error(name_ + ": register " + def.name + " has width " +
                               std::to_string(def.width));
    if (def.offset % def.width != 0 || def.offset + def.width > size_)
        throw std::logic_error(name_ + ": register " + def.name + " at " + formatHex(def.offset) +
                               " is misaligned or outside the block");
    for (uint32_t b = def.offset; b < def.offset + def.width; ++b)
        if (byteMap_[b] >= 0)
            throw std::logic_error(name_ + ": register " + def.name + " overlaps " +
                                   regs_[size_t(byteMap_[b])].def.name);
    // Indices must fit int16_t, where negative values mean unclaimed; the highest one given out is
    // 0x7FFE.
    if (regs_.size() >= 0x7FFF) throw std::logic_error(name_ + ": too many registers");
    const auto index = int16_t(regs_.size());
    const uint32_t value = def.reset;
    regs_.push_back(Reg{std::move(def), value});
    // def has been moved from by now, so the map is filled from the stored copy.
    const RegDef& d = regs_.back().def;
    for (uint32_t b = d.offset; b < d.offset + d.width; ++b) byteMap_[b] = index;
}

// Matches only the first byte of a register: for a 4-byte register at 0x10, offset 0x10 finds it
// and 0x12 gives nullptr. registerName() accepts all four bytes.
Peripheral::Reg* Peripheral::find(uint32_t offset) {
    if (offset >= size_ || byteMap_[offset] < 0) return nullptr;
    Reg& r = regs_[size_t(byteMap_[offset])];
    return r.def.offset == offset ? &r : nullptr;
}

const Peripheral::Reg* Peripheral::find(uint32_t offset) const {
    return const_cast<Peripheral*>(this)->find(offset);
}

const char* Peripheral::registerName(uint32_t offset) const {
    const Reg* r =
        offset < byteMap_.size() && byteMap_[offset] >= 0 ? &regs_[byteMap_[offset]] : nullptr;
    return r ? r->def.name : nullptr;
}

// The reference lasts only until the next addRegister(), which may reallocate regs_. Writes
// through it bypass writeMask and leave sideEffect_ alone.
uint32_t& Peripheral::reg(uint32_t offset) {
    Reg* r = find(offset);
    if (!r) throw std::out_of_range(name_ + ": no register at " + formatHex(offset));
    return r->value;
}

uint32_t Peripheral::reg(uint32_t offset) const {
    const Reg* r = find(offset);
    if (!r) throw std::out_of_range(name_ + ": no register at " + formatHex(offset));
    return r->value;
}

// Stores the values directly, so no onWrite hook runs; a model whose other state follows a
// register has to reset that state in its override.
void Peripheral::reset() {
    for (Reg& r : regs_) r.value = r.def.reset;
}

uint32_t Peripheral::busRead(uint32_t offset, unsigned size) {
    sideEffect_ = false;
    uint32_t result = 0;
    const bool unclaimed = forEachRun(
        byteMap_, regs_, offset, size, [&](Reg& r, unsigned i, unsigned first, unsigned count) {
            uint32_t v;
            // The hook takes precedence over the access kind, so a Strobe or WriteOnly register
            // can still read nonzero. It gets the whole stored value and runs once per register,
            // even for a one-byte read.
            if (r.def.onRead)
                v = r.def.onRead(r.value);
            else if (r.def.access == Access::WriteOnly || r.def.access == Access::Strobe)
                v = 0;
            else
                v = r.value;
            // Moves the run from its register lanes to its place in the result: a byte read at +1
            // of a register holding 0x11223344 masks 0x3300 and returns 0x33.
            const uint32_t part = (v & laneMask(first, count)) >> (8 * first);
            result |= part << (8 * i);
        });
    if (unclaimed && !quiet_)
        report("read of unclaimed bytes in " + std::to_string(size) + "-byte access at +" +
               formatHex(offset));
    return result;
}

uint32_t Peripheral::peek(uint32_t offset, unsigned size) {
    // Silences only the report for unclaimed bytes; the read still overwrites sideEffect_.
    quiet_ = true;
    const uint32_t v = busRead(offset, size);
    quiet_ = false;
    return v;
}

void Peripheral::busWrite(uint32_t offset, unsigned size, uint32_t value) {
    sideEffect_ = false;
    const bool unclaimed = forEachRun(
        byteMap_, regs_, offset, size, [&](Reg& r, unsigned i, unsigned first, unsigned count) {
            // Writing the halfword 0xABCD at +2 of a 4-byte register gives lanes 0xFFFF0000 and
            // written 0xABCD0000. The 64-bit arithmetic keeps the shift by 32 defined for a full
            // 4-byte run.
            const uint32_t lanes = laneMask(first, count);
            const uint32_t bytes =
                uint32_t((uint64_t(value) >> (8 * i)) & ((1ull << (8 * count)) - 1));
            const uint32_t written = bytes << (8 * first);
            const uint32_t effective = written & lanes & r.def.writeMask;
            const uint32_t old = r.value;
            bool callHook = true;
            uint32_t hookValue = old;

            switch (r.def.access) {
                case Access::ReadWrite:
                case Access::WriteOnly:
                    // Bits outside the lanes or the write mask survive: 0x12345678 with a byte
                    // write of 0xAB at +0 becomes 0x123456AB.
                    r.value = (old & ~(lanes & r.def.writeMask)) | effective;
                    hookValue = r.value;
                    break;
                case Access::W1C:
                    // Writing 0x05 over 0x07 leaves 0x02. The hook gets that remainder, and finds
                    // the cleared bits as old & ~value.
                    r.value = old & ~effective;
                    hookValue = r.value;
                    break;
                case Access::ReadOnly:
                    report("write of " + formatHex(bytes) + " to read-only register " + r.def.name);
                    callHook = false;
                    break;
                case Access::Strobe:
                case Access::SetMask:
                case Access::ClearMask:
                    // Nothing stored: the hook receives the bits written.
                    hookValue = effective;
                    break;
            }
            // Tested before the hook runs, since the hook may change the register itself. Without
            // a hook, rewriting the value already held does not set the flag.
            if (r.value != old) sideEffect_ = true;
            if (callHook && r.def.onWrite) {
                sideEffect_ = true;
                r.def.onWrite(hookValue, old, written, lanes);
            }
        });
    // The registers that were hit have already been updated by now; the report covers only the
    // rest, but prints the whole value.
    if (unclaimed)
        report("write of " + formatHex(value) + " to unclaimed bytes in " + std::to_string(size) +
               "-byte access at +" + formatHex(offset));
}

void Peripheral::keepState(StateKeeper& k) {
    std::vector<uint32_t> values;
    values.reserve(regs_.size());
    for (const Reg& r : regs_) values.push_back(r.value);
    // Restores by index and through `this`, so the block must outlive the keeper and keep its
    // registers. Only values are saved, and hooks do not run on restore.
    k.add([this, values = std::move(values)] {
        for (size_t i = 0; i < values.size(); ++i) regs_[i].value = values[i];
    });
    k.keep(sideEffect_, quiet_);
}

}  // namespace zsim

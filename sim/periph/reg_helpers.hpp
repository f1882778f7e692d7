// Small building blocks shared by the register tables of the models.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "core/format.hpp"
#include "core/peripheral.hpp"

namespace zsim {

using ReadHook = std::function<uint32_t(uint32_t stored)>;
using WriteHook =
    std::function<void(uint32_t value, uint32_t old, uint32_t written, uint32_t lanes)>;

// One row of a register table (a function rather than a brace list, so rows can leave the
// trailing fields out).
inline RegDef regdef(uint32_t offset, uint8_t width, const char* name, uint32_t reset = 0,
                     Access access = Access::ReadWrite, uint32_t writeMask = ~0u,
                     ReadHook onRead = {}, WriteHook onWrite = {}) {
    return RegDef{
        offset, width, name, reset, access, writeMask, std::move(onRead), std::move(onWrite)};
}

// An INTENCLR/INTENSET-style pair acting on one enable mask. The mask lives in the SET
// register's storage; both registers read it back; `changed` runs after every write.
struct SetClearPair {
    RegDef clear, set;
};

inline SetClearPair setClearPair(Peripheral& p, uint32_t clearOffset, uint32_t setOffset,
                                 uint8_t width, const char* clearName, const char* setName,
                                 uint32_t mask, std::function<void()> changed = {}) {
    SetClearPair pair;
    pair.set = regdef(setOffset, width, setName, 0, Access::SetMask, mask, {},
                      [&p, setOffset, changed](uint32_t v, uint32_t, uint32_t, uint32_t) {
                          p.reg(setOffset) |= v;
                          if (changed) changed();
                      });
    pair.clear = regdef(
        clearOffset, width, clearName, 0, Access::ClearMask, mask,
        [&p, setOffset](uint32_t) { return p.reg(setOffset); },
        [&p, setOffset, changed](uint32_t v, uint32_t, uint32_t, uint32_t) {
            p.reg(setOffset) &= ~v;
            if (changed) changed();
        });
    return pair;
}

// A register name built at run time ("GENCTRL3"), kept for the life of the program.
inline const char* regName(const std::string& stem, unsigned n) {
    static std::set<std::string> names;
    return names.insert(stem + std::to_string(n)).first->c_str();
}

// Hook that runs `f()` after a write, ignoring the write's details.
inline WriteHook afterWrite(std::function<void()> f) {
    return [f = std::move(f)](uint32_t, uint32_t, uint32_t, uint32_t) { f(); };
}

}  // namespace zsim

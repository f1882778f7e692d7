// Shared set-up of the tests that call the library operations delivered only in the objects:
// the badge runs fw_libops.elf (every object linked whole), booted to the main loop; the writes
// to the peripheral blocks are recorded, and a table row names an operation, its arguments, the
// register writes it must make (in order) and its result.
#pragma once

#include <optional>
#include <ostream>
#include <set>

#include "fw_support.hpp"

namespace tag7test {

struct RegWrite {
    std::string block;
    uint32_t offset;
    unsigned size;
    uint32_t value;
    bool operator==(const RegWrite&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RegWrite& w) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s+0x%02X/%u=0x%08X", w.block.c_str(), w.offset, w.size,
                  w.value);
    return os << buf;
}

struct OpRow {
    const char* op;
    std::vector<uint32_t> args;
    std::vector<RegWrite> writes;
    std::optional<uint32_t> result;  // none: a function without a result
};

class LibopsTest : public BadgeTest {
protected:
    void SetUp() override {
        BadgeTest::SetUp();
        boot();
        badge().machine().onPeripheralWrite(
            [this](const std::string& block, uint32_t offset, unsigned size, uint32_t value) {
                if (watched.count(block)) writes.push_back({block, offset, size, value});
            });
    }
    // Calls the row's operation and checks its writes to the watched blocks and its result.
    void expectRow(const OpRow& row) {
        SCOPED_TRACE(row.op);
        writes.clear();
        const uint32_t r = call(row.op, row.args);
        EXPECT_EQ(writes, row.writes);
        if (row.result) EXPECT_EQ(r, *row.result);
    }
    void expectTable(const std::vector<OpRow>& rows) {
        for (const auto& row : rows) expectRow(row);
    }
    // A buffer in RAM far below the stack, for data larger than the scratch slots.
    uint32_t bigBuffer(const void* data, size_t n) {
        const uint32_t addr = (badge().machine().readReg(UC_ARM_REG_SP) - 0x3000) & ~0xFFu;
        EXPECT_TRUE(badge().machine().writeMemory(addr, data, n));
        return addr;
    }

    std::set<std::string> watched;
    std::vector<RegWrite> writes;
};

}  // namespace tag7test

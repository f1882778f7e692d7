// The register framework: byte lanes, access kinds, hooks, unclaimed bytes, side effects.
#include <gtest/gtest.h>

#include "periph/reg_helpers.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

// A block with one register of every kind, laid out like a small peripheral:
//   0x00 CTRL   32-bit read-write, bits 31:24 not writable
//   0x04 FLAGS  8-bit W1C        0x05 MODE 8-bit    0x06 STAT 16-bit read-only
//   0x08 CMD    32-bit strobe    0x0C ENSET / 0x0E ENCLR 16-bit set/clear pair
//   0x10 FIFO   8-bit read with side effect   0x12 (2 bytes unclaimed)  0x14 WO 32-bit
class Block : public Peripheral {
public:
    explicit Block(SimContext& ctx) : Peripheral(ctx, "BLOCK", 0x40000000, 0x18) {
        addRegister(regdef(0x00, 4, "CTRL", 0x11223344, Access::ReadWrite, 0x00FFFFFF, {},
                           [this](uint32_t v, uint32_t old, uint32_t written, uint32_t lanes) {
                               ctrlWrites.push_back({v, old, written, lanes});
                           }));
        addRegister(regdef(0x04, 1, "FLAGS", 0xFF, Access::W1C));
        addRegister(regdef(0x05, 1, "MODE", 0));
        addRegister(regdef(0x06, 2, "STAT", 0xBEEF, Access::ReadOnly));
        addRegister(
            regdef(0x08, 4, "CMD", 0, Access::Strobe, ~0u, {},
                   [this](uint32_t v, uint32_t, uint32_t, uint32_t) { commands.push_back(v); }));
        auto pair = setClearPair(*this, 0x0E, 0x0C, 2, "ENCLR", "ENSET", 0x00FF);
        addRegister(pair.set);
        addRegister(pair.clear);
        addRegister(regdef(0x10, 1, "FIFO", 0, Access::ReadOnly, ~0u, [this](uint32_t) {
            markSideEffect();
            return fifoNext++;
        }));
        addRegister(regdef(0x14, 4, "WO", 0, Access::WriteOnly));
    }
    struct Write {
        uint32_t value, old, written, lanes;
    };
    std::vector<Write> ctrlWrites;
    std::vector<uint32_t> commands;
    uint32_t fifoNext = 0x41;
};

class PeriphRegisters : public ::testing::Test {
protected:
    fake::Context f;
    Block b{f.ctx};
};

TEST_F(PeriphRegisters, NarrowAccessesReachTheirByteLanes) {
    struct Case {
        uint32_t offset;
        unsigned size;
        uint32_t expect;
    };
    const Case reads[] = {
        {0x00, 4, 0x11223344}, {0x00, 2, 0x3344}, {0x02, 2, 0x1122}, {0x00, 1, 0x44},
        {0x01, 1, 0x33},       {0x03, 1, 0x11},   {0x06, 2, 0xBEEF}, {0x07, 1, 0xBE},
    };
    for (const Case& c : reads)
        EXPECT_EQ(b.busRead(c.offset, c.size), c.expect)
            << "offset " << c.offset << " size " << c.size;

    b.busWrite(0x01, 1, 0xAB);
    EXPECT_EQ(b.reg(0x00), 0x1122AB44u);
    b.busWrite(0x02, 2, 0xCDEF);  // byte 3 is outside writeMask: keeps 0x11
    EXPECT_EQ(b.reg(0x00), 0x11EFAB44u);
    ASSERT_EQ(b.ctrlWrites.size(), 2u);
    EXPECT_EQ(b.ctrlWrites[1].lanes, 0xFFFF0000u);
    EXPECT_EQ(b.ctrlWrites[1].written, 0xCDEF0000u);
    EXPECT_EQ(b.ctrlWrites[1].old, 0x1122AB44u);
    EXPECT_EQ(b.ctrlWrites[1].value, 0x11EFAB44u);
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(PeriphRegisters, WideAccessIsSplitOverSeveralRegisters) {
    // FLAGS (W1C, 0xFF), MODE, STAT (read-only) in one word.
    EXPECT_EQ(b.busRead(0x04, 4), 0xBEEF00FFu);
    b.busWrite(0x04, 2, 0x5A0F);  // clears FLAGS bits 3:0, stores MODE
    EXPECT_EQ(b.reg(0x04), 0xF0u);
    EXPECT_EQ(b.reg(0x05), 0x5Au);
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
    b.busWrite(0x04, 4, 0x12340000);  // the STAT half is read-only: reported, ignored
    EXPECT_EQ(b.reg(0x06), 0xBEEFu);
    EXPECT_EQ(b.reg(0x05), 0x00u);
    ASSERT_EQ(f.diag.reports.size(), 1u);
    EXPECT_NE(f.diag.reports[0].find("STAT"), std::string::npos) << f.diag.reports[0];
}

TEST_F(PeriphRegisters, WriteOneToClearIgnoresZeros) {
    b.busWrite(0x04, 1, 0x00);
    EXPECT_EQ(b.reg(0x04), 0xFFu);
    b.busWrite(0x04, 1, 0x81);
    EXPECT_EQ(b.reg(0x04), 0x7Eu);
    b.busWrite(0x04, 1, 0x81);
    EXPECT_EQ(b.reg(0x04), 0x7Eu);
}

TEST_F(PeriphRegisters, StrobeReadsZeroAndSetClearPairShareOneMask) {
    b.busWrite(0x08, 4, 0xA5000001);
    EXPECT_EQ(b.busRead(0x08, 4), 0u);
    EXPECT_EQ(b.commands, std::vector<uint32_t>{0xA5000001u});

    b.busWrite(0x0C, 2, 0x0081);
    b.busWrite(0x0C, 2, 0x0002);
    EXPECT_EQ(b.busRead(0x0C, 2), 0x83u);
    EXPECT_EQ(b.busRead(0x0E, 2), 0x83u);
    b.busWrite(0x0E, 2, 0x0001);
    EXPECT_EQ(b.busRead(0x0C, 2), 0x82u);
    b.busWrite(0x0C, 2, 0xFF00);  // outside the mask
    EXPECT_EQ(b.busRead(0x0C, 2), 0x82u);
}

TEST_F(PeriphRegisters, UnclaimedBytesAreReportedAndReadZero) {
    EXPECT_EQ(b.busRead(0x12, 2), 0u);
    ASSERT_EQ(f.diag.reports.size(), 1u);
    EXPECT_NE(f.diag.reports[0].find("BLOCK"), std::string::npos);
    EXPECT_NE(f.diag.reports[0].find("0x12"), std::string::npos) << f.diag.reports[0];

    // A word covering FIFO, the hole and nothing else: FIFO answers, the hole is reported.
    f.diag.reports.clear();
    EXPECT_EQ(b.busRead(0x10, 4) & 0xFF, 0x41u);
    EXPECT_EQ(f.diag.reports.size(), 1u);

    f.diag.reports.clear();
    b.busWrite(0x12, 1, 0x55);
    EXPECT_EQ(f.diag.reports.size(), 1u);
}

TEST_F(PeriphRegisters, WriteOnlyReadsZeroButStores) {
    b.busWrite(0x14, 4, 0xCAFEF00D);
    EXPECT_EQ(b.busRead(0x14, 4), 0u);
    EXPECT_EQ(b.reg(0x14), 0xCAFEF00Du);
}

TEST_F(PeriphRegisters, SideEffectFlagSeparatesPollingFromProgress) {
    b.busRead(0x06, 2);  // plain status read
    EXPECT_FALSE(b.lastAccessHadSideEffect());
    b.busRead(0x10, 1);  // FIFO pop
    EXPECT_TRUE(b.lastAccessHadSideEffect());
    b.busRead(0x00, 4);
    EXPECT_FALSE(b.lastAccessHadSideEffect());
    b.busWrite(0x05, 1, 0x00);  // plain store of the value already there
    EXPECT_FALSE(b.lastAccessHadSideEffect());
    b.busWrite(0x05, 1, 0x07);  // the stored value changes
    EXPECT_TRUE(b.lastAccessHadSideEffect());
    b.busWrite(0x00, 4, b.reg(0x00));  // same value, but a hook ran
    EXPECT_TRUE(b.lastAccessHadSideEffect());
    b.busWrite(0x04, 1, 0x00);  // W1C with zeros: nothing happens
    EXPECT_FALSE(b.lastAccessHadSideEffect());
    b.busWrite(0x08, 4, 1);  // strobe
    EXPECT_TRUE(b.lastAccessHadSideEffect());
}

TEST_F(PeriphRegisters, ResetRestoresEveryRegister) {
    b.busWrite(0x00, 4, 0);
    b.busWrite(0x04, 1, 0xFF);
    b.busWrite(0x0C, 2, 0xFF);
    b.reset();
    EXPECT_EQ(b.reg(0x00), 0x11223344u);
    EXPECT_EQ(b.reg(0x04), 0xFFu);
    EXPECT_EQ(b.busRead(0x0E, 2), 0u);
}

TEST_F(PeriphRegisters, OverlappingOrMisplacedRegistersAreRejected) {
    class Bad : public Peripheral {
    public:
        Bad(SimContext& ctx, uint32_t second) : Peripheral(ctx, "BAD", 0, 8) {
            addRegister(regdef(0x00, 4, "A"));
            addRegister(regdef(second, 2, "B"));
        }
    };
    EXPECT_THROW(Bad(f.ctx, 0x02), std::logic_error);  // overlaps A
    EXPECT_THROW(Bad(f.ctx, 0x08), std::logic_error);  // outside the block
    EXPECT_THROW(Bad(f.ctx, 0x05), std::logic_error);  // misaligned
    EXPECT_NO_THROW(Bad(f.ctx, 0x06));
}

}  // namespace
}  // namespace zsim

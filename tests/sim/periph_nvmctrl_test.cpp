// The flash controller model: page buffer, write and erase commands, region locks, busy time,
// status and error flags, bank swap and the SmartEEPROM commands, on a flash of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "periph/nvmctrl.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

// Flash as the core keeps it: programming clears bits, erasing sets them; the user row's
// words 1 (SmartEEPROM) and 2 (region locks) readable.
struct FakeFlash {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(Nvmctrl::kFlashSize, 0xFF);
    // Word 2 has a 1 for each unlocked region, so all ones leaves the whole flash writable. The
    // model picks up changes to the row only at its next reset().
    uint32_t userRow[3] = {0xFE9A9239, 0xAEECFF80, 0xFFFFFFFF};
    // The callback only counts requests; a test that needs the system reset carries it out with
    // nvm.reset().
    int resets = 0;

    // The callbacks hold a pointer to this object, so it must stay in place for as long as the
    // model may use them.
    FlashWritePath path() {
        return FlashWritePath{
            [this](uint32_t a, const void* d, size_t n) {
                if (a + n > bytes.size()) return false;
                // The AND models programming: 0x12345678 written over with 0xFFFF0000 leaves
                // 0x12340000.
                for (size_t i = 0; i < n; ++i) bytes[a + i] &= static_cast<const uint8_t*>(d)[i];
                return true;
            },
            [this](uint32_t a, size_t n) {
                if (a + n > bytes.size()) return false;
                std::memset(&bytes[a], 0xFF, n);
                return true;
            },
            [this](uint32_t a, void* d, size_t n) {
                // The whole read has to lie inside the row's three words (12 bytes); otherwise it
                // is tried against the main array below.
                if (a >= Nvmctrl::kUserRow && a + n <= Nvmctrl::kUserRow + sizeof userRow) {
                    std::memcpy(d, reinterpret_cast<uint8_t*>(userRow) + (a - Nvmctrl::kUserRow),
                                n);
                    return true;
                }
                if (a + n > bytes.size()) return false;
                std::memcpy(d, &bytes[a], n);
                return true;
            },
            [this] { ++resets; }};
    }
    // There is no bounds check: the caller keeps a + 4 within the array.
    uint32_t word(uint32_t a) const {
        uint32_t w;
        std::memcpy(&w, &bytes[a], 4);
        return w;
    }
};

class NvmctrlModel : public ::testing::Test {
protected:
    NvmctrlModel() {
        nvm.connectFlash(flash.path());
        // Reset only after the flash is connected, because it reads the region locks and
        // SmartEEPROM settings from the user row.
        nvm.reset();
    }
    // A test that provokes reports on purpose has to check and clear them itself, or it fails
    // here.
    void TearDown() override { EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text(); }

    void store(uint32_t addr, uint32_t v) { ASSERT_TRUE(nvm.cpuStore(addr, 4, v)); }
    void command(uint32_t cmd, uint32_t addr) {
        // The address goes first because the CTRLB write starts the command, with 0xA5 in the high
        // byte as the execution key.
        nvm.busWrite(Nvmctrl::ADDR, 4, addr);
        nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA500 | cmd);
    }
    bool ready() { return nvm.busRead(Nvmctrl::STATUS, 2) & Nvmctrl::kReady; }
    uint32_t flags() { return nvm.busRead(Nvmctrl::INTFLAG, 2); }
    // Writing ones clears flags; 0x07FF covers bits 0 to 10.
    void clearFlags() { nvm.busWrite(Nvmctrl::INTFLAG, 2, 0x07FF); }
    // The shift binds tighter than the OR: mode 3 gives 0x0004 | 0x30 = 0x0034.
    void setMode(uint32_t wmode) { nvm.busWrite(Nvmctrl::CTRLA, 2, 0x0004 | wmode << 4); }

    fake::Context f;
    // Declared before the model so that it is destroyed after it, as the model holds callbacks
    // into it.
    FakeFlash flash;
    Nvmctrl nvm{f.ctx};
};

TEST_F(NvmctrlModel, ManualPageWriteProgramsTheBufferAfterItsProgrammingTime) {
    store(0x4000, 0x12345678);
    // The last word of the same 512-byte page, 0x4000-0x41FF, so one page write covers both
    // stores.
    store(0x41FC, 0xCAFEF00D);
    EXPECT_EQ(flash.word(0x4000), 0xFFFFFFFFu) << "stores only fill the page buffer";
    EXPECT_TRUE(nvm.busRead(Nvmctrl::STATUS, 2) & Nvmctrl::kLoad);
    EXPECT_EQ(nvm.busRead(Nvmctrl::ADDR, 4), 0x41FCu);  // follows the stores

    // ADDR is not written here: the stores left it inside the page, and that selects the page to
    // program.
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA503);
    EXPECT_FALSE(ready());
    EXPECT_FALSE(nvm.busRead(Nvmctrl::STATUS, 2) & Nvmctrl::kLoad);
    // Stopping 1 us short shows that the contents change at the end of the programming time, not
    // when the command is given.
    f.runFor(Nvmctrl::kPageWriteTime - us(1));
    EXPECT_FALSE(ready());
    EXPECT_EQ(flash.word(0x4000), 0xFFFFFFFFu);
    f.runFor(us(1));
    EXPECT_TRUE(ready());
    EXPECT_EQ(flags(), Nvmctrl::kDone);
    EXPECT_EQ(flash.word(0x4000), 0x12345678u);
    EXPECT_EQ(flash.word(0x41FC), 0xCAFEF00Du);
    // A word that was never stored is programmed as all ones, which leaves the flash unchanged.
    EXPECT_EQ(flash.word(0x4004), 0xFFFFFFFFu);

    // Programming can only clear bits: a second write over the same word ANDs.
    store(0x4000, 0xFFFF0000);
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA503);
    f.runFor(Nvmctrl::kPageWriteTime);
    EXPECT_EQ(flash.word(0x4000), 0x12340000u);
}

TEST_F(NvmctrlModel, AutomaticModesWriteEachUnitWhenItsLastWordIsStored) {
    struct Case {
        uint32_t mode, unit;
    };
    for (Case c : {Case{1, 8}, Case{2, 16}, Case{3, 512}}) {
        SCOPED_TRACE(c.unit);
        // Bases 0x9000, 0xA000 and 0xB000 give each mode flash that is still erased.
        const uint32_t base = 0x8000 + 0x1000 * c.mode;
        setMode(c.mode);
        // Stops one word short of the unit: one store for 8 bytes, three for 16, 127 for 512.
        for (uint32_t off = 0; off + 4 < c.unit; off += 4) store(base + off, off);
        // A long wait rules out a write that was merely delayed, so only the last word can be what
        // starts it.
        f.runFor(ms(10));
        EXPECT_TRUE(ready());
        EXPECT_EQ(flash.word(base), 0xFFFFFFFFu) << "unit not complete yet";
        store(base + c.unit - 4, 0xA5A5A5A5);
        EXPECT_FALSE(ready());
        f.runFor(ms(10));
        // The first store was off = 0, so a programmed unit reads 0 here instead of the erased
        // value.
        EXPECT_EQ(flash.word(base), 0u);
        EXPECT_EQ(flash.word(base + c.unit - 4), 0xA5A5A5A5u);
        EXPECT_EQ(flash.word(base + c.unit), 0xFFFFFFFFu);
        EXPECT_FALSE(nvm.busRead(Nvmctrl::STATUS, 2) & Nvmctrl::kLoad);
    }
}

TEST_F(NvmctrlModel, BlockEraseSetsTheWholeBlockToFF) {
    // The zeros reach past both ends of the block, so an erase that runs too far in either
    // direction shows up in the neighbouring words.
    std::fill(flash.bytes.begin() + 0x3E000, flash.bytes.begin() + 0x42010, 0);
    command(0x01, 0x40100);  // inside the block 0x40000-0x41FFF
    EXPECT_FALSE(ready());
    f.runFor(Nvmctrl::kBlockEraseTime);
    EXPECT_TRUE(ready());
    EXPECT_EQ(flags(), Nvmctrl::kDone);
    EXPECT_EQ(flash.word(0x3FFFC), 0u);
    EXPECT_EQ(flash.word(0x40000), 0xFFFFFFFFu);
    EXPECT_EQ(flash.word(0x41FFC), 0xFFFFFFFFu);
    EXPECT_EQ(flash.word(0x42000), 0u);
}

TEST_F(NvmctrlModel, LockedRegionRefusesWriteAndEraseWithLockError) {
    std::fill(flash.bytes.begin() + 0x40000, flash.bytes.begin() + 0x40010, 0);
    // 0x40000 / 0x8000 = 8. A cleared RUNLOCK bit means locked.
    command(0x11, 0x40000);  // region 8 (32 KiB regions)
    f.runFor(ms(1));
    EXPECT_EQ(nvm.busRead(Nvmctrl::RUNLOCK, 4), ~(1u << 8));
    // The flags are compared for equality below, so nothing may remain from the lock command.
    clearFlags();

    // The two targets hold opposite values: a write that got through would turn ones into 0 at
    // 0x40200, and an erase would turn the zeros at 0x40000 into ones.
    store(0x40200, 0);
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA503);
    // No wait is needed after the refused write, as it leaves the controller idle; a busy
    // controller would add a report and fail TearDown.
    command(0x01, 0x40000);
    f.runFor(ms(10));
    EXPECT_EQ(flags(), Nvmctrl::kLocke);
    EXPECT_EQ(flash.word(0x40200), 0xFFFFFFFFu);
    EXPECT_EQ(flash.word(0x40000), 0u);

    // The last word of region 8, 0x40000-0x47FFF: any address inside the region selects it.
    command(0x12, 0x47FFC);
    f.runFor(ms(1));
    EXPECT_EQ(nvm.busRead(Nvmctrl::RUNLOCK, 4), 0xFFFFFFFFu);
    command(0x01, 0x40000);
    f.runFor(ms(10));
    EXPECT_EQ(flash.word(0x40000), 0xFFFFFFFFu);
}

TEST_F(NvmctrlModel, RegionLocksComeFromTheUserRowAtReset) {
    // Bits 0 and 31 are clear, so the first and last regions are locked; the store below falls in
    // region 0.
    flash.userRow[2] = 0x7FFFFFFE;
    nvm.reset();
    EXPECT_EQ(nvm.busRead(Nvmctrl::RUNLOCK, 4), 0x7FFFFFFEu);
    store(0x0, 0);
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA503);
    // The refusal is flagged at once, without running the scheduler.
    EXPECT_EQ(flags(), Nvmctrl::kLocke);
}

TEST_F(NvmctrlModel, ErrorsOfBadCommands) {
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0x5A01);  // wrong execution key
    EXPECT_EQ(flags(), Nvmctrl::kProge);
    EXPECT_TRUE(ready());
    clearFlags();
    command(0x01, 0x00FFFFF0 & 0x00FFFFFF);  // beyond the 1 MiB of flash
    EXPECT_EQ(flags(), Nvmctrl::kAddre);
    clearFlags();
    EXPECT_EQ(flags(), 0u);

    // A command while one runs is a firmware fault.
    command(0x01, 0x40000);
    // The first erase is still running, as no time has passed, so this one is reported instead of
    // started.
    command(0x01, 0x60000);
    ASSERT_EQ(f.diag.reports.size(), 1u);
    EXPECT_NE(f.diag.reports[0].find("busy"), std::string::npos);
    f.diag.reports.clear();
    // A command the model does not know, and a byte store into the buffer, are reported.
    f.runFor(ms(10));
    // The wait above lets the first erase finish; otherwise this could be reported as busy and not
    // as an unknown command.
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA504);
    // The store still returns true although it is reported.
    EXPECT_TRUE(nvm.cpuStore(0x100, 1, 0));
    EXPECT_EQ(f.diag.reports.size(), 2u);
    f.diag.reports.clear();
}

TEST_F(NvmctrlModel, BankSwapExchangesTheHalvesAndResets) {
    flash.bytes[0x10] = 0x11;
    // The same offset in the upper half: half of 1 MiB is 0x80000.
    flash.bytes[0x80010] = 0x22;
    EXPECT_TRUE(nvm.busRead(Nvmctrl::STATUS, 2) & Nvmctrl::kAfirst);
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA517);
    EXPECT_EQ(flash.resets, 1);
    EXPECT_EQ(flash.bytes[0x10], 0x22);
    EXPECT_EQ(flash.bytes[0x80010], 0x11);
    // The callback has only counted the request, so the test performs the reset itself before
    // reading which bank is first.
    nvm.reset();  // the system reset
    EXPECT_FALSE(nvm.busRead(Nvmctrl::STATUS, 2) & Nvmctrl::kAfirst);
}

TEST_F(NvmctrlModel, SmartEepromCommandsNeedItsBlocksInTheUserRow) {
    // The board's user row allocates none: both commands are refused.
    EXPECT_EQ(nvm.busRead(Nvmctrl::SEESTAT, 4), 0u);
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA532);
    // Sent with no wait in between: had the first command started, this one would be reported as
    // busy and fail TearDown.
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA533);
    EXPECT_EQ(flags(), Nvmctrl::kProge);
    EXPECT_TRUE(ready());

    // The low byte goes from 0x80 to 0x91: the low nibble is the block count and the bits above it
    // the page size.
    flash.userRow[1] = 0xAEECFF91;  // 1 block, page size 1
    nvm.reset();
    EXPECT_EQ(nvm.busRead(Nvmctrl::SEESTAT, 4), 0x00010100u);
    // Set directly in the register, because a bus write of 1 to INTFLAG clears the flag instead.
    nvm.reg(Nvmctrl::INTFLAG) = Nvmctrl::kSeesfull;  // the active sector has filled up
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA532);
    EXPECT_TRUE(nvm.busRead(Nvmctrl::SEESTAT, 4) & Nvmctrl::kSeeBusy);
    EXPECT_FALSE(ready());
    f.runFor(Nvmctrl::kSeeTime);
    EXPECT_EQ(nvm.busRead(Nvmctrl::SEESTAT, 4), 0x00010101u);  // the other sector, not busy
    // Equality with kDone also shows that the command has cleared kSeesfull.
    EXPECT_EQ(flags(), Nvmctrl::kDone);
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA533);
    f.runFor(Nvmctrl::kSeeTime);
    EXPECT_TRUE(ready());
}

}  // namespace
}  // namespace zsim

// The flash controller library on a booted badge: each operation's register writes and result,
// flash written, erased and read back, locked regions and the collected errors.
#include <numeric>

#include "libops_support.hpp"

namespace tag7test {
namespace {

constexpr uint32_t kCtrla = 0x00, kCtrlb = 0x04, kIntflag = 0x10, kAddr = 0x14;
// Done, address, programming, lock and NVM error flags: cleared when a collection starts.
constexpr uint32_t kCollected = 0x004F;
constexpr uint32_t kDone = 0x01, kProge = 0x04, kLocke = 0x08;
// An erased block far behind the program, in lock region 30 (32 KiB regions).
constexpr uint32_t kBlock = 0x000F0000;

RegWrite nvm(uint32_t offset, unsigned size, uint32_t value) {
    return {"NVMCTRL", offset, size, value};
}

class FlashLibrary : public LibopsTest {
protected:
    void SetUp() override {
        watched = {"NVMCTRL"};
        LibopsTest::SetUp();
    }
    // Polls the busy test as a caller would, then returns the collected errors.
    uint32_t waitAndCollect() {
        for (int i = 0; i < 100 && call("NVMCTRL_IsBusy") != 0; ++i) badge().runFor(us(200));
        EXPECT_EQ(call("NVMCTRL_IsBusy"), 0u);
        return call("NVMCTRL_ErrorGet");
    }
    uint32_t words(const std::vector<uint32_t>& w) { return scratch(w.data(), w.size() * 4, 1); }
    // Reads n bytes of flash through the library into RAM.
    std::vector<uint8_t> readBack(uint32_t address, uint32_t n) {
        const uint32_t dst = scratch(std::vector<uint8_t>(n, 0).data(), n, 2);
        EXPECT_EQ(call("NVMCTRL_Read", {dst, n, address}), 1u);
        return readBytes(dst, n);
    }
};

TEST_P(FlashLibrary, EachOperationWritesItsRegistersAndReturnsItsResult) {
    const uint32_t four = words({1, 2, 3, 4});
    std::vector<uint32_t> page(128, 0x5A5A5A5A);
    const uint32_t pageData = bigBuffer(page.data(), 512);
    const std::vector<OpRow> rows = {
        {"NVMCTRL_SetWriteMode", {0x30}, {nvm(kCtrla, 2, 0x0034)}, {}},
        {"NVMCTRL_SetWriteMode", {0x00}, {nvm(kCtrla, 2, 0x0004)}, {}},
        // Off the boundary: refused, nothing written, mode untouched.
        {"NVMCTRL_QuadWordWrite", {four, 0x00010002}, {nvm(kIntflag, 2, kCollected)}, 0},
        {"NVMCTRL_QuadWordWrite", {four, kBlock + 0x04}, {nvm(kIntflag, 2, kCollected)}, 0},
        {"NVMCTRL_DoubleWordWrite", {four, 0x00010001}, {nvm(kIntflag, 2, kCollected)}, 0},
        {"NVMCTRL_DoubleWordWrite", {four, kBlock + 0x0C}, {nvm(kIntflag, 2, kCollected)}, 0},
        {"NVMCTRL_ErrorGet", {}, {}, 0},
        // Automatic mode around the stores, manual again afterwards.
        {"NVMCTRL_QuadWordWrite",
         {four, kBlock + 0x10},
         {nvm(kIntflag, 2, kCollected), nvm(kCtrla, 2, 0x0024), nvm(kCtrla, 2, 0x0004)},
         1},
        {"NVMCTRL_IsBusy", {}, {}, 1},
        {"NVMCTRL_StatusGet", {}, {}, 0x0010},  // bank A first, not ready
    };
    expectTable(rows);
    EXPECT_EQ(waitAndCollect(), kDone);
    expectTable({
        {"NVMCTRL_DoubleWordWrite",
         {four, kBlock + 0x08},
         {nvm(kIntflag, 2, kCollected), nvm(kCtrla, 2, 0x0014), nvm(kCtrla, 2, 0x0004)},
         1},
    });
    EXPECT_EQ(waitAndCollect(), kDone);
    expectTable({{"NVMCTRL_PageWrite",
                  {pageData, kBlock + 0x200},
                  {nvm(kIntflag, 2, kCollected), nvm(kCtrlb, 2, 0xA503)},
                  1}});
    EXPECT_EQ(waitAndCollect(), kDone);
    expectTable({
        {"NVMCTRL_BlockErase",
         {kBlock + 0x2000},
         {nvm(kIntflag, 2, kCollected), nvm(kAddr, 4, kBlock + 0x2000), nvm(kCtrlb, 2, 0xA501)},
         1},
    });
    EXPECT_EQ(waitAndCollect(), kDone);
    expectTable({
        {"NVMCTRL_RegionLock", {kBlock}, {nvm(kAddr, 4, kBlock), nvm(kCtrlb, 2, 0xA511)}, {}},
    });
    waitAndCollect();
    expectTable({
        {"NVMCTRL_RegionLockStatusGet", {}, {}, ~(1u << 30)},
        {"NVMCTRL_RegionUnlock", {kBlock}, {nvm(kAddr, 4, kBlock), nvm(kCtrlb, 2, 0xA512)}, {}},
    });
    waitAndCollect();
    expectTable({
        {"NVMCTRL_RegionLockStatusGet", {}, {}, 0xFFFFFFFFu},
        {"NVMCTRL_StatusGet", {}, {}, 0x0011},  // ready, bank A first
        {"NVMCTRL_SmartEEPROM_IsBusy", {}, {}, 0},
        {"NVMCTRL_SmartEEPROMStatusGet", {}, {}, 0},  // no SmartEEPROM in the user row
        {"NVMCTRL_SmartEEPROM_IsActiveSectorFull", {}, {}, 0},
        {"NVMCTRL_SmartEEPROMSectorReallocate", {}, {nvm(kCtrlb, 2, 0xA532)}, {}},
        {"NVMCTRL_SmartEEPROMFlushPageBuffer",
         {},
         {nvm(kIntflag, 2, kCollected), nvm(kCtrlb, 2, 0xA533)},
         {}},
        // With no SmartEEPROM allocated the controller refuses the flush.
        {"NVMCTRL_ErrorGet", {}, {}, kProge},
    });
}

TEST_P(FlashLibrary, PageWrittenReadsBackAndEraseClearsTheBlock) {
    std::vector<uint32_t> page(128);
    std::iota(page.begin(), page.end(), 0x01020300u);
    EXPECT_EQ(call("NVMCTRL_PageWrite", {bigBuffer(page.data(), 512), kBlock + 0x400}), 1u);
    EXPECT_EQ(read32(kBlock + 0x400), 0xFFFFFFFFu) << "programmed only when the command ends";
    EXPECT_EQ(waitAndCollect(), kDone);
    const auto back = readBack(kBlock + 0x400, 256);
    EXPECT_EQ(std::memcmp(back.data(), page.data(), 256), 0);
    EXPECT_EQ(read32(kBlock + 0x5FC), page[127]);
    EXPECT_EQ(read32(kBlock + 0x600), 0xFFFFFFFFu);

    EXPECT_EQ(call("NVMCTRL_BlockErase", {kBlock}), 1u);
    EXPECT_EQ(call("NVMCTRL_IsBusy"), 1u);
    EXPECT_EQ(read32(kBlock + 0x400), page[0]);
    EXPECT_EQ(waitAndCollect(), kDone);
    EXPECT_EQ(readBack(kBlock + 0x400, 16), std::vector<uint8_t>(16, 0xFF));
}

TEST_P(FlashLibrary, LockedRegionRefusesAndItsErrorIsCollectedUntilTheNextWrite) {
    call("NVMCTRL_RegionLock", {kBlock + 0x100});
    waitAndCollect();
    EXPECT_EQ(call("NVMCTRL_QuadWordWrite", {words({0, 0, 0, 0}), kBlock}), 1u);
    EXPECT_EQ(waitAndCollect(), kLocke);
    EXPECT_EQ(call("NVMCTRL_ErrorGet"), kLocke);  // collected, not cleared by reading
    EXPECT_EQ(read32(kBlock), 0xFFFFFFFFu);

    // A rejected request starts a fresh collection too.
    EXPECT_EQ(call("NVMCTRL_DoubleWordWrite", {words({0, 0}), kBlock + 1}), 0u);
    EXPECT_EQ(call("NVMCTRL_ErrorGet"), 0u);

    call("NVMCTRL_RegionUnlock", {kBlock});
    waitAndCollect();
    EXPECT_EQ(call("NVMCTRL_QuadWordWrite", {words({0, 0, 0, 0x12345678}), kBlock}), 1u);
    // The earlier lock error is not reported for this write.
    EXPECT_EQ(waitAndCollect(), kDone);
    EXPECT_EQ(read32(kBlock + 12), 0x12345678u);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Libops, FlashLibrary, ::testing::Values("libops"));

}  // namespace tag7test

// NVMCTRL: flash controller. Wait states are not modelled (the CPU core has no flash timing);
// CTRLA keeps its settings. Flash programming is: CPU stores into flash fill the 512-byte page
// buffer; the write commands (by CTRLB, or automatically in the double-word, quad-word and page
// write modes) program it into flash, the block erase sets a block's bytes to 0xFF; locked
// regions refuse both. A command keeps the controller busy (STATUS.READY 0) for its programming
// time and sets INTFLAG.DONE at the end. Bank swap exchanges the two halves of flash and resets
// the system. The SmartEEPROM commands act on its status only (no SmartEEPROM data space).
// Commands the board's programs do not use are reported as not modelled.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/peripheral.hpp"
#include "core/scheduler.hpp"

namespace zsim {

// What the controller needs from the core: its write path into flash, reads of flash and the
// user row, and a system reset.
struct FlashWritePath {
    std::function<bool(uint32_t addr, const void* data, size_t n)> program;
    std::function<bool(uint32_t addr, size_t n)> erase;
    std::function<bool(uint32_t addr, void* dst, size_t n)> read;
    std::function<void()> systemReset;
};

class Nvmctrl : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x41004000;
    enum : uint32_t {
        CTRLA = 0x00,
        CTRLB = 0x04,
        PARAM = 0x08,
        INTENCLR = 0x0C,
        INTENSET = 0x0E,
        INTFLAG = 0x10,
        STATUS = 0x12,
        ADDR = 0x14,
        RUNLOCK = 0x18,
        PBLDATA0 = 0x1C,
        PBLDATA1 = 0x20,
        ECCERR = 0x24,
        DBGCTRL = 0x28,
        SEECFG = 0x2A,
        SEESTAT = 0x2C,
    };
    // INTFLAG
    static constexpr uint32_t kDone = 1u << 0, kAddre = 1u << 1, kProge = 1u << 2, kLocke = 1u << 3,
                              kNvme = 1u << 6, kSeesfull = 1u << 8;
    // STATUS
    static constexpr uint32_t kReady = 1u << 0, kLoad = 1u << 2, kAfirst = 1u << 4;
    // SEESTAT
    static constexpr uint32_t kSeeAsees = 1u << 0, kSeeLoad = 1u << 1, kSeeBusy = 1u << 2;
    // Geometry: 1 MiB in 2048 pages of 512 bytes, blocks of 16 pages, 32 lock regions, 2 banks.
    static constexpr uint32_t kFlashSize = 0x100000, kPageSize = 512, kBlockSize = 8192,
                              kRegions = 32, kRegionSize = kFlashSize / kRegions;
    static constexpr uint32_t kUserRow = 0x00804000;
    // Programming times (the controller's busy time per command).
    static constexpr SimTime kWordWriteTime = us(100), kPageWriteTime = us(2500),
                             kBlockEraseTime = ms(5), kLockTime = us(50), kSeeTime = ms(1);

    explicit Nvmctrl(SimContext& ctx);
    void connectFlash(FlashWritePath path) { flash_ = std::move(path); }
    // A CPU store into flash (the page buffer); false when nothing is connected.
    bool cpuStore(uint32_t addr, unsigned size, uint32_t value);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(pageBuffer_, loaded_, busy_, afirst_, busyEvent_);
    }
    bool busy() const { return busy_; }

private:
    void command(uint32_t value);
    void startBusy(SimTime t, std::function<void()> finish = {});
    void flag(uint32_t bits) { reg(INTFLAG) |= bits; }
    bool locked(uint32_t addr) const { return (reg(RUNLOCK) >> (addr / kRegionSize) & 1u) == 0; }
    // Programs the page buffer's bytes of [addr, addr + n) (within one page) and clears them.
    void programUnit(uint32_t addr, uint32_t n, SimTime t);
    void eraseBlock(uint32_t addr);
    void bankSwap();
    void seeCommand(bool reallocate);
    uint32_t userRowWord(unsigned i) const;

    FlashWritePath flash_;
    std::vector<uint8_t> pageBuffer_ = std::vector<uint8_t>(kPageSize, 0xFF);
    std::bitset<kPageSize / 4> loaded_;  // words of the page buffer written since it was cleared
    bool busy_ = false;
    bool afirst_ = true;  // bank A mapped first; kept across resets
    Scheduler::EventId busyEvent_ = 0;
};

}  // namespace zsim

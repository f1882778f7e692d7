#include "nvmctrl.hpp"

#include <cstdio>
#include <cstring>

#include "reg_helpers.hpp"

namespace zsim {

namespace {

constexpr uint32_t kKey = 0xA5;
enum : uint32_t {
    kCmdEraseBlock = 0x01,
    kCmdWritePage = 0x03,
    kCmdLockRegion = 0x11,
    kCmdUnlockRegion = 0x12,
    kCmdBankSwap = 0x17,
    kCmdSeeReallocate = 0x32,
    kCmdSeeFlush = 0x33,
};
// CTRLA write mode (bits 5:4).
enum : uint32_t { kManual = 0, kDoubleWord = 1, kQuadWord = 2, kPage = 3 };

}  // namespace

Nvmctrl::Nvmctrl(SimContext& ctx) : Peripheral(ctx, "NVMCTRL", kBase, 0x30) {
    // CTRLA: 2 AUTOWS, 5:4 WMODE, 7 SUSPEN, 11:8 RWS, 14 AHBNS0, 15 AHBNS1, 6 PRM ...
    addRegister(regdef(CTRLA, 2, "CTRLA", 0x0004, Access::ReadWrite, 0xCFF4));
    // CTRLB: 15:8 key 0xA5, 7:0 command; executes and reads back 0.
    addRegister(regdef(CTRLB, 2, "CTRLB", 0, Access::Strobe, ~0u, {},
                       [this](uint32_t v, uint32_t, uint32_t, uint32_t) { command(v); }));
    // PARAM: 2048 pages of 512 bytes (PSZ 6), 1 MiB.
    addRegister(regdef(PARAM, 4, "PARAM", 0x00060800, Access::ReadOnly));
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 2, "INTENCLR", "INTENSET", 0x07FF);
    addRegister(pair.clear);
    addRegister(pair.set);
    // INTFLAG: 0 DONE, 1 ADDRE, 2 PROGE, 3 LOCKE, 4 ECCSE, 5 ECCDE, 6 NVME, 7 SUSP, 8 SEESFULL,
    // 9 SEESOVF, 10 SEEWRC; write one to clear.
    addRegister(regdef(INTFLAG, 2, "INTFLAG", 0, Access::W1C, 0x07FF));
    // STATUS: 0 READY, 2 LOAD (page buffer loaded), 4 AFIRST (bank A mapped first).
    addRegister(regdef(STATUS, 2, "STATUS", 0, Access::ReadOnly, ~0u, [this](uint32_t) {
        return (busy_ ? 0u : kReady) | (loaded_.any() ? kLoad : 0u) | (afirst_ ? kAfirst : 0u);
    }));
    addRegister(regdef(ADDR, 4, "ADDR", 0, Access::ReadWrite, 0x00FFFFFF));
    // RUNLOCK: one bit per region, 1 = unlocked; loaded from the user row at reset.
    addRegister(regdef(RUNLOCK, 4, "RUNLOCK", 0xFFFFFFFF, Access::ReadOnly));
    addRegister(regdef(PBLDATA0, 4, "PBLDATA0", 0xFFFFFFFF, Access::ReadOnly));
    addRegister(regdef(PBLDATA1, 4, "PBLDATA1", 0xFFFFFFFF, Access::ReadOnly));
    addRegister(regdef(ECCERR, 4, "ECCERR", 0, Access::ReadOnly));
    addRegister(regdef(DBGCTRL, 1, "DBGCTRL", 0, Access::ReadWrite, 0x01));
    addRegister(regdef(SEECFG, 1, "SEECFG", 0, Access::ReadWrite, 0x03));
    // SEESTAT: 0 ASEES (active sector), 1 LOAD, 2 BUSY, 11:8 SBLK and 18:16 PSZ from the user
    // row (SBLK 0: no SmartEEPROM).
    addRegister(regdef(SEESTAT, 4, "SEESTAT", 0, Access::ReadOnly));
}

uint32_t Nvmctrl::userRowWord(unsigned i) const {
    uint32_t w = 0xFFFFFFFF;
    if (flash_.read) flash_.read(kUserRow + 4 * i, &w, 4);
    return w;
}

void Nvmctrl::reset() {
    Peripheral::reset();
    ctx_.sched.cancel(busyEvent_);
    busy_ = false;
    std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFF);
    loaded_.reset();
    // User row: word 1 bits 3:0 SmartEEPROM blocks, 6:4 its page size; word 2 region locks.
    const uint32_t see = userRowWord(1);
    reg(SEESTAT) = (see & 0xF) << 8 | (see >> 4 & 0x7) << 16;
    reg(RUNLOCK) = userRowWord(2);
}

bool Nvmctrl::cpuStore(uint32_t addr, unsigned size, uint32_t value) {
    if (!flash_.program) return false;
    markSideEffect();
    if (size != 4 || addr % 4) {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "%u-byte store at 0x%08X into the page buffer (word stores are)",
                      size, addr);
        report(ProblemKind::Unmodelled, buf);
        return true;
    }
    const uint32_t offset = addr % kPageSize;
    std::memcpy(&pageBuffer_[offset], &value, 4);
    loaded_.set(offset / 4);
    reg(ADDR) = addr;
    // Automatic write modes: the unit is programmed when its last word is stored.
    const uint32_t mode = reg(CTRLA) >> 4 & 3;
    const uint32_t unit = mode == kDoubleWord ? 8 : mode == kQuadWord ? 16 : kPageSize;
    if (mode != kManual && (offset % unit) == unit - 4)
        programUnit(addr - (offset % unit), unit, mode == kPage ? kPageWriteTime : kWordWriteTime);
    return true;
}

void Nvmctrl::startBusy(SimTime t, std::function<void()> finish) {
    busy_ = true;
    busyEvent_ = ctx_.sched.after(t, [this, finish = std::move(finish)] {
        busy_ = false;
        if (finish) finish();
        flag(kDone);
    });
}

void Nvmctrl::programUnit(uint32_t addr, uint32_t n, SimTime t) {
    const uint32_t offset = addr % kPageSize;
    if (addr + n > kFlashSize) {
        flag(kAddre);
    } else if (locked(addr)) {
        flag(kLocke);
    } else {
        std::vector<uint8_t> data(pageBuffer_.begin() + offset, pageBuffer_.begin() + offset + n);
        startBusy(t, [this, addr, data] { flash_.program(addr, data.data(), data.size()); });
    }
    // The programmed (or refused) part of the buffer is cleared either way.
    std::fill(pageBuffer_.begin() + offset, pageBuffer_.begin() + offset + n, 0xFF);
    for (uint32_t w = offset / 4; w < (offset + n) / 4; ++w) loaded_.reset(w);
}

void Nvmctrl::eraseBlock(uint32_t addr) {
    const uint32_t block = addr - addr % kBlockSize;
    if (addr >= kFlashSize) {
        flag(kAddre);
    } else if (locked(block)) {
        flag(kLocke);
    } else {
        startBusy(kBlockEraseTime, [this, block] { flash_.erase(block, kBlockSize); });
    }
}

void Nvmctrl::bankSwap() {
    // The bank mapped at 0 changes; the core sees the other half's contents from address 0.
    std::vector<uint8_t> all(kFlashSize);
    if (flash_.read && flash_.read(0, all.data(), kFlashSize) && flash_.erase(0, kFlashSize)) {
        const uint32_t half = kFlashSize / 2;
        flash_.program(0, all.data() + half, half);
        flash_.program(half, all.data(), half);
        afirst_ = !afirst_;
    }
    if (flash_.systemReset) flash_.systemReset();
}

void Nvmctrl::seeCommand(bool reallocate) {
    if ((reg(SEESTAT) >> 8 & 0xF) == 0) {  // no SmartEEPROM allocated in the user row
        flag(kProge);
        return;
    }
    reg(SEESTAT) |= kSeeBusy;
    startBusy(kSeeTime, [this, reallocate] {
        reg(SEESTAT) &= ~kSeeBusy;
        if (reallocate) {
            reg(SEESTAT) ^= kSeeAsees;  // the other sector becomes the active one
            reg(INTFLAG) &= ~kSeesfull;
        } else {
            reg(SEESTAT) &= ~kSeeLoad;
        }
    });
}

void Nvmctrl::command(uint32_t v) {
    if ((v >> 8 & 0xFF) != kKey) {
        flag(kProge);  // wrong execution key: nothing done
        return;
    }
    const uint32_t cmd = v & 0x7F;
    char buf[96];
    if (busy_) {
        std::snprintf(buf, sizeof buf, "flash command 0x%04X while the controller is busy", v);
        report(ProblemKind::Misuse, buf);
        return;
    }
    const uint32_t addr = reg(ADDR);
    if (!flash_.program) {
        std::snprintf(buf, sizeof buf, "flash command 0x%04X with no flash connected", v);
        report(buf);
        return;
    }
    switch (cmd) {
        case kCmdEraseBlock:
            eraseBlock(addr);
            break;
        case kCmdWritePage:
            programUnit(addr - addr % kPageSize, kPageSize, kPageWriteTime);
            break;
        case kCmdLockRegion:
        case kCmdUnlockRegion:
            if (addr >= kFlashSize) {
                flag(kAddre);
                break;
            }
            startBusy(kLockTime, [this, cmd, region = addr / kRegionSize] {
                if (cmd == kCmdLockRegion)
                    reg(RUNLOCK) &= ~(1u << region);
                else
                    reg(RUNLOCK) |= 1u << region;
            });
            break;
        case kCmdBankSwap:
            bankSwap();
            break;
        case kCmdSeeReallocate:
        case kCmdSeeFlush:
            seeCommand(cmd == kCmdSeeReallocate);
            break;
        default:
            std::snprintf(buf, sizeof buf, "flash command 0x%04X (CTRLB)", v);
            report(ProblemKind::Unmodelled, buf);
            break;
    }
}

}  // namespace zsim

// The memory the CPU sees outside the registers: flash from address 0, RAM, the factory
// calibration word and the user row in the NVM area, the page the host's function calls return
// to, and the table of peripheral blocks on the peripheral bus.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.hpp"
#include "peripheral.hpp"

namespace zsim {

class MemoryMap {
public:
    static constexpr uint32_t kCalibPage = 0x00800000, kCalibOffset = 0x80;
    static constexpr uint32_t kUserRowPage = 0x00804000, kUserRowSize = 512;
    static constexpr uint32_t kNvmPageSize = 0x1000;
    static constexpr uint32_t kPeriphBase = 0x40000000, kPeriphSize = 0x04000000;
    static constexpr uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;
    static constexpr uint32_t kCallPage = 0x1E000000, kCallPageSize = 0x1000;

    // Allocates flash, RAM and the call page and maps them into the engine (flash and the call
    // page read-only). The NVM area and the register spaces are mapped by the core, which
    // answers their accesses.
    MemoryMap(uc_engine* uc, uint32_t flashSize, uint32_t ramBase, uint32_t ramSize);

    uint32_t flashSize() const { return flashSize_; }
    uint32_t ramBase() const { return ramBase_; }
    uint32_t ramSize() const { return ramSize_; }

    // Host memory behind `n` bytes at `addr` in RAM or flash (and, for reading, the call page);
    // null when any byte lies outside them.
    uint8_t* host(uint32_t addr, size_t n, bool forWrite);
    uint16_t halfword(uint32_t addr);  // 0 where nothing is mapped
    bool readWord(uint32_t addr, uint32_t& v);

    // Power-on contents: RAM cleared, flash and the user row erased and then loaded from the
    // image, the calibration word set. `report` gets every part of the image that lies nowhere.
    void load(const ElfImage& image, uint64_t calibrationWord,
              const std::function<void(const std::string&)>& report);

    // One byte of the calibration word or the user row; false elsewhere in the NVM area.
    bool nvmByte(uint32_t addr, uint8_t& byte) const;
    bool inNvmArea(uint32_t addr) const {
        return addr >= kCalibPage && addr < kUserRowPage + kNvmPageSize;
    }

    // The write path of the flash controller: in flash or the user row, programming can only
    // clear bits (each byte becomes old & new), erasing sets every byte to 0xFF. Code already
    // translated from the range is dropped, so that changed instructions run as changed.
    // Alignment to rows and pages is the controller's business. False, and nothing changed,
    // when the range is not wholly in flash or wholly in the user row.
    bool programFlash(uint32_t addr, const void* data, size_t n);
    bool eraseFlash(uint32_t addr, size_t n);
    // Drops translated code of [addr, addr + n) in flash or RAM after the host changed it.
    void codeChanged(uint32_t addr, size_t n);
    // RAM, and flash with the user row and the calibration word as they are now. Flash is put
    // back (and its translated code dropped) only when it was programmed since.
    void keepState(StateKeeper& k);

    // Peripheral blocks, sorted by base; attach() throws for a block outside the peripheral
    // space or overlapping another.
    void attach(Peripheral& p);
    Peripheral* peripheralAt(uint32_t addr, unsigned size);
    const std::vector<Peripheral*>& peripherals() const { return periphs_; }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using HostBuffer = std::unique_ptr<uint8_t, FreeDeleter>;
    static HostBuffer allocPages(size_t n);
    uint8_t* nvmTarget(uint32_t addr, size_t n);

    uc_engine* uc_;
    uint32_t flashSize_, ramBase_, ramSize_;
    HostBuffer flash_, ram_, callPage_;
    std::array<uint8_t, 8> calib_{};
    std::array<uint8_t, kUserRowSize> userRow_{};
    std::vector<Peripheral*> periphs_;
    Peripheral* lastPeriph_ = nullptr;
    // The contents of flash and the user row: a new number for every change, never reused.
    uint64_t nvmVersion_ = 0, nvmVersions_ = 0;
    void nvmChanged() { nvmVersion_ = ++nvmVersions_; }
};

}  // namespace zsim

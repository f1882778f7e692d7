// The memory map: flash, RAM and the call page as host memory, the NVM area (calibration word,
// user row) and its write path, and the dispatch of register accesses to the System Control
// Space and the peripheral blocks.
#include "memory_map.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "machine_impl.hpp"

namespace zsim {

// aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up to whole
// pages: 5000 becomes 8192. The memory has to go back through std::free, which HostBuffer's
// deleter does.
MemoryMap::HostBuffer MemoryMap::allocPages(size_t n) {
    void* p = std::aligned_alloc(4096, (n + 4095) & ~size_t(4095));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, n);
    return HostBuffer(static_cast<uint8_t*>(p));
}

MemoryMap::MemoryMap(uc_engine* uc, uint32_t flashSize, uint32_t ramBase, uint32_t ramSize)
    : uc_(uc), flashSize_(flashSize), ramBase_(ramBase), ramSize_(ramSize) {
    // The engine maps whole 4 KiB pages. Flash starts at 0 and may reach up to kCalibPage,
    // 0x00800000, but not beyond, so it cannot cover the NVM pages.
    if (flashSize == 0 || flashSize % 0x1000 || flashSize > kCalibPage)
        throw std::invalid_argument("flash size must be a multiple of 4 KiB up to 8 MiB");
    if (ramSize == 0 || ramSize % 0x1000 || ramBase % 0x1000)
        throw std::invalid_argument("RAM base and size must be multiples of 4 KiB");
    flash_ = allocPages(flashSize);
    ram_ = allocPages(ramSize);
    callPage_ = allocPages(kCallPageSize);
    for (uint32_t i = 0; i < kCallPageSize; i += 2) {  // BKPT 0xFF throughout
        // The opcode 0xBEFF is stored low byte first and fills each halfword, so a return to any
        // even offset in the page hits a breakpoint.
        callPage_.get()[i] = 0xFF;
        callPage_.get()[i + 1] = 0xBE;
    }
    // The engine works directly on these buffers, so they must live as long as the mapping. Host
    // writes are visible to the CPU at once, but code already translated from the old bytes is not
    // renewed, hence codeChanged(). Flash has no write permission: a CPU store there ends as
    // UC_MEM_WRITE_PROT.
    check(uc_mem_map_ptr(uc, 0, flashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.get()), "map flash");
    check(uc_mem_map_ptr(uc, ramBase, ramSize, UC_PROT_ALL, ram_.get()), "map RAM");
    check(
        uc_mem_map_ptr(uc, kCallPage, kCallPageSize, UC_PROT_READ | UC_PROT_EXEC, callPage_.get()),
        "map call page");
}

// A writable pointer into flash counts as a change as soon as it is handed out, before the caller
// has written anything. Dropping translated code is left to the caller.
uint8_t* MemoryMap::host(uint32_t addr, size_t n, bool forWrite) {
    auto within = [&](uint32_t b, uint32_t size) {
        // Compares n with the room left instead of forming addr + n, which could wrap. In RAM of
        // 0x1000 bytes, offset 0xFFE leaves 2 bytes, so n = 2 passes and n = 4 fails.
        return addr >= b && addr - b <= size && n <= size - (addr - b);
    };
    if (within(ramBase_, ramSize_)) return ram_.get() + (addr - ramBase_);
    if (within(0, flashSize_)) {
        if (forWrite) nvmChanged();
        return flash_.get() + addr;
    }
    // A write request for the call page falls through to null, which keeps its breakpoints intact.
    if (!forWrite && within(kCallPage, kCallPageSize)) return callPage_.get() + (addr - kCallPage);
    return nullptr;
}

uint16_t MemoryMap::halfword(uint32_t addr) {
    const uint8_t* p = host(addr, 2, false);
    if (!p) return 0;
    uint16_t v;
    // memcpy because addr need not be aligned.
    std::memcpy(&v, p, 2);
    return v;
}

// Leaves v untouched when it returns false.
bool MemoryMap::readWord(uint32_t addr, uint32_t& v) {
    const uint8_t* p = host(addr, 4, false);
    if (!p) return false;
    std::memcpy(&v, p, 4);
    return true;
}

// The order matters: the areas are filled first, then segments are copied, then the __config_
// sections, so a section wins over a segment for the same bytes. A segment must fit wholly into
// one area; one that straddles a border is reported and none of it is loaded.
void MemoryMap::load(const ElfImage& image, uint64_t calibrationWord,
                     const std::function<void(const std::string&)>& report) {
    // RAM holds garbage at power-on: a fixed pseudo-random pattern with no zero byte.
    for (uint32_t i = 0, x = 0x2545F491u; i < ramSize_; ++i, x = x * 1664525u + 1013904223u)
        ram_.get()[i] = uint8_t(x >> 24) | 0x01;
    std::memset(flash_.get(), 0xFF, flashSize_);  // erased flash
    userRow_.fill(0xFF);
    for (const Segment& seg : image.segments()) {
        const uint32_t n = uint32_t(seg.bytes.size());
        // host() covers flash and RAM. The user row is not mapped as memory, so it needs the
        // branch below.
        if (uint8_t* p = host(seg.addr, n, true)) {
            std::memcpy(p, seg.bytes.data(), n);
        } else if (seg.addr >= kUserRowPage && seg.addr - kUserRowPage + n <= kUserRowSize) {
            std::memcpy(userRow_.data() + (seg.addr - kUserRowPage), seg.bytes.data(), n);
        } else {
            report("image: " + std::to_string(n) + " bytes at " + hex(seg.addr) +
                   " lie outside flash, RAM and the user row; not loaded");
        }
    }
    // The user-row words are named sections; they may or may not form a segment of their own.
    for (const Section& sec : image.sections()) {
        // rfind with position 0 is a prefix test. A matching section outside the user row is
        // skipped without a report.
        if (sec.name.rfind("__config_", 0) != 0) continue;
        const uint32_t n = uint32_t(sec.bytes.size());
        if (sec.addr >= kUserRowPage && sec.addr - kUserRowPage + n <= kUserRowSize)
            std::memcpy(userRow_.data() + (sec.addr - kUserRowPage), sec.bytes.data(), n);
    }
    // Low byte first, the order in which nvmRead() puts it together again: for 0x1122334455667788,
    // calib_[0] is 0x88 and calib_[7] is 0x11.
    for (int i = 0; i < 8; ++i) calib_[size_t(i)] = uint8_t(calibrationWord >> (8 * i));
    // host() counted the flash segments, but not the erase or the user row, so the version moves
    // once more here. A snapshot taken before the load then knows that it has to restore.
    nvmChanged();

    // Translated code of the old contents goes (a full flush of the engine's cache would cost
    // tens of milliseconds).
    uc_ctl_remove_cache(uc_, 0, flashSize_);
    // The last argument is an end address, not a length. It is formed in 64 bits so that RAM
    // ending at 4 GiB does not wrap to 0.
    uc_ctl_remove_cache(uc_, ramBase_, uint64_t(ramBase_) + ramSize_);
}

// The calibration word takes up 8 bytes, 0x00800080 to 0x00800087. Elsewhere in its page, and past
// the user row's 512 bytes, the result is false and byte stays unset.
bool MemoryMap::nvmByte(uint32_t a, uint8_t& byte) const {
    if (a >= kCalibPage + kCalibOffset && a < kCalibPage + kCalibOffset + 8) {
        byte = calib_[a - kCalibPage - kCalibOffset];
        return true;
    }
    if (a >= kUserRowPage && a < kUserRowPage + kUserRowSize) {
        byte = userRow_[a - kUserRowPage];
        return true;
    }
    return false;
}

// Returns the bytes that programming and erasing may change, or null. An empty range counts as a
// failure, so programming 0 bytes returns false. 8 bytes at 0x008041FC fail as well, since only 4
// of the user row's 512 are left there.
uint8_t* MemoryMap::nvmTarget(uint32_t addr, size_t n) {
    if (n == 0) return nullptr;
    if (addr < flashSize_ && n <= flashSize_ - addr) return flash_.get() + addr;
    if (addr >= kUserRowPage && addr - kUserRowPage < kUserRowSize &&
        n <= kUserRowSize - (addr - kUserRowPage))
        return userRow_.data() + (addr - kUserRowPage);
    return nullptr;
}

bool MemoryMap::programFlash(uint32_t addr, const void* data, size_t n) {
    uint8_t* p = nvmTarget(addr, n);
    if (!p) return false;
    const auto* src = static_cast<const uint8_t*>(data);
    // A cleared bit stays cleared until an erase: programming 0x3C over 0xF0 leaves 0x30, while
    // over an erased 0xFF it gives 0x3C.
    for (size_t i = 0; i < n; ++i) p[i] &= src[i];
    nvmChanged();
    codeChanged(addr, n);
    return true;
}

bool MemoryMap::eraseFlash(uint32_t addr, size_t n) {
    uint8_t* p = nvmTarget(addr, n);
    if (!p) return false;
    std::memset(p, 0xFF, n);
    nvmChanged();
    codeChanged(addr, n);
    return true;
}

// Looks only at where the range starts, so callers pass a range that lies within one area. A
// user-row address matches neither test and nothing is dropped: its reads go through callbacks,
// not mapped memory.
void MemoryMap::codeChanged(uint32_t addr, size_t n) {
    const bool inFlash = addr < flashSize_;
    const bool inRam = addr >= ramBase_ && addr - ramBase_ < ramSize_;
    if (inFlash || inRam) uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + n);
}

void MemoryMap::keepState(StateKeeper& k) {
    // The copy sits behind a shared_ptr, so copying the lambda below does not copy the whole RAM.
    auto ram = std::make_shared<std::vector<uint8_t>>(ram_.get(), ram_.get() + ramSize_);
    k.add([this, ram] { std::memcpy(ram_.get(), ram->data(), ramSize_); });
    auto flash = std::make_shared<std::vector<uint8_t>>(flash_.get(), flash_.get() + flashSize_);
    k.add([this, flash, version = nvmVersion_, userRow = userRow_] {
        // Equal numbers mean equal contents, so flash untouched since the snapshot is not copied.
        // nvmVersions_ is not put back: after a snapshot at 5, programming makes 6, a restore
        // returns to 5 and the next change makes 7, so a snapshot taken at 6 is not mistaken for
        // it.
        if (nvmVersion_ == version) return;
        std::memcpy(flash_.get(), flash->data(), flashSize_);
        userRow_ = userRow;
        // With the old number back in place, a second restore of the same snapshot returns early.
        nvmVersion_ = version;
        codeChanged(0, flashSize_);
    });
    k.keep(calib_, lastPeriph_);
}

void MemoryMap::attach(Peripheral& p) {
    // The base is tested first because the subtraction relies on it. The end is formed in 64 bits,
    // so a huge size cannot wrap and pass.
    if (p.base() < kPeriphBase || p.size() == 0 ||
        p.base() - kPeriphBase + uint64_t(p.size()) > kPeriphSize)
        throw std::invalid_argument(p.name() + ": block outside the peripheral space");
    // The ranges are half-open: a block that ends at 0x40000400 and one that starts there do not
    // overlap.
    for (const Peripheral* q : periphs_)
        if (p.base() < q->base() + q->size() && q->base() < p.base() + p.size())
            throw std::invalid_argument(p.name() + " overlaps " + q->name());
    // Keeps periphs_ sorted by base, which the binary search in peripheralAt() relies on. Only the
    // pointer is stored, so the block must outlive its use here.
    periphs_.insert(std::upper_bound(periphs_.begin(), periphs_.end(), &p,
                                     [](const Peripheral* a, const Peripheral* b) {
                                         return a->base() < b->base();
                                     }),
                    &p);
}

// The whole access has to lie in one block: 4 bytes that start 2 bytes before a block's end give
// null, even if another block follows directly.
Peripheral* MemoryMap::peripheralAt(uint32_t addr, unsigned size) {
    auto fits = [&](const Peripheral* p) {
        return addr >= p->base() && addr - p->base() + size <= p->size();
    };
    // Repeated accesses to one block skip the search. Blocks do not overlap, so a hit here is the
    // block the search would find.
    if (lastPeriph_ && fits(lastPeriph_)) return lastPeriph_;
    // This finds the first block whose base lies above addr, so only the one before it can hold
    // addr. With blocks at 0x40000000 and 0x40001000, addr 0x40000010 finds the second and tests
    // the first. Below the lowest base there is nothing before it, hence the begin() test.
    auto it = std::upper_bound(periphs_.begin(), periphs_.end(), addr,
                               [](uint32_t a, const Peripheral* p) { return a < p->base(); });
    if (it == periphs_.begin() || !fits(*(it - 1))) return nullptr;
    lastPeriph_ = *(it - 1);
    return lastPeriph_;
}

// ---------------------------------------------------------------------------------------------
// Register accesses of the CPU

namespace {

using Impl = Machine::Impl;

// Models see the time of the block that makes the access, and an event one of them schedules
// or cancels moves the running block hook's limit.
template <class Access>
auto timed(void* user, Access access) {
    Impl& s = *static_cast<Impl*>(user);
    s.syncTime();
    // A read's result has to be held while afterAccess() runs; a void access has nothing to hold,
    // hence the two branches.
    if constexpr (std::is_void_v<decltype(access(s))>) {
        access(s);
        s.afterAccess();
    } else {
        const auto v = access(s);
        s.afterAccess();
        return v;
    }
}

// The engine passes the offset from the start of the mapped area, so the callbacks add the base
// again to get the address the Impl methods expect.
uint64_t onPeriphRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return timed(user, [&](Impl& s) {
        return s.peripheralRead(MemoryMap::kPeriphBase + uint32_t(off), size);
    });
}
void onPeriphWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    timed(user, [&](Impl& s) {
        s.peripheralWrite(MemoryMap::kPeriphBase + uint32_t(off), size, uint32_t(v));
    });
}
uint64_t onPpbRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return timed(user,
                 [&](Impl& s) { return s.ppbRead(MemoryMap::kPpbBase + uint32_t(off), size); });
}
void onPpbWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    timed(user,
          [&](Impl& s) { s.ppbWrite(MemoryMap::kPpbBase + uint32_t(off), size, uint32_t(v)); });
}
// Goes without timed(): these bytes do not depend on simulated time, and reading them schedules no
// event.
uint64_t onCalibRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return static_cast<Impl*>(user)->nvmRead(MemoryMap::kCalibPage + uint32_t(off), size);
}
void onCalibWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    static_cast<Impl*>(user)->nvmWrite(MemoryMap::kCalibPage + uint32_t(off), size, uint32_t(v));
}
uint64_t onUserRowRead(uc_engine*, uint64_t off, unsigned size, void* user) {
    return static_cast<Impl*>(user)->nvmRead(MemoryMap::kUserRowPage + uint32_t(off), size);
}
void onUserRowWrite(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
    static_cast<Impl*>(user)->nvmWrite(MemoryMap::kUserRowPage + uint32_t(off), size, uint32_t(v));
}

}  // namespace

// The engine keeps this as the callbacks' user pointer, so the Impl must stay at its address while
// the engine can run. Whole pages are mapped, so accesses to their empty parts arrive here too and
// are sorted out by nvmRead().
void Machine::Impl::mapRegisters() {
    using M = MemoryMap;
    check(uc_mmio_map(uc, M::kCalibPage, M::kNvmPageSize, onCalibRead, this, onCalibWrite, this),
          "map calibration area");
    check(uc_mmio_map(uc, M::kUserRowPage, M::kNvmPageSize, onUserRowRead, this, onUserRowWrite,
                      this),
          "map user row");
    check(uc_mmio_map(uc, M::kPeriphBase, M::kPeriphSize, onPeriphRead, this, onPeriphWrite, this),
          "map peripherals");
    check(uc_mmio_map(uc, M::kPpbBase, M::kPpbSize, onPpbRead, this, onPpbWrite, this),
          "map private peripheral bus");
}

// progress moves only for a read that had a side effect, whereas a write counts whether or not a
// block claims it. A loop that polls a plain status register therefore leaves it still.
uint64_t Machine::Impl::peripheralRead(uint32_t addr, unsigned size) {
    Peripheral* p = mem.peripheralAt(addr, size);
    if (!p) {
        m.report("unclaimed read of " + std::to_string(size) + " bytes at " + hex(addr));
        return 0;
    }
    // The engine calls in from C code, which an exception must not cross, so one thrown by a model
    // becomes a fault and the read gives 0.
    try {
        const uint32_t v = p->busRead(addr - p->base(), size);
        if (p->lastAccessHadSideEffect()) ++progress;
        return v;
    } catch (const std::exception& ex) {
        fault("model error", p->name() + ": " + ex.what(), block);
        return 0;
    }
}

void Machine::Impl::peripheralWrite(uint32_t addr, unsigned size, uint32_t value) {
    ++progress;
    Peripheral* p = mem.peripheralAt(addr, size);
    if (!p) {
        m.report("unclaimed write of " + hex(value) + " (" + std::to_string(size) + " bytes) at " +
                 hex(addr));
        return;
    }
    try {
        p->busWrite(addr - p->base(), size, value);
        // Runs only after busWrite() has returned normally, and gets the offset within the block.
        // An exception from the observer is caught below too and reported under the block's name.
        if (writeObserver) writeObserver(p->name(), addr - p->base(), size, value);
    } catch (const std::exception& ex) {
        fault("model error", p->name() + ": " + ex.what(), block);
    }
}

uint64_t Machine::Impl::ppbRead(uint32_t addr, unsigned size) {
    uint32_t v = 0;
    bool sideEffect = false;
    // The first comparison keeps the subtraction from wrapping. scs.read() may still refuse an
    // address inside its range; that is reported like one outside and reads 0.
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        scs.read(addr, size, v, sideEffect)) {
        if (sideEffect) ++progress;
        return v;
    }
    m.report("unclaimed read of " + std::to_string(size) + " bytes at " + hex(addr) +
             " (private peripheral bus)");
    return 0;
}

void Machine::Impl::ppbWrite(uint32_t addr, unsigned size, uint32_t value) {
    ++progress;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        scs.write(addr, size, value))
        return;
    m.report("unclaimed write of " + hex(value) + " (" + std::to_string(size) + " bytes) at " +
             hex(addr) + " (private peripheral bus)");
}

// Builds the value low byte first: bytes 0x34 and 0x12 give 0x1234. A single byte outside the two
// areas spoils the whole access, which is reported once and reads 0 with no partial value.
uint64_t Machine::Impl::nvmRead(uint32_t addr, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        uint8_t byte;
        if (!mem.nvmByte(addr + i, byte)) {
            m.report("unclaimed read of " + std::to_string(size) + " bytes at " + hex(addr) +
                     " (NVM calibration and user-row area)");
            return 0;
        }
        v |= uint64_t(byte) << (8 * i);
    }
    return v;
}

// A CPU store does not change these bytes; the user row changes through programFlash() and
// eraseFlash(), the calibration word through load().
void Machine::Impl::nvmWrite(uint32_t addr, unsigned size, uint32_t value) {
    fault("write to read-only memory",
          "write of " + hex(value) + " (" + std::to_string(size) + " bytes) at " + hex(addr) +
              " (NVM calibration and user-row area)",
          block);
}

bool Machine::Impl::badAccess(uc_mem_type type, uint32_t addr, int size) {
    const char* kind = "bad access";
    switch (type) {
        case UC_MEM_READ_UNMAPPED:
            kind = "unmapped read";
            break;
        case UC_MEM_WRITE_UNMAPPED:
            kind = "unmapped write";
            break;
        case UC_MEM_FETCH_UNMAPPED:
            kind = "unmapped fetch";
            break;
        case UC_MEM_WRITE_PROT:
            kind = "write to read-only memory";
            break;
        case UC_MEM_FETCH_PROT:
            kind = "fetch from non-executable memory";
            break;
        case UC_MEM_READ_PROT:
            kind = "read of protected memory";
            break;
        default:
            break;
    }
    fault(kind, std::to_string(size) + "-byte access at " + hex(addr), reg(UC_ARM_REG_PC));
    // False from a unicorn memory hook means that the access was not repaired, so the engine stops
    // instead of retrying it.
    return false;
}

// ---------------------------------------------------------------------------------------------
// Memory access of tests, tools and bus masters

void Machine::attach(Peripheral& p) {
    impl_->mem.attach(p);
}

// Asks plain memory first and peripherals last. Blocks are asked through peek(), not busRead() as
// for the CPU, and progress is not touched.
uint32_t Machine::read32(uint32_t addr) {
    Impl& s = *impl_;
    uint32_t v = 0;
    if (s.readWord(addr, v)) return v;
    // An address in the NVM area does not reach the throw below: an empty spot is reported by
    // nvmRead() and reads 0.
    if (s.mem.inNvmArea(addr)) return uint32_t(s.nvmRead(addr, 4));
    bool sideEffect = false;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        s.scs.read(addr, 4, v, sideEffect, true))
        return v;
    if (Peripheral* p = s.mem.peripheralAt(addr, 4)) return p->peek(addr - p->base(), 4);
    throw std::out_of_range("Machine::read32: nothing readable at " + hex(addr));
}

void Machine::write32(uint32_t addr, uint32_t v) {
    Impl& s = *impl_;
    if (writeMemory(addr, &v, 4)) return;
    if (addr >= SystemControl::kBase && addr - SystemControl::kBase < SystemControl::kSize &&
        s.scs.write(addr, 4, v)) {
        s.interrupted();
        return;
    }
    // There is no try block here, unlike on the CPU's path: an exception from the model reaches
    // the caller.
    if (Peripheral* p = s.mem.peripheralAt(addr, 4)) {
        s.interrupted();
        p->busWrite(addr - p->base(), 4, v);
        return;
    }
    throw std::out_of_range("Machine::write32: nothing writable at " + hex(addr));
}

bool Machine::readMemory(uint32_t addr, void* dst, size_t n) {
    const uint8_t* p = impl_->host(addr, n, true);
    if (!p) return false;
    std::memcpy(dst, p, n);
    return true;
}

// A plain copy without the AND of programFlash(), so it can set bits as well as clear them.
bool Machine::writeMemory(uint32_t addr, const void* src, size_t n) {
    uint8_t* p = impl_->host(addr, n, true);
    if (!p) return false;
    std::memcpy(p, src, n);
    impl_->interrupted();
    // Comes after the copy; without it the CPU could go on running instructions translated from
    // the old bytes.
    impl_->mem.codeChanged(addr, n);
    return true;
}

bool Machine::programFlash(uint32_t addr, const void* data, size_t n) {
    // A refused range has changed nothing, so interrupted() is not called for it.
    if (!impl_->mem.programFlash(addr, data, n)) return false;
    impl_->interrupted();
    return true;
}

bool Machine::eraseFlash(uint32_t addr, size_t n) {
    if (!impl_->mem.eraseFlash(addr, n)) return false;
    impl_->interrupted();
    return true;
}

}  // namespace zsim

// Shared pieces of the simulator-core tests: the core test program (tests/targets/core_cpu.c),
// a small test peripheral, and a fixture that boots the program to main.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <memory>
#include <string>
#include <vector>

#include "core/elf_image.hpp"
#include "core/machine.hpp"
#include "core/peripheral.hpp"
#include "core/scheduler.hpp"

namespace coretest {

using zsim::SimTime;

inline const zsim::ElfImage& coreImage() {
    static const zsim::ElfImage image = zsim::ElfImage::load(TAG7_FW_DIR "/tests/core_cpu.elf");
    return image;
}

// Event codes of the program's log.
constexpr uint32_t enter(uint32_t line) {
    return 0x100 | line;
}
constexpr uint32_t leave(uint32_t line) {
    return 0x200 | line;
}
constexpr uint32_t mark(uint32_t n) {
    return 0x300 | n;
}

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1, kExcReturnThread = 0xFFFFFFF9,
                   kExcReturnThreadPsp = 0xFFFFFFFD, kExcReturnThreadFp = 0xFFFFFFE9;

// A peripheral for the tests: plain data registers of three widths, a PULSE strobe that pulses
// the interrupt line written to it, a timer (START: FLAG bit 0 rises that many microseconds
// later) and a level interrupt on `line` while FLAG & INTEN. Every write is logged with its time.
class TestBlock : public zsim::Peripheral {
public:
    static constexpr uint32_t kBase = 0x40020000, kSize = 0x40;
    enum : uint32_t {
        DATA0 = 0x00,
        DATA1 = 0x04,
        DATA2 = 0x08,
        DATA3 = 0x0C,
        BYTE = 0x10,
        HALF = 0x12,
        PULSE = 0x14,
        FLAG = 0x18,
        INTEN = 0x1C,
        START = 0x20,
    };
    struct Write {
        uint32_t offset, value;
        SimTime time;
        bool operator==(const Write& o) const { return offset == o.offset && value == o.value; }
    };

    TestBlock(zsim::SimContext& ctx, int line)
        : Peripheral(ctx, "TEST", kBase, kSize), line_(line) {
        using zsim::Access;
        for (uint32_t off : {DATA0, DATA1, DATA2, DATA3}) add(off, 4, "DATA", Access::ReadWrite);
        add(BYTE, 1, "BYTE", Access::ReadWrite);
        add(HALF, 2, "HALF", Access::ReadWrite);
        add(PULSE, 4, "PULSE", Access::Strobe, [this](uint32_t v) { ctx_.irq.pulse(int(v)); });
        add(FLAG, 4, "FLAG", Access::W1C, [this](uint32_t) { update(); });
        add(INTEN, 4, "INTEN", Access::ReadWrite, [this](uint32_t) { update(); });
        add(START, 4, "START", Access::Strobe, [this](uint32_t v) {
            ctx_.sched.after(zsim::us(v), [this] {
                reg(FLAG) |= 1;
                update();
            });
        });
    }

    std::vector<Write> writes;

private:
    void add(uint32_t off, uint8_t width, const char* name, zsim::Access access,
             std::function<void(uint32_t)> then = {}) {
        addRegister(
            zsim::RegDef{off,
                         width,
                         name,
                         0,
                         access,
                         0xFFFFFFFFu,
                         {},
                         [this, off, then](uint32_t value, uint32_t, uint32_t written, uint32_t) {
                             writes.push_back({off, written, ctx_.sched.now()});
                             if (then) then(value);
                         }});
    }
    void update() { ctx_.irq.setLevel(line_, (reg(FLAG) & reg(INTEN) & 1) != 0); }

    int line_;
};

class CoreTest : public ::testing::Test {
protected:
    static constexpr int kTestBlockLine = 9;

    void SetUp() override { boot(); }

    void TearDown() override {
        if (allowProblems) return;
        std::string all;
        for (const std::string& p : m->problems()) all += "\n  " + p;
        EXPECT_TRUE(m->problems().empty()) << "problems reported:" << all;
    }

    // A fresh machine with the test block attached, the CPU at 24 MHz, stopped at main.
    void boot(zsim::MachineConfig config = {}) {
        block.reset();
        m.reset();
        m = std::make_unique<zsim::Machine>(coreImage(), config);
        block = std::make_unique<TestBlock>(m->context(), kTestBlockLine);
        m->attach(*block);
        m->reset();
        m->setCpuHz(24'000'000);
        ASSERT_EQ(m->runUntilSymbol("main", zsim::ms(1)), zsim::StopReason::Symbol) << faultText();
    }

    static uint32_t addr(const std::string& symbol) { return coreImage().address(symbol); }
    uint32_t var(const std::string& symbol, unsigned index = 0) {
        return m->read32(addr(symbol) + 4 * index);
    }
    void setVar(const std::string& symbol, uint32_t v, unsigned index = 0) {
        m->write32(addr(symbol) + 4 * index, v);
    }

    // Calls a function of the program and expects it to return.
    uint32_t call(const std::string& fn, const std::vector<uint32_t>& args = {},
                  SimTime limit = zsim::ms(100)) {
        const auto r = m->call(fn, args, limit);
        EXPECT_EQ(m->lastStop(), zsim::StopReason::Returned) << fn << ": " << faultText();
        return r.value_or(0xDEADBEEF);
    }

    std::vector<uint32_t> events() {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < var("log_len"); ++i) v.push_back(var("log_event", i));
        return v;
    }
    // Index of the first log entry with this event code.
    int indexOf(uint32_t event) {
        const auto v = events();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == event) return int(i);
        ADD_FAILURE() << "no log entry 0x" << std::hex << event;
        return 0;
    }

    std::string faultText() const { return m && m->fault() ? m->fault()->text() : "no fault"; }

    std::unique_ptr<zsim::Machine> m;
    std::unique_ptr<TestBlock> block;
    bool allowProblems = false;
};

// Renders a log for failure messages.
inline std::string show(const std::vector<uint32_t>& v) {
    std::string s;
    char buf[16];
    for (uint32_t e : v) {
        std::snprintf(buf, sizeof buf, " %03X", e);
        s += buf;
    }
    return s;
}

}  // namespace coretest

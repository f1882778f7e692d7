// How the interrupt controller latches its lines, against the latch test program
// (tests/targets/core_latch.c): a line is pending when it is high while not active or when it
// rises, it stays pending after it falls until it is taken or cleared, ICPR cannot clear a line
// that is high and not active, ISPR pends whatever the line does, and the return from a handler
// samples the line again. Each scenario is a script of register writes run in thread mode and in
// the handlers; the log shows every entry, exit and mark with ISPR0 and IABR0 at that moment.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/elf_image.hpp"
#include "core/machine.hpp"
#include "core/peripheral.hpp"

namespace {

using zsim::ms;

// Runs scripts of register writes on the simulated CPU and compares the log the program keeps with
// the expected one. boot() builds a new machine with its LineDriver, run() copies the scripts into
// the program's tables, calls run_thread_script and reads the log arrays back. A script step that
// writes a LEVEL register reaches LineDriver, which changes the line in the interrupt controller
// while the program is running, so edges fall between two exact steps. The last test uses no
// script and accesses the controller's registers from the host. The image is loaded once and
// shared by all machines.
const zsim::ElfImage& latchImage() {
    static const zsim::ElfImage image = zsim::ElfImage::load(TAG7_FW_DIR "/tests/core_latch.elf");
    return image;
}

// Drives interrupt lines 0-3 from the program: LEVEL+4n holds the level of line n.
class LineDriver : public zsim::Peripheral {
public:
    static constexpr uint32_t kBase = 0x40021000;
    explicit LineDriver(zsim::SimContext& ctx) : Peripheral(ctx, "LINES", kBase, 0x10) {
        // One 4-byte register for each line fills the 0x10 bytes of the block. The callback copies
        // n, since the loop variable is gone by the time a write arrives.
        for (int n = 0; n < 4; ++n)
            addRegister(zsim::RegDef{uint32_t(4 * n),
                                     4,
                                     "LEVEL",
                                     0,
                                     zsim::Access::ReadWrite,
                                     1,
                                     {},
                                     [this, n](uint32_t v, uint32_t, uint32_t, uint32_t) {
                                         // Only bit 0 counts. The level changes as part of the
                                         // store, so the next step of the script already sees the
                                         // new pending state.
                                         ctx_.irq.setLevel(n, v & 1);
                                     }});
    }
};

constexpr uint32_t kIser0 = 0xE000E100, kIcer0 = 0xE000E180, kIspr0 = 0xE000E200,
                   kIcpr0 = 0xE000E280, kIabr0 = 0xE000E300;

// One script step: normally a value to store at an address. The addresses 0 to 3 are commands to
// the program instead, as the constants and mark() below define them.
struct Step {
    uint32_t addr, value;
};
// The bool becomes the value 1 or 0: level(1, true) stores 1 at 0x40021004.
Step level(int line, bool high) {
    return {LineDriver::kBase + 4 * uint32_t(line), high};
}
Step icpr(int line) {
    return {kIcpr0, 1u << line};
}
Step ispr(int line) {
    return {kIspr0, 1u << line};
}
Step iser(int line) {
    return {kIser0, 1u << line};
}
Step icer(int line) {
    return {kIcer0, 1u << line};
}
// Commands carry their meaning in the address field and must match what the program expects: 0
// ends the steps of one entry, 1 masks interrupts, 2 unmasks them, and 3 logs a mark with the
// number in the value field.
const Step kMask{1, 0}, kUnmask{2, 0}, kEndOfEntry{0, 0};
Step mark(uint32_t n) {
    return {3, n};
}

// One log line: what happened and ISPR0 / IABR0 as the program read them then.
struct Entry {
    uint32_t event, pending, active;
    bool operator==(const Entry& o) const {
        return event == o.event && pending == o.pending && active == o.active;
    }
};
Entry entered(uint32_t line, uint32_t pending, uint32_t active) {
    return {0x100 | line, pending, active};
}
Entry left(uint32_t line, uint32_t pending, uint32_t active) {
    return {0x200 | line, pending, active};
}
Entry marked(uint32_t n, uint32_t pending, uint32_t active) {
    return {0x300 | n, pending, active};
}

std::string show(const std::vector<Entry>& log) {
    std::string s;
    // Large enough for the longest line: "enter", a three-digit number and two eight-digit masks
    // take 45 characters plus the terminator.
    char buf[48];
    for (const Entry& e : log) {
        const char* what = (e.event & 0xF00) == 0x100   ? "enter"
                           : (e.event & 0xF00) == 0x200 ? "exit"
                                                        : "mark";
        std::snprintf(buf, sizeof buf, "\n  %s %u pending %X active %X", what, e.event & 0xFF,
                      e.pending, e.active);
        s += buf;
    }
    return s;
}

// GoogleTest finds this overload by the argument's type and uses it when a comparison of logs
// fails; without it entries would appear as raw bytes.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << show({e});
}

class CoreLatch : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    // A problem reported by the simulator fails the test even if the log matched.
    void TearDown() override {
        std::string all;
        for (const std::string& p : m->problems()) all += "\n  " + p;
        EXPECT_TRUE(m->problems().empty()) << "problems reported:" << all;
    }

    void boot() {
        // The driver was built on the old machine's context, so it has to go before that machine
        // does.
        lines.reset();
        m.reset();
        m = std::make_unique<zsim::Machine>(latchImage());
        lines = std::make_unique<LineDriver>(m->context());
        m->attach(*lines);
        m->reset();
        m->setCpuHz(24'000'000);
        // Stops after the start-up code, which clears the program's variables. Scripts written any
        // earlier could be wiped by it.
        ASSERT_EQ(m->runUntilSymbol("main", ms(1)), zsim::StopReason::Symbol);
    }

    uint32_t addr(const std::string& symbol) { return latchImage().address(symbol); }
    // Writes a script into the step table `index` of the program's tables `addrs` / `values`.
    void load(const std::string& addrs, const std::string& values, uint32_t index,
              const std::vector<Step>& steps) {
        // Length of one row in the program's step tables; both sides have to agree on it. Step 5
        // of row 1 lies at byte 4 * (32 + 5) = 148.
        constexpr uint32_t kSteps = 32;
        // A longer script would spill into the row of the next handler.
        ASSERT_LE(steps.size(), kSteps);
        for (uint32_t i = 0; i < kSteps; ++i) {
            // The rest of the row is filled with end steps, so the script stops after its last
            // real step and further entries of a handler find nothing to do.
            const Step s = i < steps.size() ? steps[i] : kEndOfEntry;
            m->write32(addr(addrs) + 4 * (kSteps * index + i), s.addr);
            m->write32(addr(values) + 4 * (kSteps * index + i), s.value);
        }
    }
    // Runs the thread script (interrupts unmasked at its end), lets whatever it left pending be
    // served and returns the log.
    std::vector<Entry> run(const std::vector<Step>& thread,
                           const std::vector<std::vector<Step>>& handlers) {
        load("thread_addr", "thread_value", 0, thread);
        for (size_t n = 0; n < handlers.size(); ++n)
            load("handler_addr", "handler_value", uint32_t(n), handlers[n]);
        const auto r = m->call("run_thread_script", {}, ms(10));
        // Without a return value the message shows the fault, if there was one, and otherwise says
        // that the call did not return.
        EXPECT_TRUE(r.has_value()) << (m->fault() ? m->fault()->text() : "no return");
        m->runFor(ms(1));
        std::vector<Entry> log;
        for (uint32_t i = 0; i < m->read32(addr("log_len")); ++i)
            log.push_back({m->read32(addr("log_event") + 4 * i),
                           m->read32(addr("log_pending") + 4 * i),
                           m->read32(addr("log_active") + 4 * i)});
        return log;
    }

    // Members are destroyed in reverse order, so the driver goes before the machine here too.
    std::unique_ptr<zsim::Machine> m;
    std::unique_ptr<LineDriver> lines;
};

struct Scenario {
    const char* what;
    uint32_t prio0, prio1;
    std::vector<Step> thread;
    std::vector<std::vector<Step>> handlers;  // steps of each entry, kEndOfEntry between entries
    std::vector<Entry> log;
};

TEST_F(CoreLatch, EachLatchingRuleAsAScenario) {
    const Scenario scenarios[] = {
        {"a line that rose and fell while masked is still taken (the source has gone away)",
         0xE0,
         0xE0,
         {kMask, level(0, true), level(0, false), mark(1), kUnmask, mark(2)},
         {},
         {marked(1, 1, 0), entered(0, 0, 1), left(0, 0, 1), marked(2, 0, 0)}},
        {"a line that rose and fell while disabled is taken once enabled",
         0xE0,
         0xE0,
         {icer(0), level(0, true), level(0, false), mark(1), iser(0), mark(2)},
         {},
         {marked(1, 1, 0), entered(0, 0, 1), left(0, 0, 1), marked(2, 0, 0)}},
        {"ICPR clears a latched line that has fallen",
         0xE0,
         0xE0,
         {kMask, level(0, true), level(0, false), icpr(0), mark(1), kUnmask, mark(2)},
         {},
         {marked(1, 0, 0), marked(2, 0, 0)}},
        {"ICPR cannot clear a line that is high and not active",
         0xE0,
         0xE0,
         {kMask, level(0, true), icpr(0), mark(1), kUnmask, mark(2)},
         {{level(0, false)}},
         {marked(1, 1, 0), entered(0, 0, 1), left(0, 0, 1), marked(2, 0, 0)}},
        {"ISPR pends a line whose level is low; it is taken once",
         0xE0,
         0xE0,
         {ispr(0), mark(1)},
         {},
         {entered(0, 0, 1), left(0, 0, 1), marked(1, 0, 0)}},
        {"ISPR in the handler pends its own line again: it is taken once more",
         0xE0,
         0xE0,
         {ispr(0), mark(1)},
         {{ispr(0), mark(10), kEndOfEntry, mark(11)}},
         {entered(0, 0, 1), marked(10, 1, 1), left(0, 1, 1), entered(0, 0, 1), marked(11, 0, 1),
          left(0, 0, 1), marked(1, 0, 0)}},
        {"a level held through the handler does not pend it; the return samples it again",
         0xE0,
         0xE0,
         {level(0, true), mark(1)},
         {{mark(10), kEndOfEntry, level(0, false), mark(11)}},
         {entered(0, 0, 1), marked(10, 0, 1), left(0, 0, 1), entered(0, 0, 1), marked(11, 0, 1),
          left(0, 0, 1), marked(1, 0, 0)}},
        {"a rising edge while the handler runs pends it again, though the line is low at the "
         "return",
         0xE0,
         0xE0,
         {level(0, true), mark(1)},
         {{level(0, false), mark(10), level(0, true), mark(11), level(0, false), kEndOfEntry,
           mark(12)}},
         {entered(0, 0, 1), marked(10, 0, 1), marked(11, 1, 1), left(0, 1, 1), entered(0, 0, 1),
          marked(12, 0, 1), left(0, 0, 1), marked(1, 0, 0)}},
        {"ICPR in the handler drops a re-asserted edge",
         0xE0,
         0xE0,
         {level(0, true), mark(1)},
         {{level(0, false), level(0, true), level(0, false), icpr(0), mark(10)}},
         {entered(0, 0, 1), marked(10, 0, 1), left(0, 0, 1), marked(1, 0, 0)}},
        {"ICPR in the handler clears an edge of its own line that is still high; the return "
         "pends it again",
         0xE0,
         0xE0,
         {level(0, true), mark(1)},
         {{level(0, false), level(0, true), icpr(0), mark(10), kEndOfEntry, level(0, false)}},
         {entered(0, 0, 1), marked(10, 0, 1), left(0, 0, 1), entered(0, 0, 1), left(0, 0, 1),
          marked(1, 0, 0)}},
        {"a less urgent line that came and went during a handler is taken after it",
         0xC0,
         0xE0,
         {ispr(0), mark(1)},
         {{level(1, true), level(1, false), mark(10)}, {mark(20)}},
         {entered(0, 0, 1), marked(10, 2, 1), left(0, 2, 1), entered(1, 0, 2), marked(20, 0, 2),
          left(1, 0, 2), marked(1, 0, 0)}},
        {"a more urgent line that came and went while masked in a handler pre-empts it",
         0xE0,
         0xC0,
         {ispr(0), mark(1)},
         {{kMask, level(1, true), level(1, false), mark(10), kUnmask, mark(11)}, {}},
         {entered(0, 0, 1), marked(10, 2, 1), entered(1, 0, 3), left(1, 0, 3), marked(11, 0, 1),
          left(0, 0, 1), marked(1, 0, 0)}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        boot();
        ASSERT_TRUE(m->call("irq_config", {0, s.prio0}, ms(1)).has_value());
        ASSERT_TRUE(m->call("irq_config", {1, s.prio1}, ms(1)).has_value());
        const auto log = run(s.thread, s.handlers);
        EXPECT_EQ(log, s.log) << "log:" << show(log);
        // A matching log is not enough: neither line may be left pending at the end.
        EXPECT_FALSE(m->irqPending(0));
        EXPECT_FALSE(m->irqPending(1));
    }
}

TEST_F(CoreLatch, RegisterViewOfLinesInEveryWord) {
    // Lines at the edges of the 32-bit register words, up to the last line, 135.
    for (int line : {0, 31, 32, 63, 64, 100, 127, 128, 135}) {
        SCOPED_TRACE("line " + std::to_string(line));
        const uint32_t word = 4 * uint32_t(line / 32), bit = 1u << (line % 32);
        m->write32(kIspr0 + word, bit);  // pending while disabled: nothing is taken
        EXPECT_TRUE(m->irqPending(line));
        EXPECT_EQ(m->read32(kIspr0 + word), bit);
        // The set and clear registers of a pair read back the same state.
        EXPECT_EQ(m->read32(kIcpr0 + word), bit);
        EXPECT_EQ(m->read32(kIser0 + word), 0u);
        // The line is now pending and enabled, yet only the host touches the registers and the CPU
        // does not run, so no handler is entered and the active bit stays 0.
        m->write32(kIser0 + word, bit);
        EXPECT_TRUE(m->irqEnabled(line));
        EXPECT_EQ(m->read32(kIcer0 + word), bit);
        // Nothing drives the line high here, so the clear takes effect.
        m->write32(kIcpr0 + word, bit);
        EXPECT_FALSE(m->irqPending(line));
        EXPECT_EQ(m->read32(kIspr0 + word), 0u);
        m->write32(kIcer0 + word, bit);
        EXPECT_FALSE(m->irqEnabled(line));
        EXPECT_EQ(m->read32(kIabr0 + word), 0u);
    }
}

}  // namespace

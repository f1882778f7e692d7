// The core's memory map, peripheral dispatch (including IT blocks around peripheral accesses),
// reports of accesses no model claims, fault reports, and host calls.
#include <algorithm>
#include <set>

#include "core_support.hpp"

namespace coretest {
namespace {

using zsim::ms;
using zsim::StopReason;

// Calls small functions of the test program to make particular accesses, then looks at what the
// machine recorded: writes that reached TestBlock, entries in problems(), or a fault. The two
// reports differ in effect: after a problem the program carries on, whereas a fault ends the run
// and holds until reset(). Tests that expect a fault or a timeout therefore use m->call() directly
// and check for an empty result. The later tests cover the host call itself: arguments, restored
// registers, interrupts and the time limit.
class CoreMemory : public CoreTest {};

TEST_F(CoreMemory, ConditionalPeripheralAccessesInsideItBlocks) {
    EXPECT_EQ(call("it_mmio", {TestBlock::kBase}), 0xAAu);
    // The whole list is compared, so a write whose condition was false, a repeated write or a
    // changed order would fail.
    const std::vector<TestBlock::Write> expected = {{TestBlock::DATA0, 0x11, 0},
                                                    {TestBlock::BYTE, 0x22, 0},
                                                    {TestBlock::DATA2, 0x33, 0},
                                                    {TestBlock::DATA3, 0x44, 0},
                                                    {TestBlock::HALF, 0x44, 0}};
    EXPECT_EQ(block->writes, expected);
}

TEST_F(CoreMemory, InterruptTakenInsideAnItBlockResumesIt) {
    call("irq_config", {10, 0xE0});
    EXPECT_EQ(call("it_split", {TestBlock::kBase, 10}), 11u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{enter(10), leave(10)})) << show(events());
    // The frame shows where it was taken: in the middle of the IT block, with IT state.
    const uint32_t frame = var("log_sp", 0);
    EXPECT_EQ(m->read32(frame + 24), addr("it_split") + 0x400);
    // The mask picks bits 26:25 and 15:10 of the xPSR, where the IT state is kept. All zero would
    // mean that the block had ended, and the remaining instructions would run without their
    // conditions.
    EXPECT_NE(m->read32(frame + 28) & 0x0600FC00u, 0u) << "stacked xPSR carries the IT state";
}

TEST_F(CoreMemory, UnclaimedAccessesAreReportedWithPcAndSymbol) {
    struct Case {
        const char* what;
        const char* fn;
        std::vector<uint32_t> args;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"gap in the peripheral space", "read_addr", {0x40FF0000},
         "read of 4 bytes at 0x40FF0000"},
        {"write into the gap", "write_addr", {0x40FF0004, 7},
         "write of 0x00000007 (4 bytes) at 0x40FF0004"},
        {"unmodelled SCS register", "read_addr", {0xE000ED40}, "0xE000ED40"},
        {"private peripheral bus outside the SCS", "read_addr", {0xE0001004}, "0xE0001004"},
        {"bytes of a block that no register covers", "read_addr", {TestBlock::kBase + 0x30},
         "TEST: read of unclaimed bytes"},
        {"calibration area beside the calibration word", "read_addr", {0x00800000}, "0x00800000"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty problem list, which the count of exactly one below relies
        // on.
        boot();
        allowProblems = true;
        call(c.fn, c.args);
        ASSERT_EQ(m->problems().size(), 1u);
        const std::string& p = m->problems()[0];
        EXPECT_NE(p.find(c.text), std::string::npos) << p;
        EXPECT_NE(p.find(std::string("[pc 0x")), std::string::npos) << p;
        // The report names the function that made the access; the offset within it is left open.
        EXPECT_NE(p.find(std::string(c.fn) + "+0x"), std::string::npos) << p;
    }
}

TEST_F(CoreMemory, RepeatedProblemIsListedOnce) {
    allowProblems = true;
    // The same instruction reads the same address three times. That all three calls can be made
    // also shows that a reported access does not stop the machine.
    for (int i = 0; i < 3; ++i) call("read_addr", {0x40FF0000});
    EXPECT_EQ(m->problems().size(), 1u);
}

TEST_F(CoreMemory, CalibrationWordAndUserRow) {
    zsim::MachineConfig config;
    config.calibrationWord = 0x0123456789ABCDEFull;
    boot(config);
    call("copy_calib", {addr("scratch")});
    // The 64-bit word is stored little-endian, so its low half comes first.
    EXPECT_EQ(var("scratch", 0), 0x89ABCDEFu);
    EXPECT_EQ(var("scratch", 1), 0x01234567u);
    // The words the image carries in its __config_ sections.
    EXPECT_EQ(call("read_addr", {0x00804000}), 0x3C001239u);
    EXPECT_EQ(call("read_addr", {0x00804004}), 0x2AA80080u);
    EXPECT_EQ(call("read_addr", {0x00804008}), 0xFFFFFFFFu);
}

// What a flash controller does to flash and the user row: erasing sets bytes to 0xFF,
// programming can only clear bits, and code that ran before runs as it reads now.
TEST_F(CoreMemory, FlashWritePathErasesProgramsAndRunsTheNewCode) {
    setVar("scratch", 0x5A5A5A5A);
    const uint32_t fn = addr("read_addr") & ~1u;  // ldr r0, [r0]; bx lr
    // Runs the original code once before it is replaced. Otherwise nothing would have been
    // translated yet, and the check for stale code below would prove nothing.
    ASSERT_EQ(call("read_addr", {addr("scratch")}), 0x5A5A5A5Au);

    const uint16_t movs63[] = {0x203F, 0x4770};  // movs r0, #63; bx lr
    const uint16_t movs42[] = {0x202A, 0x4770};  // movs r0, #42; bx lr
    // The function consists of two 16-bit instructions, so 4 bytes cover all of it.
    EXPECT_TRUE(m->eraseFlash(fn, 4));
    EXPECT_EQ(m->read32(fn), 0xFFFFFFFFu);
    EXPECT_TRUE(m->programFlash(fn, movs63, sizeof movs63));
    EXPECT_EQ(call("read_addr", {addr("scratch")}), 63u) << "the translated old code ran";
    // Programming over programmed bits clears the bits written as 0 (0x3F & 0x2A = 0x2A) ...
    EXPECT_TRUE(m->programFlash(fn, movs42, sizeof movs42));
    EXPECT_EQ(call("read_addr", {addr("scratch")}), 42u);
    // ... and sets none: only an erase does.
    EXPECT_TRUE(m->programFlash(fn, movs63, sizeof movs63));
    EXPECT_EQ(call("read_addr", {addr("scratch")}), 42u);
    allowProblems = true;
    EXPECT_TRUE(m->eraseFlash(fn, 4));
    // Called on the machine directly, because here the call is expected not to return.
    EXPECT_FALSE(m->call("read_addr", {addr("scratch")}, ms(1)).has_value())
        << "erased flash (0xFFFF 0xFFFF) is no instruction";
    ASSERT_TRUE(m->fault().has_value());
    EXPECT_EQ(m->fault()->kind, "invalid instruction") << m->fault()->text();
    // Also clears the fault, which would otherwise persist.
    m->reset();  // power-on: flash as the image has it

    // The user row: its third word is erased in the image.
    const uint32_t word = 0x12345678;
    EXPECT_TRUE(m->programFlash(0x00804008, &word, 4));
    EXPECT_EQ(m->read32(0x00804008), 0x12345678u);
    EXPECT_TRUE(m->eraseFlash(0x00804000, 512));
    EXPECT_EQ(m->read32(0x00804000), 0xFFFFFFFFu);

    // Ranges that are not wholly flash or wholly user row change nothing.
    const uint32_t zero = 0;
    // Address of the last whole word of flash. Programming 4 bytes from 2 bytes further on leaves
    // half of the range beyond the end.
    const uint32_t lastWord = zsim::MachineConfig{}.flashSize - 4;
    const uint32_t before = m->read32(lastWord), ramBefore = var("scratch");
    EXPECT_FALSE(m->programFlash(lastWord + 2, &zero, 4));
    // The row is 512 bytes long, so 4 bytes from offset 510 run 2 bytes past it.
    EXPECT_FALSE(m->eraseFlash(0x00804000 + 510, 4));
    EXPECT_FALSE(m->programFlash(addr("scratch"), &zero, 4)) << "RAM is not flash";
    // The half of the range that did lie in flash must be untouched as well: a refused request is
    // not carried out in part.
    EXPECT_EQ(m->read32(lastWord), before);
    EXPECT_EQ(var("scratch"), ramBefore);
}

TEST_F(CoreMemory, PowerOnRamHoldsTheSameGarbageEveryTimeAndTheProgramZeroesItsBss) {
    // Above the program's variables: no zero byte, no one value repeated, the same at every
    // power-on (so a run can be repeated exactly).
    constexpr uint32_t kFree = 0x20020000, kBytes = 4096;
    // Reads through the host, so taking a sample does not disturb the memory it compares.
    auto sample = [&] {
        std::vector<uint8_t> v(kBytes);
        EXPECT_TRUE(m->readMemory(kFree, v.data(), kBytes));
        return v;
    };
    const auto first = sample();
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 0);
    // Rules out a simple fill pattern: the 4096 bytes must show more than 100 different values.
    EXPECT_GT(std::set<uint8_t>(first.begin(), first.end()).size(), 100u);
    boot();
    EXPECT_EQ(sample(), first);
    // The program's start-up cleared its zero-initialised variables.
    EXPECT_EQ(var("log_len"), 0u);
}

TEST_F(CoreMemory, FaultsStopTheRunWithAReport) {
    struct Case {
        const char* what;
        // Functions to call before the one that faults, each with its arguments; these have to
        // succeed.
        std::vector<std::pair<const char*, std::vector<uint32_t>>> setup;
        const char* fn;
        std::vector<uint32_t> args;
        const char* kind;
        const char* detail;
        const char* symbol;  // prefix
        int exception;
    };
    // clang-format off
    const Case cases[] = {
        {"undefined instruction", {}, "do_udf", {},
         "invalid instruction", "0xDE00", "do_udf+0x2", 0},
        {"unmapped read", {}, "read_addr", {0x30000000},
         "unmapped read", "0x30000000", "read_addr+", 0},
        {"unmapped write", {}, "write_addr", {0x30000000, 1},
         "unmapped write", "0x30000000", "write_addr+", 0},
        {"write to flash", {}, "write_addr", {0x100, 1},
         "write to read-only memory", "0x00000100", "write_addr+", 0},
        {"write to the user row", {}, "write_addr", {0x00804000, 1},
         "write to read-only memory", "0x00804000", "write_addr+", 0},
        {"breakpoint", {}, "do_bkpt", {},
         "BKPT", "BKPT 0x42", "do_bkpt+0x2", 0},
        {"loop in the NMI handler", {}, "nmi_pend", {},
         "NMI loop", "", "NonMaskableInt_Handler+0x0", 2},
        {"interrupt without a handler", {{"irq_config", {20, 0xE0}}}, "irq_pend", {1u << 20},
         "Dummy_Handler loop", "", "Dummy_Handler+0x0", 16 + 20},
        {"SVC served by the default handler", {}, "do_svc", {},
         "Dummy_Handler loop", "", "Dummy_Handler+0x0", 11},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        for (const auto& [fn, args] : c.setup) call(fn, args);
        const SimTime start = m->now();
        // The limit is generous on purpose. The handler loops would spin until it ran out if they
        // were not recognised, and the 1 ms check at the end would then fail.
        EXPECT_FALSE(m->call(c.fn, c.args, ms(1000)).has_value());
        EXPECT_EQ(m->lastStop(), StopReason::Fault);
        ASSERT_TRUE(m->fault().has_value());
        const zsim::FaultReport& f = *m->fault();
        EXPECT_EQ(f.kind, c.kind) << f.text();
        EXPECT_NE(f.detail.find(c.detail), std::string::npos) << f.text();
        // rfind with position 0 tests for a prefix, so an entry ending in "+" accepts any offset
        // while "do_udf+0x2" fixes the exact instruction.
        EXPECT_EQ(f.symbol.rfind(c.symbol, 0), 0u) << f.text();
        EXPECT_EQ(f.exception, c.exception) << f.text();
        EXPECT_NE(f.text().find(f.symbol), std::string::npos);
        EXPECT_LT(m->now() - start, ms(1)) << "stopped at once, not at the time limit";
    }
}

TEST_F(CoreMemory, MainReturningStopsWithAFault) {
    setVar("main_exit", 1);
    EXPECT_EQ(m->runFor(ms(10)), StopReason::Fault);
    ASSERT_TRUE(m->fault().has_value());
    EXPECT_EQ(m->fault()->kind, "main returned");
    // The fault is placed in the start-up code, since that is where main returns to.
    EXPECT_EQ(m->fault()->symbol.rfind("Reset_Handler+", 0), 0u) << m->fault()->text();
}

TEST_F(CoreMemory, FaultHoldsUntilReset) {
    m->call("do_bkpt", {}, ms(1));
    ASSERT_EQ(m->lastStop(), StopReason::Fault);
    // No further code runs: the machine reports the old fault again until it is reset.
    EXPECT_EQ(m->runFor(ms(1)), StopReason::Fault);
    m->reset();
    EXPECT_FALSE(m->fault().has_value());
    EXPECT_EQ(m->runUntilSymbol("main", ms(1)), StopReason::Symbol);
}

TEST_F(CoreMemory, CallPassesArgumentsAndRestoresTheCpu) {
    std::vector<uint32_t> before;
    // The state the interrupted program needs to carry on as if no call had been made.
    for (int r : {UC_ARM_REG_R4, UC_ARM_REG_R7, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
                  UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL})
        before.push_back(m->readReg(r));
    // Arguments five and six go on the stack.
    EXPECT_EQ(call("weighted_sum", {1, 2, 3, 4, 5, 6}), 91u);
    // The top bit must pass through unchanged, and the last argument counts six times: 0x80000000
    // + 6.
    EXPECT_EQ(call("weighted_sum", {0x80000000u, 0, 0, 0, 0, 1}), 0x80000006u);
    std::vector<uint32_t> after;
    // Same registers in the same order as above, because the two lists are compared by position.
    for (int r : {UC_ARM_REG_R4, UC_ARM_REG_R7, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
                  UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL})
        after.push_back(m->readReg(r));
    EXPECT_EQ(after, before);
}

TEST_F(CoreMemory, CallLeavesTheInterruptMaskAsTheFunctionSetIt) {
    call("mask_interrupts");
    // PRIMASK is the exception to restoring the CPU: what the function did to it outlasts the
    // call.
    EXPECT_EQ(m->readReg(UC_ARM_REG_PRIMASK), 1u);
    // Masked: a pending line waits until the host unmasks.
    call("irq_config", {0, 0xE0});
    call("irq_pend", {1u << 0});
    EXPECT_TRUE(events().empty()) << show(events());
    m->writeReg(UC_ARM_REG_PRIMASK, 0);
    // Unmasking from the host only changes the register; the CPU has to run for the pending line
    // to be taken.
    m->runFor(ms(1));
    EXPECT_EQ(events(), (std::vector<uint32_t>{enter(0), leave(0)})) << show(events());
}

TEST_F(CoreMemory, CallServesInterruptsWhileItRuns) {
    call("systick_start", {23999});
    const SimTime start = m->now();
    call("delay_ms", {3});
    // SysTick was started before the clock was read, so the first tick can come after less than a
    // full period and three ticks may take slightly under 3 ms.
    EXPECT_GE(m->now() - start, ms(2));
    EXPECT_LE(m->now() - start, ms(3) + zsim::us(10));
    EXPECT_EQ(var("tick_count"), 3u);
}

TEST_F(CoreMemory, CallThatRunsOutOfTimeLeavesTheCpuAsItWas) {
    const uint32_t pc = m->readReg(UC_ARM_REG_PC);
    // The function waits for ticks that never come, so only the time limit can end the call.
    EXPECT_FALSE(m->call("delay_ms", {5}, ms(1)).has_value()) << "SysTick is not running";
    EXPECT_EQ(m->lastStop(), StopReason::TimeLimit);
    // Although the function never returned, the program counter is back where the program was
    // interrupted.
    EXPECT_EQ(m->readReg(UC_ARM_REG_PC), pc);
    // A later call still works after the abandoned one: 1 + 2 + 3 + 4 + 5 + 6 = 21.
    EXPECT_EQ(call("weighted_sum", {1, 1, 1, 1, 1, 1}), 21u);
}

}  // namespace
}  // namespace coretest

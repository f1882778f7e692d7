// The interrupt model of the simulator core against the core test program: pre-emption by
// group priority, tail-chaining, PRIMASK and BASEPRI, FP and process-stack frames, level and
// pulsed lines, SysTick's priority.
#include "core_support.hpp"

namespace coretest {
namespace {

using zsim::ms;
using zsim::StopReason;

class CoreInterrupts : public CoreTest {};

TEST_F(CoreInterrupts, PreemptionNeedsAStrictlyMoreUrgentGroupPriority) {
    // Line 0's handler sets line 1 pending. Priority bytes as written (3 bits implemented).
    struct Case {
        const char* what;
        uint32_t prigroup, prio0, prio1;
        std::vector<uint32_t> log;
    };
    const std::vector<uint32_t> nested = {enter(0), enter(1), leave(1), leave(0)};
    const std::vector<uint32_t> inTurn = {enter(0), leave(0), enter(1), leave(1)};
    // PRIGROUP 4 makes bits 7:5 the group priority and PRIGROUP 5 only bits 7:6. There 0xE0 and
    // 0xC0 both give binary 11, so neither can pre-empt the other.
    const Case cases[] = {
        {"more urgent line pre-empts", 4, 0xE0, 0xC0, nested},
        {"equal priority waits", 4, 0xE0, 0xE0, inTurn},
        {"less urgent line waits", 4, 0xC0, 0xE0, inTurn},
        {"bits 4:0 are not implemented (0xFF is 0xE0, 0xDF is 0xC0)", 4, 0xFF, 0xDF, nested},
        {"PRIGROUP 5 leaves bit 5 as sub-priority: 0xE0 and 0xC0 share a group", 5, 0xE0, 0xC0,
         inTurn},
        {"PRIGROUP 0 (reset): all three bits pre-empt", 0, 0x40, 0x20, nested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new start for each case keeps the log and priorities of the previous one out of the
        // comparison.
        boot();
        call("set_prigroup", {c.prigroup});
        call("irq_config", {0, c.prio0});
        call("irq_config", {1, c.prio1});
        setVar("act_pend", 1u << 1, 0);
        call("irq_pend", {1u << 0});
        EXPECT_EQ(events(), c.log) << show(events());
        // Only the implemented bits read back: 0xDF written gives 0xC0.
        EXPECT_EQ(m->irqPriority(1), c.prio1 & 0xE0);
        EXPECT_TRUE(m->irqEnabled(1));
    }
}

TEST_F(CoreInterrupts, NestedHandlerSeesBothActiveAndReturnsToHandlerMode) {
    call("set_prigroup", {4});
    call("irq_config", {0, 0xE0});
    call("irq_config", {1, 0xC0});
    setVar("act_pend", 1u << 1, 0);
    call("irq_pend", {1u << 0});
    const int outer = indexOf(enter(0)), inner = indexOf(enter(1));
    EXPECT_EQ(var("log_lr", outer), kExcReturnThread);
    EXPECT_EQ(var("log_lr", inner), kExcReturnHandler);
    EXPECT_EQ(var("log_active", inner), 0x3u);  // IABR0: lines 0 and 1
    // 0x20 is the basic frame of eight words. The outer handler may have pushed registers of its
    // own as well, hence a bound and not an exact distance.
    EXPECT_LE(var("log_sp", inner), var("log_sp", outer) - 0x20)
        << "the inner frame lies below the outer handler's stack";
    EXPECT_EQ(call("get_aircr"), 0xFA050400u);  // VECTKEYSTAT, PRIGROUP 4
}

TEST_F(CoreInterrupts, PendingLinesAreTakenBackToBackByPriorityThenNumber) {
    // Four lines become pending while PRIMASK masks them; CPSIE lets them through.
    call("set_prigroup", {4});
    call("irq_config", {3, 0xE0});
    call("irq_config", {1, 0xE0});
    call("irq_config", {2, 0xC0});
    call("irq_config", {5, 0xC0});
    call("primask_scenario", {(1u << 1) | (1u << 2) | (1u << 3) | (1u << 5)});
    const std::vector<uint32_t> expected = {mark(1),  mark(2),  enter(2), leave(2),
                                            enter(5), leave(5), enter(1), leave(1),
                                            enter(3), leave(3), mark(3)};
    ASSERT_EQ(events(), expected) << show(events());
    // Tail-chained: every handler runs on the one frame pushed for the first.
    const uint32_t sp = var("log_sp", indexOf(enter(2)));
    for (uint32_t line : {2u, 5u, 1u, 3u}) {
        // Chained handlers also see the thread-mode value, because each of them stands directly
        // above the interrupted thread code.
        EXPECT_EQ(var("log_lr", indexOf(enter(line))), kExcReturnThread) << "line " << line;
        EXPECT_EQ(var("log_sp", indexOf(enter(line))), sp) << "line " << line;
    }
}

TEST_F(CoreInterrupts, BasepriLetsOnlyMoreUrgentLinesThrough) {
    call("set_prigroup", {4});
    call("irq_config", {0, 0xE0});
    call("irq_config", {3, 0xA0});
    call("basepri_scenario", {(1u << 0) | (1u << 3), 0xC0});
    const std::vector<uint32_t> expected = {enter(3), leave(3), mark(1),
                                            enter(0), leave(0), mark(2)};
    EXPECT_EQ(events(), expected) << show(events());
}

TEST_F(CoreInterrupts, FloatingPointContextSurvivesAHandlerThatUsesTheFpu) {
    call("irq_config", {4, 0xE0});
    call("fp_frame", {addr("scratch"), 1u << 4});
    // The handler multiplies floats itself, so any register not saved and restored would show up
    // here; s0 expects 0x41001000 and s15 0x4100100F.
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(var("scratch", i), 0x41001000u + i) << "s" << i;
    EXPECT_EQ(var("scratch", 16), 0x00C00000u) << "FPSCR";
    EXPECT_EQ(var("fp_handler_lr"), kExcReturnThreadFp);
    // 8 core words, s0 to s15, FPSCR and one reserved word make 26 words, or 104 bytes (0x68).
    EXPECT_EQ(var("fp_handler_sp"), var("fp_thread_sp") - 0x68) << "26-word frame";
    EXPECT_EQ(var("fp_handler_product"), 0x40400000u) << "1.5f * 2.0f in the handler";
}

TEST_F(CoreInterrupts, ProcessStackFrameIsRealignedAndUnwound) {
    call("irq_config", {0, 0xE0});
    const uint32_t top = 0x20030004;  // 4 mod 8: the frame needs the realignment word
    // Getting the same stack pointer back shows that the return removed the realignment word
    // together with the frame.
    EXPECT_EQ(call("psp_scenario", {top, 1u << 0}), top);
    EXPECT_EQ(var("log_lr", indexOf(enter(0))), kExcReturnThreadPsp);
    // The 0x20 bytes of the frame plus the 4-byte realignment word: 0x20030004 - 0x24 =
    // 0x2002FFE0, a multiple of 8.
    const uint32_t frame = top - 0x24;
    EXPECT_TRUE(m->read32(frame + 28) & (1u << 9)) << "stacked xPSR bit 9 records the realignment";
    // Offset 24 holds the return address. Only the function name is compared, as a prefix, and the
    // offset inside it is left open.
    EXPECT_EQ(coreImage().describe(m->read32(frame + 24)).rfind("psp_scenario+", 0), 0u);
}

TEST_F(CoreInterrupts, PulsedLineIsTakenOnce) {
    call("irq_config", {0, 0xE0});
    m->pulse(0);
    EXPECT_TRUE(m->irqPending(0));
    m->runFor(ms(1));
    EXPECT_EQ(events(), (std::vector<uint32_t>{enter(0), leave(0)})) << show(events());
    EXPECT_FALSE(m->irqPending(0));
}

TEST_F(CoreInterrupts, LevelLineHeldHighIsTakenAgainAfterEachReturn) {
    call("irq_config", {9, 0xE0});
    m->setLevel(9, true);
    ASSERT_EQ(m->runUntilCondition([&] { return var("line9_entries") >= 3; }, ms(1)),
              StopReason::Condition);
    // While its handler runs the held line is not pending: the return samples it again.
    EXPECT_EQ(var("line9_pending_after_clear"), 0u);
    // The run can stop inside the handler or between two entries, so either state is right.
    EXPECT_TRUE(m->irqPending(9) || m->irqActive(9));
    m->setLevel(9, false);
    m->runFor(ms(1));
    // The millisecond before this lets an entry that was already pending or active finish. From
    // here on the count must stand still.
    const uint32_t entries = var("line9_entries");
    m->runFor(ms(1));
    EXPECT_EQ(var("line9_entries"), entries);
    EXPECT_FALSE(m->irqPending(9));
}

TEST_F(CoreInterrupts, PeripheralEventInterruptsABusyCpuOnTime) {
    // The timer started by a register write must end the running slice: the CPU never idles.
    call("irq_config", {9, 0xE0});
    setVar("act_store_addr", TestBlock::kBase + TestBlock::FLAG, 9);  // acknowledge: W1C
    setVar("act_store_val", 1, 9);
    call("write_addr", {TestBlock::kBase + TestBlock::INTEN, 1});
    // Drops the INTEN write, so that writes[0] is the START write and writes[1] the handler's
    // acknowledge.
    block->writes.clear();
    call("start_and_spin", {TestBlock::kBase + TestBlock::START, 100, 20000});
    EXPECT_EQ(var("line9_entries"), 1u);
    ASSERT_EQ(block->writes.size(), 2u);
    EXPECT_EQ(block->writes[1].offset, TestBlock::FLAG);
    const SimTime latency = block->writes[1].time - block->writes[0].time;
    EXPECT_GE(latency, zsim::us(100));
    // The extra microsecond covers exception entry and the handler's way to its acknowledge.
    EXPECT_LE(latency, zsim::us(101));
    EXPECT_FALSE(m->irqPending(9));
}

TEST_F(CoreInterrupts, CallMadeInsideAHandlerWaitsForItsReturnFirst) {
    // Stopped while line 0's handler spins, a host call of a function that waits for line 9
    // (of the same priority, started by a timer) must not run inside that handler.
    call("irq_config", {0, 0xE0});
    call("irq_config", {9, 0xE0});
    // Keeps the handler busy beyond the 20 us run below, so that the host call finds it active.
    setVar("act_spin", 2000, 0);
    setVar("act_store_addr", TestBlock::kBase + TestBlock::FLAG, 9);  // acknowledge: W1C
    setVar("act_store_val", 1, 9);
    call("write_addr", {TestBlock::kBase + TestBlock::INTEN, 1});
    block->writes.clear();
    m->pulse(0);
    m->runFor(zsim::us(20));
    ASSERT_EQ(m->currentException(), 16);
    ASSERT_EQ(events(), std::vector<uint32_t>{enter(0)});

    call("start_and_spin", {TestBlock::kBase + TestBlock::START, 100, 0});
    EXPECT_EQ(events(), (std::vector<uint32_t>{enter(0), leave(0)})) << show(events());
    EXPECT_EQ(m->currentException(), 0);
    call("wait_flag", {addr("line9_entries"), 1});
    EXPECT_EQ(var("line9_entries"), 1u);
    ASSERT_EQ(block->writes.size(), 2u);
    EXPECT_EQ(block->writes[1].offset, TestBlock::FLAG);
    const SimTime latency = block->writes[1].time - block->writes[0].time;
    EXPECT_GE(latency, zsim::us(100));
    EXPECT_LE(latency, zsim::us(101));
    EXPECT_GE(m->now(), block->writes[1].time);
    EXPECT_LE(m->now(), block->writes[1].time + zsim::us(5));

    // The run after the calls goes on from the interrupted code for just the time asked.
    const SimTime before = m->now();
    EXPECT_EQ(m->runFor(ms(1)), StopReason::TimeLimit);
    EXPECT_EQ(m->now(), before + ms(1));
    EXPECT_EQ(events(), (std::vector<uint32_t>{enter(0), leave(0)}));
}

TEST_F(CoreInterrupts, SysTickPreemptsAccordingToItsPriority) {
    struct Case {
        const char* what;
        uint32_t systickPriority;
        uint32_t ran, pending;
    };
    const Case cases[] = {
        {"reset priority 0 pre-empts a handler at 6", 0x00, 1, 0},
        {"priority 7 waits for a handler at 6", 0xE0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        EXPECT_EQ(call("read_addr", {0xE000ED20}), 0u) << "SHPR3 after reset";
        call("set_prigroup", {4});
        call("set_systick_priority", {c.systickPriority});
        call("irq_config", {7, 0xC0});
        call("systick_start", {23999});
        call("irq_pend", {1u << 7});
        EXPECT_EQ(var("seen_systick_ran"), c.ran);
        EXPECT_EQ(var("seen_systick_pending"), c.pending);
        m->runFor(ms(2));
        // Holds in both cases: a tick that had to wait is served later and not lost.
        EXPECT_GE(var("tick_count"), 1u);
    }
}

}  // namespace
}  // namespace coretest

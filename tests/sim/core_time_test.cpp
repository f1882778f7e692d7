// Simulated time in the core: SysTick against the CPU clock, skipping of polling loops, and the
// wall-clock limit.
#include "core_support.hpp"

namespace coretest {
namespace {

using zsim::cyclesAt;
using zsim::ms;
using zsim::StopReason;
using zsim::us;

class CoreTime : public CoreTest {
protected:
    // Time of the next SysTick exception entry.
    SimTime nextTick() {
        EXPECT_EQ(m->runUntilSymbol("SysTick_Handler", ms(10)), StopReason::Symbol) << faultText();
        return m->now();
    }
};

TEST_F(CoreTime, SysTickTicksEveryLoadPlusOneCpuCycles) {
    for (uint32_t hz : {12'000'000u, 24'000'000u, 48'000'000u}) {
        SCOPED_TRACE(hz);
        boot();
        m->setCpuHz(hz);
        const SimTime start = m->now();
        call("systick_start", {23999});
        const SimTime first = nextTick();
        // The counter starts within the few instructions of the call.
        EXPECT_GE(first - start, cyclesAt(24000, hz));
        EXPECT_LE(first - start, cyclesAt(24000 + 40, hz));
        const SimTime second = nextTick();
        const SimTime third = nextTick();
        EXPECT_EQ(second - first, cyclesAt(24000, hz));
        EXPECT_EQ(third - second, cyclesAt(24000, hz));
    }
}

TEST_F(CoreTime, SysTickFollowsACpuClockChange) {
    call("systick_start", {23999});
    const SimTime first = nextTick();
    m->runFor(us(250));  // 6000 of the 24000 cycles at 24 MHz
    m->setCpuHz(48'000'000);
    const SimTime second = nextTick();
    const SimTime third = nextTick();
    EXPECT_EQ(second - first, us(250) + cyclesAt(18000, 48'000'000));
    EXPECT_EQ(third - second, us(500));
}

TEST_F(CoreTime, SysTickValueCountsCpuCycles) {
    call("systick_start", {0xFFFFFF});
    // 200 iterations of three instructions lie between the two reads; time advances per
    // translated block, so the reads see the start of their blocks (603 cycles apart).
    const uint32_t delta = call("systick_val_delta");
    EXPECT_GE(delta, 600u);
    EXPECT_LE(delta, 606u);
}

TEST_F(CoreTime, TenSecondTickWaitSkipsTheIdleTime) {
    call("systick_start", {23999});
    const SimTime start = m->now();
    call("delay_ms", {10000}, ms(11000));
    const SimTime elapsed = m->now() - start;
    EXPECT_GE(elapsed, ms(9999));
    EXPECT_LE(elapsed, ms(10001));
    EXPECT_GE(m->stats().idleSkips, 9000u);
    EXPECT_GE(m->stats().idleSkippedTime, ms(9900));
    // Executing every cycle would take 240 million instructions.
    EXPECT_LT(m->stats().instructions, 5'000'000u);
}

TEST_F(CoreTime, WithoutIdleSkipEveryCycleRunsAndTimingIsTheSame) {
    SimTime elapsed[2];
    uint64_t instructions[2];
    for (bool skip : {true, false}) {
        zsim::MachineConfig config;
        config.idleSkip = skip;
        boot(config);
        call("systick_start", {23999});
        const SimTime start = m->now();
        const uint64_t before = m->stats().instructions;
        call("delay_ms", {20});
        elapsed[skip] = m->now() - start;
        instructions[skip] = m->stats().instructions - before;
    }
    EXPECT_EQ(elapsed[true], elapsed[false]);
    EXPECT_GE(instructions[false], 20 * 24000u - 24000u);
    EXPECT_LT(instructions[true], 20 * 24000u / 10);
}

TEST_F(CoreTime, PollingAFlagWaitsForTheEventWithoutSpinning) {
    // A tight loop on the register, and a loop of function calls that polls it on the way.
    for (const char* fn : {"wait_flag", "wait_flag_in_tasks"}) {
        SCOPED_TRACE(fn);
        boot();
        call("write_addr", {TestBlock::kBase + TestBlock::START, 5000});
        const SimTime start = m->now();
        const uint64_t before = m->stats().instructions;
        call(fn, {TestBlock::kBase + TestBlock::FLAG, 1});
        EXPECT_GE(m->now() - start, ms(5) - us(2));
        EXPECT_LE(m->now() - start, ms(5) + us(2));
        EXPECT_GE(m->stats().idleSkips, 1u);
        EXPECT_LT(m->stats().instructions - before, 2000u);  // 120000 cycles pass
    }
}

TEST_F(CoreTime, SkippedPollingEndsWhereRunningEveryRoundEnds) {
    // The flag rises at an odd time within a round of the loop: a skip must still leave the
    // loop at the very cycle it leaves it when every round runs.
    for (const char* fn : {"wait_flag", "wait_flag_in_tasks"}) {
        SCOPED_TRACE(fn);
        SimTime ended[2];
        uint64_t instructions[2];
        for (bool skip : {false, true}) {
            zsim::MachineConfig config;
            config.idleSkip = skip;
            boot(config);
            call("write_addr", {TestBlock::kBase + TestBlock::START, 4321});
            const uint64_t before = m->stats().instructions;
            call(fn, {TestBlock::kBase + TestBlock::FLAG, 1});
            ended[skip] = m->now();
            instructions[skip] = m->stats().instructions - before;
        }
        EXPECT_EQ(ended[true], ended[false]);
        EXPECT_LT(instructions[true] * 10, instructions[false]);
    }
}

TEST_F(CoreTime, LoopCountingInMemoryRunsEveryRound) {
    // Its registers look the same at every round, but the count in RAM goes down: no round is
    // idle, and the loop takes as long with skipping as without (six instructions a round).
    constexpr uint32_t kRounds = 20000;
    SimTime took[2];
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipping" : "running");
        zsim::MachineConfig config;
        config.idleSkip = skip;
        boot(config);
        setVar("scratch", kRounds);
        const SimTime start = m->now();
        call("count_down_in_memory", {addr("scratch")});
        took[skip] = m->now() - start;
        EXPECT_EQ(var("scratch"), 0u);
        EXPECT_EQ(m->stats().idleSkips, 0u);
    }
    EXPECT_EQ(took[true], took[false]);
    EXPECT_LT(took[false], cyclesAt(kRounds * 6 + 100, 24'000'000));
}

TEST_F(CoreTime, MainLoopWithNothingToDoLetsTimePass) {
    const uint64_t before = m->stats().instructions;
    EXPECT_EQ(m->runFor(ms(1000)), StopReason::TimeLimit);
    EXPECT_GE(m->now(), ms(1000));
    EXPECT_LT(m->stats().instructions - before, 1000u);
}

TEST_F(CoreTime, WallClockLimitStopsALoopThatNeverIdles) {
    zsim::MachineConfig config;
    config.wallClockLimitSeconds = 0.05;
    boot(config);
    const SimTime start = m->now();
    EXPECT_FALSE(m->call("spin_forever", {}, ms(100'000)).has_value());
    EXPECT_EQ(m->lastStop(), StopReason::WallClock);
    EXPECT_LT(m->now() - start, ms(100'000));
    EXPECT_FALSE(m->fault().has_value());
}

}  // namespace
}  // namespace coretest

// Clock and system blocks: the waits of the clock set-up end, the CPU divider reaches the CPU
// clock, cache status follows its enable.
#include <gtest/gtest.h>

#include "periph/cmcc.hpp"
#include "periph/gclk.hpp"
#include "periph/mclk.hpp"
#include "periph/nvmctrl.hpp"
#include "periph/osc32kctrl.hpp"
#include "periph/oscctrl.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

// The table goes back to 1 and then to 2 again, so the result has to come from the undivided 48
// MHz each time. A model that divided the current rate would give 12 MHz on the third row instead
// of 24 MHz.
TEST(PeriphMclk, CpuDividerSetsTheCpuClockAndReportsReady) {
    fake::Context f;
    Mclk mclk{f.ctx};
    EXPECT_EQ(f.cpu.cpuHz(), 48'000'000u);  // reset: divide by 1
    const struct {
        uint8_t div;
        uint32_t hz;
    } cases[] = {{2, 24'000'000}, {1, 48'000'000}, {2, 24'000'000}, {8, 6'000'000}};
    for (const auto& c : cases) {
        mclk.busWrite(Mclk::INTFLAG, 1, 0x01);  // even after a clear, the new divider reports ready
        mclk.busWrite(Mclk::CPUDIV, 1, c.div);
        EXPECT_EQ(mclk.busRead(Mclk::INTFLAG, 1) & 1, 1u);
        EXPECT_EQ(f.cpu.cpuHz(), c.hz) << int(c.div);
        EXPECT_EQ(mclk.busRead(Mclk::CPUDIV, 1), c.div);
    }
    // A divider of 3 is rejected: the register keeps the 8 from the last table row, and the
    // attempt leaves exactly one report. Changing the order of the table changes the value
    // expected here.
    mclk.busWrite(Mclk::CPUDIV, 1, 3);
    EXPECT_EQ(mclk.busRead(Mclk::CPUDIV, 1), 8u);
    EXPECT_EQ(f.diag.reports.size(), 1u);
    mclk.busWrite(Mclk::APBAMASK, 4, 0x0000D7FF);
    EXPECT_EQ(mclk.busRead(Mclk::APBAMASK, 4), 0x0000D7FFu);
}

TEST(PeriphOscctrl, CrystalOscillatorReportsReadyAfterItsStartUp) {
    fake::Context f;
    Oscctrl osc{f.ctx};
    EXPECT_EQ(osc.busRead(Oscctrl::STATUS, 4) & Oscctrl::XOSCRDY1, 0u);
    osc.busWrite(Oscctrl::XOSCCTRL1, 4, 0x2606);  // enabled, crystal, STARTUP 0
    EXPECT_EQ(osc.busRead(Oscctrl::STATUS, 4) & Oscctrl::XOSCRDY1, 0u);
    // STARTUP 0: one period of the 32768 Hz oscillator, 30.5 us.
    ASSERT_NE(f.sched.nextTime(), kNever);
    // The simulation has not run yet, so the absolute time of the next event is the start-up delay
    // itself. The tolerance is 10 ns.
    EXPECT_NEAR(toSeconds(f.sched.nextTime()), 1.0 / 32768, 1e-8);
    // 31 us is just past the 30.5 us event, so the ready bit must already be set.
    f.runFor(us(31));
    EXPECT_NE(osc.busRead(Oscctrl::STATUS, 4) & Oscctrl::XOSCRDY1, 0u);
    // This asks about the latest access only, so it has to follow the STATUS read directly.
    EXPECT_FALSE(osc.lastAccessHadSideEffect());  // polling STATUS is not progress
    EXPECT_NE(osc.busRead(Oscctrl::STATUS, 4) & Oscctrl::DFLLRDY, 0u);
    // Only bit 1, the enable, differs from 0x2606. Ready has to drop at once, as no time is run
    // before the read.
    osc.busWrite(Oscctrl::XOSCCTRL1, 4, 0x2604);  // disabled
    EXPECT_EQ(osc.busRead(Oscctrl::STATUS, 4) & Oscctrl::XOSCRDY1, 0u);
}

TEST(PeriphGclk, SettingsReadBackAndNothingIsEverSynchronising) {
    fake::Context f;
    Gclk gclk{f.ctx};
    EXPECT_EQ(gclk.genctrl(0), 0x00000106u);
    const struct {
        unsigned n;
        uint32_t v;
    } gens[] = {
        {2, 0x000C0101}, {0, 0x00010106}, {1, 0x00020106}, {3, 0x00010106}, {10, 0x00010106}};
    for (const auto& g : gens) {
        // One 32-bit register per generator: generator 10 lies at GENCTRL + 40.
        gclk.busWrite(Gclk::GENCTRL + 4 * g.n, 4, g.v);
        // Read straight after the write with no simulated time in between, so firmware that polls
        // here leaves its loop on the first read.
        EXPECT_EQ(gclk.busRead(Gclk::SYNCBUSY, 4), 0u);
        EXPECT_EQ(gclk.genctrl(g.n), g.v);
    }
    for (unsigned m : {4u, 7u, 9u, 10u, 23u, 24u, 25u, 35u, 40u}) {
        // Each of the three values contains bit 6 (0x40), which is what the bus read below tests;
        // the accessor then compares the whole word.
        const uint32_t v = m == 10 ? 0x4A : (m == 23 || m == 24) ? 0x43 : 0x41;
        gclk.busWrite(Gclk::PCHCTRL + 4 * m, 4, v);
        EXPECT_EQ(gclk.busRead(Gclk::PCHCTRL + 4 * m, 4) & 0x40, 0x40u) << m;
        EXPECT_EQ(gclk.pchctrl(m), v);
    }
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST(PeriphCmcc, StatusFollowsTheEnable) {
    fake::Context f;
    Cmcc cmcc{f.ctx};
    // The reset sequence: off, wait for off, data caching off, on.
    cmcc.busWrite(Cmcc::CTRL, 4, cmcc.busRead(Cmcc::CTRL, 4) & ~1u);
    // The status has to change with the write itself, because the scheduler is not run anywhere in
    // this test.
    EXPECT_EQ(cmcc.busRead(Cmcc::SR, 4) & 1, 0u);
    cmcc.busWrite(Cmcc::CFG, 4, cmcc.busRead(Cmcc::CFG, 4) | 0x4);
    cmcc.busWrite(Cmcc::CTRL, 4, 1);
    EXPECT_EQ(cmcc.busRead(Cmcc::SR, 4) & 1, 1u);
    // Exactly 0x4 also shows that the other CFG bits were 0 before the read-modify-write, and that
    // enabling leaves CFG alone.
    EXPECT_EQ(cmcc.busRead(Cmcc::CFG, 4), 0x4u);
    EXPECT_EQ(cmcc.busRead(Cmcc::CTRL, 4), 0x1u);
    cmcc.busWrite(Cmcc::CTRL, 4, 0);
    EXPECT_EQ(cmcc.busRead(Cmcc::SR, 4) & 1, 0u);
}

TEST(PeriphNvmctrl, WaitStateSettingsAreKeptAndUnmodelledCommandsReported) {
    fake::Context f;
    Nvmctrl nvm{f.ctx};
    Osc32kctrl osc32{f.ctx};
    // Bit 8 is set and then taken away again, so a model that only ORs new settings in would fail
    // on the third value.
    for (uint16_t v : {0x0004, 0x0104, 0x0004}) {
        nvm.busWrite(Nvmctrl::CTRLA, 2, v);
        EXPECT_EQ(nvm.busRead(Nvmctrl::CTRLA, 2), v);
    }
    EXPECT_EQ(nvm.busRead(Nvmctrl::STATUS, 2) & 1, 1u);
    // Checked before the next command so that the single report counted below can only come from
    // that command.
    EXPECT_TRUE(f.diag.reports.empty());
    nvm.busWrite(Nvmctrl::CTRLB, 2, 0xA515);  // page buffer clear: not modelled
    EXPECT_EQ(f.diag.reports.size(), 1u);
    osc32.busWrite(Osc32kctrl::RTCCTRL, 1, 0);
    EXPECT_EQ(osc32.busRead(Osc32kctrl::RTCCTRL, 1), 0u);
}

}  // namespace
}  // namespace zsim

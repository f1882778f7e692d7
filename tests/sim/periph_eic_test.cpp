// EIC: sense configuration, flags and the NVIC lines 12 + n.
#include <gtest/gtest.h>

#include "periph/eic.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

class PeriphEic : public ::testing::Test {
protected:
    fake::Context f;
    Eic eic{f.ctx};

    // The external-interrupt library's set-up for line 7, falling edges.
    void initialise() {
        // The software reset comes first because it clears CONFIG and INTENSET; done later, it
        // would undo the set-up.
        eic.busWrite(Eic::CTRLA, 1, eic.busRead(Eic::CTRLA, 1) | 0x01);
        ASSERT_EQ(eic.busRead(Eic::SYNCBUSY, 4) & 1, 0u);
        eic.busWrite(Eic::CONFIG0, 4, 0x20000000);
        eic.busWrite(Eic::CONFIG1, 4, 0);
        eic.busWrite(Eic::INTENSET, 4, 0x80);
        // Enabling is the last step, since CONFIG writes are refused once the controller is on.
        eic.busWrite(Eic::CTRLA, 1, eic.busRead(Eic::CTRLA, 1) | 0x02);
        ASSERT_EQ(eic.busRead(Eic::SYNCBUSY, 4) & 2, 0u);
    }
};

TEST_F(PeriphEic, FallingEdgeOnLine7PendsNvicLine19) {
    // Raised while the controller is off, so the later drop to low is a real falling edge and the
    // rise itself leaves no flag.
    eic.setLineInput(7, true);  // pull-up
    initialise();
    EXPECT_FALSE(f.irq.high(19));

    eic.setLineInput(7, false);
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0x80u);
    EXPECT_TRUE(f.irq.high(19));
    eic.busWrite(Eic::INTFLAG, 4, 0x80);  // the handler's acknowledge
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0u);
    EXPECT_FALSE(f.irq.high(19));

    eic.setLineInput(7, true);  // rising edge: nothing
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0u);
    // One change for the edge and one for the acknowledge. The fake records a level only when it
    // differs from the last, so the rising edge adds no entry.
    EXPECT_TRUE(f.irq.changes.size() == 2) << f.irq.changes.size();
    for (const auto& c : f.irq.changes) EXPECT_EQ(c.line, 19);
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(PeriphEic, EdgesBeforeEnableOrOnOtherLinesRaiseNothingOnLine19) {
    eic.setLineInput(7, true);
    eic.setLineInput(7, false);  // controller still off
    initialise();
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0u);
    eic.setLineInput(3, true);
    eic.setLineInput(3, false);  // line 3 has no sense configured
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0u);
    EXPECT_FALSE(f.irq.high(19));
}

// Line 10 (second CONFIG word, nibble 2) set to `sense`, enabled, input starting low.
struct SenseRig {
    static constexpr unsigned kLine = 10;
    fake::Context f;
    Eic eic{f.ctx};
    explicit SenseRig(uint8_t sense) {
        eic.busWrite(Eic::CONFIG1, 4, uint32_t(sense) << 8);
        eic.busWrite(Eic::INTENSET, 4, 1u << kLine);
        eic.busWrite(Eic::CTRLA, 1, 0x02);
    }
    bool flag() { return (eic.busRead(Eic::INTFLAG, 4) >> kLine) & 1; }
    void clear() { eic.busWrite(Eic::INTFLAG, 4, 1u << kLine); }
    bool line() const { return f.irq.high(Eic::kIrqLine0 + kLine); }
};

TEST(PeriphEicSense, EdgeSensesSetTheFlagOnTheirEdgesOnly) {
    struct Case {
        uint8_t sense;
        bool riseSets, fallSets;
    };
    const Case cases[] = {{Eic::None, false, false},
                          {Eic::Rise, true, false},
                          {Eic::Fall, false, true},
                          {Eic::Both, true, true}};
    for (const Case& c : cases) {
        // A new rig for each case gives an input that starts low and a controller with no flags
        // left from the case before.
        SenseRig r(c.sense);
        EXPECT_FALSE(r.flag()) << int(c.sense);
        r.eic.setLineInput(SenseRig::kLine, true);
        EXPECT_EQ(r.flag(), c.riseSets) << int(c.sense);
        EXPECT_EQ(r.line(), c.riseSets) << int(c.sense);
        // Without this clear, the Rise case would still show its flag after the falling edge and
        // look as if that edge had set it.
        r.clear();
        EXPECT_FALSE(r.line());
        r.eic.setLineInput(SenseRig::kLine, false);
        EXPECT_EQ(r.flag(), c.fallSets) << int(c.sense);
        EXPECT_EQ(r.line(), c.fallSets) << int(c.sense);
    }
}

TEST(PeriphEicSense, LevelSensesHoldTheFlagWhileTheLevelLasts) {
    for (const bool activeHigh : {true, false}) {
        SenseRig r(activeHigh ? Eic::High : Eic::Low);
        // Input low: a low-level line is active from the enable on.
        EXPECT_EQ(r.flag(), !activeHigh);
        // For Low the input is already low, so this call leaves the level as it was.
        r.eic.setLineInput(SenseRig::kLine, activeHigh);  // go active (high for High)
        // The clear separates a level sense from an edge sense: a flag latched by an edge would
        // stay cleared here.
        r.clear();
        EXPECT_TRUE(r.flag()) << "a clear while the level lasts sets the flag again";
        EXPECT_TRUE(r.line());
        r.eic.setLineInput(SenseRig::kLine, !activeHigh);
        // The clear must come after the level has gone; in the other order the flag would be set
        // again at once.
        r.clear();
        EXPECT_FALSE(r.flag());
        EXPECT_FALSE(r.line());
    }
}

TEST_F(PeriphEic, SoftwareResetClearsEverythingAndConfigIsEnableProtected) {
    initialise();
    eic.busWrite(Eic::CONFIG0, 4, 0x10000000);  // refused while enabled
    EXPECT_EQ(eic.busRead(Eic::CONFIG0, 4), 0x20000000u);
    EXPECT_EQ(f.diag.reports.size(), 1u);
    // A falling edge still raises the interrupt, which shows that the refused write left the old
    // sense working. It also gives the reset below a flag and a high line to clear.
    eic.setLineInput(7, true);
    eic.setLineInput(7, false);
    EXPECT_TRUE(f.irq.high(19));
    eic.busWrite(Eic::CTRLA, 1, 0x01);
    // Zero means that the reset bit does not stay set and that the enable bit has been cleared
    // with the rest.
    EXPECT_EQ(eic.busRead(Eic::CTRLA, 1), 0u);
    EXPECT_EQ(eic.busRead(Eic::CONFIG0, 4), 0u);
    EXPECT_EQ(eic.busRead(Eic::INTENSET, 4), 0u);
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0u);
    EXPECT_FALSE(f.irq.high(19));
}

}  // namespace
}  // namespace zsim

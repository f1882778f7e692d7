// The resistive touch panel read through ADC0 and the PORT, the way the badge measures it: two
// conversions per measurement with the pins switched between drive and sense. Readings inside
// the badge's decision windows when a finger is in the active box, outside them when the panel
// is untouched or its pins are driven any other way, and scheduled touches.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "board/touch_panel.hpp"
#include "periph/adc.hpp"
#include "periph/port.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

using A = Adc;

// PORT group A registers.
constexpr uint32_t DIR = 0x00, DIRCLR = 0x04, DIRSET = 0x08, OUT = 0x10, OUTCLR = 0x14,
                   OUTSET = 0x18, PMUX4 = 0x34, PINCFG = 0x40;
constexpr unsigned kPA08 = 8, kPA09 = 9, kPA10 = 10, kPA11 = 11;

// The badge's decision windows (inclusive).
constexpr unsigned kYLow = 1101, kYHigh = 2899;  // first conversion, AIN9
constexpr unsigned kXLow = 1301, kXHigh = 2599;  // second conversion, AIN8
bool inY(unsigned v) {
    return v >= kYLow && v <= kYHigh;
}
bool inX(unsigned v) {
    return v >= kXLow && v <= kXHigh;
}

struct Rig {
    fake::Context f;
    Port port{f.ctx};
    Adc adc{f.ctx, &port};
    TouchPanel panel{f.ctx, port};

    Rig() {
        adc.setAnalogSource(panel.analogSource());
        // The converter as the badge sets it up: /4, SAMPLEN 1, supply reference, 16-bit
        // result, mean of 128 samples; enabled.
        adc.busWrite(A::CTRLA, 2, 0x0100);
        adc.busWrite(A::SAMPCTRL, 1, 0x01);
        adc.busWrite(A::REFCTRL, 1, 0x03);
        adc.busWrite(A::CTRLB, 2, 0x0008);
        adc.busWrite(A::AVGCTRL, 1, 0x47);
        adc.busWrite(A::CTRLA, 2, 0x0102);
        settle();
        // Start-up: the four panel pins released.
        for (unsigned pin : {kPA09, kPA11, kPA08, kPA10}) pinCfg(pin, 0x00);
    }

    void settle() {
        while (adc.busRead(A::SYNCBUSY, 4)) f.sched.runUntil(f.sched.nextTime());
    }
    void port32(uint32_t off, uint32_t v) { port.busWrite(off, 4, v); }
    void pinCfg(unsigned pin, uint8_t v) { port.busWrite(PINCFG + pin, 1, v); }

    // One conversion of the badge's cycle: select, start, poll, read.
    uint16_t convert(uint16_t inputctrl) {
        adc.busWrite(A::INPUTCTRL, 2, inputctrl);
        settle();
        adc.busWrite(A::SWTRIG, 1, adc.busRead(A::SWTRIG, 1) | 0x02);
        settle();
        while (!(adc.busRead(A::INTFLAG, 1) & 0x01)) {
            EXPECT_NE(f.sched.nextTime(), kNever) << "conversion never completes";
            if (f.sched.nextTime() == kNever) return 0xFFFF;
            f.sched.runUntil(f.sched.nextTime());
        }
        adc.busWrite(A::INTFLAG, 1, 0x01);
        return uint16_t(adc.busRead(A::RESULT, 2));
    }

    // First conversion: PA11 floating, PA10 high, PA08 low, PA09 sensing on AIN9.
    uint16_t firstConversion() {
        pinCfg(kPA11, 0x00);
        port32(DIRCLR, 1u << kPA11);
        pinCfg(kPA08, 0x00);
        port32(DIRSET, 1u << kPA08);
        port32(DIRSET, 1u << kPA10);
        port32(OUTSET, 1u << kPA10);
        port32(OUTCLR, 1u << kPA08);
        pinCfg(kPA09, 0x01);
        port.busWrite(PMUX4, 1, 0x10);
        return convert(0x1809);
    }
    // Second conversion: PA10 floating, PA11 high, PA09 low, PA08 sensing on AIN8.
    uint16_t secondConversion() {
        pinCfg(kPA10, 0x00);
        port32(DIRCLR, 1u << kPA10);
        pinCfg(kPA09, 0x00);
        port32(DIRSET, 1u << kPA09);
        port32(DIRSET, 1u << kPA11);
        port32(OUTSET, 1u << kPA11);
        port32(OUTCLR, 1u << kPA09);
        pinCfg(kPA08, 0x01);
        port.busWrite(PMUX4, 1, 0x01);
        return convert(0x1808);
    }
    struct Reading {
        uint16_t y, x;
        bool touched() const { return inY(y) && inX(x); }
    };
    Reading measure() {
        const uint16_t y = firstConversion();
        const uint16_t x = secondConversion();
        return {y, x};
    }
};

// Readings for presses at pixels: AIN9 = floor(4096 (y + 0.5) / 160) from layer A along y,
// AIN8 = floor(4096 (x + 0.5) / 128) from layer B along x.
struct PressCase {
    unsigned x, y;
    uint16_t ain9, ain8;
    bool touched;
};

TEST(TouchPanelReading, PressesReadTheirPositionOnBothAxes) {
    const PressCase cases[] = {
        {64, 80, 2060, 2064, true},     // screen centre
        {41, 43, 1113, 1328, true},     // first pixels inside the windows
        {80, 112, 2880, 2576, true},    // last pixels inside the windows
        {40, 80, 2060, 1296, false},    // x just left of the active box
        {81, 80, 2060, 2608, false},    // x just right of it
        {64, 42, 1088, 2064, false},    // y just above it
        {64, 113, 2905, 2064, false},   // y just below it
        {0, 0, 12, 16, false},          // top-left corner
        {127, 159, 4083, 4080, false},  // bottom-right corner
    };
    Rig r;
    for (const PressCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "press at (" << c.x << ", " << c.y << ")");
        r.panel.touch(c.x, c.y);
        const auto m = r.measure();
        EXPECT_EQ(m.y, c.ain9);
        EXPECT_EQ(m.x, c.ain8);
        EXPECT_EQ(m.touched(), c.touched);
    }
    EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
}

TEST(TouchPanelReading, UntouchedPanelReadsGroundOnBothConversions) {
    Rig r;
    for (int pass = 0; pass < 3; ++pass) {
        const auto m = r.measure();
        EXPECT_EQ(m.y, 0u);
        EXPECT_EQ(m.x, 0u);
        EXPECT_FALSE(m.touched());
    }
    r.panel.touch(64, 80);
    EXPECT_TRUE(r.measure().touched());
    r.panel.release();
    EXPECT_FALSE(r.measure().touched()) << "the sense layer keeps no charge from the press";
}

TEST(TouchPanelReading, ReversedDriveMirrorsTheAxis) {
    Rig r;
    r.panel.touch(20, 30);
    r.firstConversion();
    // Layer A driven the other way round: PA08 high, PA10 low.
    r.port32(OUTSET, 1u << kPA08);
    r.port32(OUTCLR, 1u << kPA10);
    r.pinCfg(kPA09, 0x01);
    r.port.busWrite(PMUX4, 1, 0x10);
    EXPECT_EQ(r.convert(0x1809), 3315);  // floor(4096 (1 - 30.5 / 160))
}

// Every way of setting the three pins around the sense pin (high, low or floating each) other
// than a proper measurement, untouched and pressed anywhere on the screen: the reading stays
// outside that conversion's window, in the bands the panel documents.
TEST(TouchPanelReading, MisdrivenPinsReadOutsideTheWindowsWhereverThePress) {
    struct Conversion {
        const char* name;
        unsigned sense, drivenLow, drivenHigh, senseFar;
        uint8_t pmux4;
        uint16_t inputctrl;
        bool (*window)(unsigned);
        unsigned lowBand, highBand;  // documented: readings <= lowBand or >= highBand
    };
    const Conversion conversions[] = {
        {"first (AIN9)", kPA09, kPA08, kPA10, kPA11, 0x10, 0x1809, inY, 700, 3400},
        {"second (AIN8)", kPA08, kPA09, kPA11, kPA10, 0x01, 0x1808, inX, 950, 3150},
    };
    enum State { Floating, Low, High };
    for (const Conversion& c : conversions) {
        const unsigned others[3] = {c.drivenLow, c.drivenHigh, c.senseFar};
        for (int cfg = 0; cfg < 27; ++cfg) {
            State st[3] = {State(cfg % 3), State(cfg / 3 % 3), State(cfg / 9)};
            const bool proper =
                st[2] == Floating && st[0] != Floating && st[1] != Floating && st[0] != st[1];
            if (proper) continue;
            Rig r;
            uint32_t dir = 0, out = 0;
            for (int i = 0; i < 3; ++i) {
                if (st[i] != Floating) dir |= 1u << others[i];
                if (st[i] == High) out |= 1u << others[i];
            }
            r.port32(DIR, dir);
            r.port32(OUT, out);
            r.pinCfg(c.sense, 0x01);
            r.port.busWrite(PMUX4, 1, c.pmux4);
            auto check = [&](const char* where) {
                const uint16_t v = r.convert(c.inputctrl);
                EXPECT_FALSE(c.window(v)) << c.name << " cfg " << cfg << " " << where << ": " << v;
                EXPECT_TRUE(v <= c.lowBand || v >= c.highBand)
                    << c.name << " cfg " << cfg << " " << where << ": " << v;
            };
            check("untouched");
            for (unsigned x = 0; x < 128; x += 9)
                for (unsigned y = 0; y < 160; y += 9) {
                    r.panel.touch(x, y);
                    check("pressed");
                }
            EXPECT_TRUE(r.f.diag.reports.empty()) << r.f.diag.text();
        }
    }
}

TEST(TouchPanelReading, ElectrodeLevelsFollowTheDrive) {
    Rig r;
    r.firstConversion();
    EXPECT_EQ(r.panel.electrode(TouchPanel::kLayerABottom), 3.3);
    EXPECT_EQ(r.panel.electrode(TouchPanel::kLayerATop), 0.0);
    EXPECT_EQ(r.panel.electrode(TouchPanel::kLayerBLeft), kFloating) << "untouched sense layer";
    EXPECT_EQ(r.panel.inputLevel(9), 0.0) << "a floating layer reads as discharged";
    r.panel.touch(64, 79.5);  // half-way down layer A
    ASSERT_TRUE(r.panel.electrode(TouchPanel::kLayerBRight));
    EXPECT_NEAR(*r.panel.electrode(TouchPanel::kLayerBRight), 1.65, 1e-9);
    EXPECT_EQ(r.panel.inputLevel(3), kFloating) << "not a panel input";
    EXPECT_THROW(r.panel.electrode(Pin{0, 12}), std::invalid_argument);
}

TEST(TouchPanelScript, ScheduledTouchPressesAndReleasesAtItsTimes) {
    Rig r;
    r.panel.touchAt(64, 80, ms(2), ms(5));
    EXPECT_FALSE(r.measure().touched());
    r.f.sched.runUntil(ms(2) - 1);
    EXPECT_FALSE(r.panel.touched());
    r.f.sched.runUntil(ms(2));
    EXPECT_TRUE(r.panel.touched());
    EXPECT_TRUE(r.measure().touched());
    r.f.sched.runUntil(ms(7) - 1);
    EXPECT_TRUE(r.panel.touched());
    r.f.sched.runUntil(ms(7));
    EXPECT_FALSE(r.panel.touched());
    EXPECT_FALSE(r.measure().touched());
}

TEST(TouchPanelScript, LaterTouchTakesOverAndEarlierReleaseLeavesIt) {
    Rig r;
    r.panel.touchAt(64, 80, ms(1), ms(4));   // released at 5 ms
    r.panel.touchAt(50, 60, ms(3), ms(10));  // released at 13 ms
    r.f.sched.runUntil(ms(4));
    ASSERT_TRUE(r.panel.position());
    EXPECT_EQ((*r.panel.position())[0], 50.0);
    r.f.sched.runUntil(ms(6));
    EXPECT_TRUE(r.panel.touched()) << "the first touch's release must not lift the second";
    r.f.sched.runUntil(ms(13));
    EXPECT_FALSE(r.panel.touched());
}

TEST(TouchPanelScript, TouchesOutsideTheScreenAreRefused) {
    Rig r;
    EXPECT_THROW(r.panel.touch(128, 10), std::out_of_range);
    EXPECT_THROW(r.panel.touch(10, 160), std::out_of_range);
    EXPECT_THROW(r.panel.touch(-1, 10), std::out_of_range);
    EXPECT_THROW(r.panel.touchAt(10, 170, ms(1), ms(1)), std::out_of_range);
    EXPECT_NO_THROW(r.panel.touch(127, 159));
}

}  // namespace
}  // namespace zsim

// PORT: output registers, the IN register and the input buffer, pulls, the multiplexer and the
// listeners that board models use.
#include <gtest/gtest.h>

#include "periph/port.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

// Checks a simulated port block by writing its registers over the bus, then reading back
// registers, pin levels and the source that sets each level. A pin's level follows from several
// inputs at once: DIR and OUT, its PINCFG byte, the multiplexer, outside drivers and board
// resistors. Most tests therefore set two sources to opposite levels, so that the level shows
// which one wins. Register state carries over from step to step within a test, so the order of the
// writes matters.
constexpr uint32_t A = 0x00, B = 0x80;  // group offsets

// The context must stay declared before the port, because members are built in order and the port
// takes f.ctx. Each test gets a new fixture, so registers and reports start fresh.
class PeriphPort : public ::testing::Test {
protected:
    fake::Context f;
    Port port{f.ctx};
    void write(uint32_t off, uint32_t v) { port.busWrite(off, 4, v); }
    uint32_t read(uint32_t off) { return port.busRead(off, 4); }
    // Replaces the whole byte: bits absent from v are cleared, so pincfg(p, 0) also switches the
    // multiplexer off.
    void pincfg(Pin p, uint8_t v) { port.busWrite(p.group * 0x80 + Port::PINCFG + p.index, 1, v); }
    // Two pins share one PMUX byte, so the old value is read first to keep the neighbour's nibble.
    // For PB11 the byte is 11 / 2 = 5 and the index is odd, so function 6 turns 0x00 into 0x60. fn
    // is not masked and must stay within 0 to 15.
    void pmux(Pin p, uint8_t fn) {
        const uint32_t off = p.group * 0x80 + Port::PMUX + p.index / 2;
        const uint32_t old = port.busRead(off, 1);
        port.busWrite(off, 1, (p.index & 1) ? ((old & 0x0F) | (fn << 4)) : ((old & 0xF0) | fn));
    }
};

TEST_F(PeriphPort, SetClearToggleChangeOnlyTheMaskedPins) {
    struct Case {
        const char* what;
        uint32_t reg;
        uint32_t mask;
        uint32_t dirAfter, outAfter;
    };
    // Start: DIR = 0x0000FF00, OUT = 0x000F0F00.
    const Case cases[] = {
        {"OUTSET", Port::OUTSET, 0x00000180, 0x0000FF00, 0x000F0F80},
        {"OUTCLR", Port::OUTCLR, 0x00000300, 0x0000FF00, 0x000F0C00},
        {"OUTTGL", Port::OUTTGL, 0x00000FF0, 0x0000FF00, 0x000F00F0},
        {"DIRSET", Port::DIRSET, 0x00030000, 0x0003FF00, 0x000F0F00},
        {"DIRCLR", Port::DIRCLR, 0x00000F00, 0x0000F000, 0x000F0F00},
        {"DIRTGL", Port::DIRTGL, 0x000000FF, 0x0000FFFF, 0x000F0F00},
    };
    for (const Case& c : cases) {
        for (uint32_t g : {A, B}) {
            // Both registers are reloaded for each case, since the previous one changed them. For
            // OUTTGL, 0x000F0F00 ^ 0x00000FF0 gives 0x000F00F0.
            write(g + Port::DIR, 0x0000FF00);
            write(g + Port::OUT, 0x000F0F00);
            write(g + c.reg, c.mask);
            EXPECT_EQ(read(g + Port::DIR), c.dirAfter) << c.what << " group " << (g ? 'B' : 'A');
            EXPECT_EQ(read(g + Port::OUT), c.outAfter) << c.what << " group " << (g ? 'B' : 'A');
            // The set/clear/toggle views read back the register they act on.
            const bool dirView = c.reg < Port::OUT;
            // dirView is chosen by offset, which relies on the DIR registers lying below OUT.
            EXPECT_EQ(read(g + c.reg), dirView ? c.dirAfter : c.outAfter) << c.what;
        }
    }
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(PeriphPort, InShowsALevelOnlyWhileTheInputBufferIsOn) {
    write(B + Port::DIR, 0x2);  // PB01 output
    write(B + Port::OUTSET, 0x2);
    port.drive(pins::PB00, true);
    EXPECT_EQ(port.level(pins::PB01), PinLevel::High);
    EXPECT_EQ(port.level(pins::PB00), PinLevel::High);
    EXPECT_EQ(read(B + Port::IN), 0u);  // both buffers off

    pincfg(pins::PB00, Port::PINCFG_INEN);
    EXPECT_EQ(read(B + Port::IN), 0x1u);
    pincfg(pins::PB01, Port::PINCFG_INEN);
    EXPECT_EQ(read(B + Port::IN), 0x3u);
    port.drive(pins::PB00, false);
    write(B + Port::OUTCLR, 0x2);
    EXPECT_EQ(read(B + Port::IN), 0x0u);
    // IN is read-only.
    write(B + Port::IN, 0xFFFFFFFF);
    EXPECT_EQ(f.diag.reports.size(), 1u);
}

TEST_F(PeriphPort, PullFollowsOutAndGivesWayToDrivers) {
    const Pin p = pins::PA27;
    EXPECT_EQ(port.level(p), PinLevel::Floating);
    EXPECT_EQ(port.driver(p), PinDriver::None);
    pincfg(p, Port::PINCFG_INEN | Port::PINCFG_PULLEN);  // OUT bit 0: pull-down
    EXPECT_EQ(port.level(p), PinLevel::Low);
    EXPECT_EQ(port.driver(p), PinDriver::Pull);
    write(A + Port::OUTSET, 1u << 27);  // pull-up now
    EXPECT_EQ(port.level(p), PinLevel::High);
    EXPECT_EQ(read(A + Port::IN), 1u << 27);
    // Back to pull-down first, so that the High that follows can come only from the outside
    // driver, and release has a Low to fall back to.
    write(A + Port::OUTCLR, 1u << 27);
    port.drive(p, true);  // VBUS present
    EXPECT_EQ(port.level(p), PinLevel::High);
    EXPECT_EQ(port.driver(p), PinDriver::External);
    port.release(p);
    EXPECT_EQ(port.level(p), PinLevel::Low);

    // A board resistor holds an otherwise open pin; the port's own output wins over it.
    const Pin key = pins::PA00;
    port.setBoardPull(key, true);
    EXPECT_EQ(port.level(key), PinLevel::High);
    EXPECT_EQ(port.driver(key), PinDriver::BoardPull);
    // OUT bit 0 is still 0, so the pin becomes a low output against the pull-up resistor.
    write(A + Port::DIRSET, 1);
    EXPECT_EQ(port.level(key), PinLevel::Low);
    EXPECT_EQ(port.driver(key), PinDriver::Port);
    EXPECT_TRUE(port.drivenByPort(key));
}

TEST_F(PeriphPort, MultiplexerHandsThePinToAPeripheral) {
    const Pin p = pins::PB11;
    write(B + Port::DIRSET, 1u << 11);
    write(B + Port::OUTSET, 1u << 11);
    EXPECT_EQ(port.level(p), PinLevel::High);
    // The result is an optional: false means no function is selected, which differs from function
    // 0.
    EXPECT_FALSE(port.muxFunction(p));

    pmux(p, 6);
    EXPECT_FALSE(port.muxFunction(p));  // the function takes effect only with PMUXEN
    pincfg(p, Port::PINCFG_PMUXEN);
    EXPECT_EQ(port.muxFunction(p), std::optional<uint8_t>(6));
    EXPECT_FALSE(port.drivenByPort(p));
    EXPECT_EQ(port.level(p), PinLevel::Floating);  // DIR/OUT no longer count
    // Low is the opposite of the OUT bit, so the level proves that the peripheral drives the pin.
    port.setPeripheralDrive(p, false);
    EXPECT_EQ(port.level(p), PinLevel::Low);
    EXPECT_EQ(port.driver(p), PinDriver::Peripheral);
    pincfg(p, 0);
    EXPECT_EQ(port.level(p), PinLevel::High);
    EXPECT_EQ(port.driver(p), PinDriver::Port);

    // The even pin of a pair is the low nibble.
    port.busWrite(B + Port::PMUX + 5, 1, 0x60);
    // Byte 5 serves pins 10 and 11. Its value 0x60 gives PB10 function 0, a real selection, and
    // PB11 function 6.
    pincfg(Pin{1, 10}, Port::PINCFG_PMUXEN);
    EXPECT_EQ(port.muxFunction(Pin{1, 10}), std::optional<uint8_t>(0));
    EXPECT_FALSE(port.muxFunction(pins::PB11));  // its PINCFG was cleared above
    pincfg(pins::PB11, Port::PINCFG_PMUXEN);
    EXPECT_EQ(port.muxFunction(pins::PB11), std::optional<uint8_t>(6));
}

TEST_F(PeriphPort, WrconfigSetsSeveralPinsAtOnce) {
    // Upper half (HWSEL), pins 22 and 23: PMUXEN + INEN, function C.
    write(A + Port::WRCONFIG,
          0x80000000u | 0x40000000u | 0x10000000u | (2u << 24) | (3u << 16) | (0x3u << 6));
    // Mask bits 6 and 7 mean pins 22 and 23 because HWSEL adds 16. Both share PMUX byte 22 / 2 =
    // 11, hence function 2 in each nibble.
    EXPECT_EQ(port.busRead(A + Port::PINCFG + 22, 1), 0x03u);
    EXPECT_EQ(port.busRead(A + Port::PINCFG + 23, 1), 0x03u);
    EXPECT_EQ(port.busRead(A + Port::PMUX + 11, 1), 0x22u);
    // Pin 6 has the same mask bit in the lower half and must stay untouched.
    EXPECT_EQ(port.busRead(A + Port::PINCFG + 6, 1), 0x00u);
    EXPECT_EQ(read(A + Port::WRCONFIG), 0u);
}

TEST_F(PeriphPort, ListenersHearLevelAndConfigurationChanges) {
    std::vector<std::pair<std::string, PinLevel>> levels;
    std::vector<std::string> configs;
    port.onLevelChange([&](Pin p, PinLevel l) { levels.push_back({p.name(), l}); });
    port.onConfigChange([&](Pin p) { configs.push_back(p.name()); });

    write(B + Port::DIR, 0x0000300E);  // PB01-03, PB12, PB13 out, all low from floating
    EXPECT_EQ(levels.size(), 5u);
    levels.clear();
    write(B + Port::OUTTGL, 0x2);
    write(B + Port::OUTTGL, 0x2);
    write(B + Port::OUTSET, 0x0);  // nothing changes
    // Stops the test on a wrong count, as the next lines index both entries.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], (std::pair<std::string, PinLevel>{"PB01", PinLevel::High}));
    EXPECT_EQ(levels[1], (std::pair<std::string, PinLevel>{"PB01", PinLevel::Low}));

    configs.clear();
    pincfg(pins::PB07, 0x07);
    EXPECT_EQ(configs, std::vector<std::string>{"PB07"});

    // A listener that drives another pin is served in a further round, not nested.
    write(B + Port::OUTSET, 1u << 7);  // PB07 pull-up
    // The value 0x07 also set PULLEN, and no peripheral drives the pin, so the pull decides its
    // level even with the multiplexer on.
    EXPECT_EQ(port.level(pins::PB07), PinLevel::High);
    levels.clear();
    // The recording listener stays registered and notes both changes. This one reacts only to PB07
    // going low, so the PA05 change does not set it off again.
    port.onLevelChange([&](Pin p, PinLevel l) {
        if (p == pins::PB07 && l == PinLevel::Low) port.drive(pins::PA05, true);
    });
    port.drive(pins::PB07, false);
    const std::vector<std::pair<std::string, PinLevel>> expect = {{"PB07", PinLevel::Low},
                                                                  {"PA05", PinLevel::High}};
    EXPECT_EQ(levels, expect);
}

TEST(PeriphPin, NamesParseAndPrint) {
    EXPECT_EQ(Pin::parse("PA00"), pins::PA00);
    EXPECT_EQ(Pin::parse("pb7"), pins::PB07);
    EXPECT_EQ(Pin::parse("PB31"), (Pin{1, 31}));
    // These fail on the group letter, an index above 31, a missing index, the first letter, a
    // non-digit and a third digit, even though 001 would be in range.
    for (const char* bad : {"PC01", "PA32", "PA", "XA01", "PA0x", "PA001"})
        EXPECT_FALSE(Pin::parse(bad)) << bad;
    EXPECT_EQ(pins::PB01.name(), "PB01");
    EXPECT_EQ((Pin{0, 27}).name(), "PA27");
}

}  // namespace
}  // namespace zsim

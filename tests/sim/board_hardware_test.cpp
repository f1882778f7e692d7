// The board around the microcontroller blocks, without a CPU: the pin set-up the firmware
// writes at start-up is replayed on the registers, then the board's nets are checked.
#include <gtest/gtest.h>

#include "board/badge_hardware.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

constexpr uint32_t A = 0x00, B = 0x80;

class BoardHardware : public ::testing::Test {
protected:
    fake::Context f;
    BadgeHardware hw{f.ctx};
    Port& port = hw.port;

    void w32(Peripheral& p, uint32_t off, uint32_t v) { p.busWrite(off, 4, v); }
    void w8(Peripheral& p, uint32_t off, uint8_t v) { p.busWrite(off, 1, v); }

    // The start-up pin set-up: direction, output levels, pin configuration, multiplexers.
    void portInitialise() {
        w32(port, A + Port::DIR, 0x0030CDF0);
        w32(port, A + Port::OUT, 0x0010C120);
        const std::pair<unsigned, uint8_t> cfgA[] = {
            {0, 0x02},  {1, 0x02},  {4, 0x01},  {5, 0x01},  {8, 0x01},  {9, 0x01}, {12, 0x01},
            {13, 0x01}, {22, 0x01}, {23, 0x01}, {24, 0x01}, {25, 0x01}, {27, 0x06}};
        for (auto [pin, v] : cfgA) w8(port, A + Port::PINCFG + pin, v);
        for (auto [k, v] :
             {std::pair<unsigned, uint8_t>{2, 0x33}, {4, 0x11}, {6, 0x22}, {11, 0x22}, {12, 0x77}})
            w8(port, A + Port::PMUX + k, v);
        w32(port, B + Port::DIR, 0x0000300E);
        w32(port, B + Port::OUT, 0x0000208E);
        for (auto [pin, v] :
             {std::pair<unsigned, uint8_t>{0, 0x02}, {7, 0x07}, {11, 0x01}, {16, 0x01}, {17, 0x01}})
            w8(port, B + Port::PINCFG + pin, v);
        w8(port, B + Port::PMUX + 5, 0x60);
        w8(port, B + Port::PMUX + 8, 0x22);
    }
    uint32_t in(uint32_t group) { return port.busRead(group + Port::IN, 4); }
};

TEST_F(BoardHardware, InputsReadAsTheBoardHoldsThem) {
    portInitialise();
    // Keys released (high), VBUS absent (pull-down), clock chip output idle (pull-up).
    EXPECT_EQ(in(A)&0x3, 0x3u);
    EXPECT_EQ(in(B)&0x1, 0x1u);
    EXPECT_EQ(in(A) & (1u << 27), 0u);
    EXPECT_EQ(port.level(board::kClockChipMfp), PinLevel::High);

    struct Case {
        Pin pin;
        uint32_t group, bit;
        bool drive;
    };
    const Case cases[] = {{board::kKeySw1, A, 1u << 0, false},
                          {board::kKeySw2, A, 1u << 1, false},
                          {board::kKeySw3, B, 1u << 0, false},
                          {board::kVbusSense, A, 1u << 27, true}};
    for (const Case& c : cases) {
        const uint32_t idle = in(c.group) & c.bit;
        port.drive(c.pin, c.drive);
        EXPECT_NE(in(c.group) & c.bit, idle) << c.pin.name();
        port.release(c.pin);
        EXPECT_EQ(in(c.group) & c.bit, idle) << c.pin.name();
    }
    // The I2C lines idle high.
    for (Pin p : board::kI2cPullUps) EXPECT_EQ(port.level(p), PinLevel::High) << p.name();
}

TEST_F(BoardHardware, StartUpLevelsOfTheOutputs) {
    portInitialise();
    struct Case {
        Pin pin;
        PinLevel level;
    };
    const Case cases[] = {
        {Pin{0, 20}, PinLevel::High}, {Pin{0, 14}, PinLevel::High}, {pins::PA21, PinLevel::Low},
        {pins::PB13, PinLevel::High}, {pins::PB01, PinLevel::High}, {pins::PB12, PinLevel::Low},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port.level(c.pin), c.level) << c.pin.name();
        EXPECT_EQ(port.driver(c.pin), PinDriver::Port) << c.pin.name();
    }
    // PA04 has DIR set but belongs to SERCOM0.
    EXPECT_EQ(port.muxFunction(board::kConsoleTx), std::optional<uint8_t>(3));
    EXPECT_FALSE(port.drivenByPort(board::kConsoleTx));
}

TEST_F(BoardHardware, OutputTraceHasOneEntryPerChangeOfAPortDrivenPin) {
    portInitialise();
    f.runFor(ms(500));
    w32(port, B + Port::OUTTGL, 0x02);  // heartbeat
    f.runFor(ms(500));
    w32(port, B + Port::OUTTGL, 0x02);
    w32(port, B + Port::OUTSET, 0x02);  // already high: no entry
    f.runFor(us(3));
    w32(port, A + Port::OUTSET, 1u << 4);  // PA04 is the multiplexer's: no entry

    std::vector<PinChange> heartbeat;
    for (const auto& c : hw.outputTrace())
        if (c.pin == pins::PB01) heartbeat.push_back(c);
    // Start-up: floating -> low (DIR), low -> high (OUT); then the two toggles.
    ASSERT_EQ(heartbeat.size(), 4u);
    EXPECT_EQ(heartbeat[2].time, ms(500));
    EXPECT_FALSE(heartbeat[2].high);
    EXPECT_EQ(heartbeat[3].time, ms(1000));
    EXPECT_TRUE(heartbeat[3].high);
    // PA04 was the port's for a moment at start-up (DIR before PINCFG), never after.
    for (const auto& c : hw.outputTrace()) {
        if (c.time > 0) {
            EXPECT_NE(c.pin, board::kConsoleTx);
        }
    }
}

TEST_F(BoardHardware, ClockChipOutputFallingEdgeReachesNvicLine19) {
    portInitialise();
    Eic& eic = hw.eic;
    w8(eic, Eic::CTRLA, 0x01);
    w32(eic, Eic::CONFIG0, 0x20000000);
    w32(eic, Eic::INTENSET, 0x80);
    w8(eic, Eic::CTRLA, 0x02);

    port.drive(board::kClockChipMfp, false);
    EXPECT_TRUE(f.irq.high(19));
    w32(eic, Eic::INTFLAG, 0x80);
    port.release(board::kClockChipMfp);  // back to the pull-up: rising, nothing
    EXPECT_FALSE(f.irq.high(19));
    EXPECT_EQ(eic.busRead(Eic::INTFLAG, 4), 0u);

    // With its input buffer off the EIC does not see the pin.
    w8(port, B + Port::PINCFG + 7, 0x05);
    port.drive(board::kClockChipMfp, false);
    EXPECT_FALSE(f.irq.high(19));
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

// The clock chip on bus 1 with its square wave on at 1 Hz (control register 0x40, as the
// firmware sets it at start-up): PB07 is pulled low for the first half of each second and the
// pull-up brings it back; each falling edge is an EIC line 7 interrupt. A reset of the
// microcontroller stops nothing on the chip.
TEST_F(BoardHardware, ClockChipSquareWaveReachesEicLine7AndOutlivesAReset) {
    portInitialise();
    Eic& eic = hw.eic;
    auto eicSetUp = [&] {
        w8(eic, Eic::CTRLA, 0x01);
        w32(eic, Eic::CONFIG0, 0x20000000);  // line 7: falling edges
        w32(eic, Eic::INTENSET, 0x80);
        w8(eic, Eic::CTRLA, 0x02);
    };
    eicSetUp();
    std::vector<std::pair<SimTime, PinLevel>> mfp;
    port.onLevelChange([&](Pin p, PinLevel level) {
        if (p == board::kClockChipMfp) mfp.emplace_back(f.sched.now(), level);
    });

    hw.clock.setTime(*parseClockTime("2024-11-13 08:59:50"), true);
    ASSERT_EQ(hw.bus1.start(f.sched.now(), ClockChip::kRegisterAddress, false, false, false),
              I2cResult::Ack);
    ASSERT_EQ(hw.bus1.write(ClockChip::REG_CONTROL), I2cResult::Ack);
    ASSERT_EQ(hw.bus1.write(0x40), I2cResult::Ack);
    hw.bus1.stop();
    // The chip is on bus 1 only, with its EEPROM address.
    EXPECT_EQ(hw.bus2.start(f.sched.now(), ClockChip::kRegisterAddress, false, true, false),
              I2cResult::Nack);
    hw.bus2.stop();
    ASSERT_EQ(hw.bus1.start(f.sched.now(), ClockChip::kEepromAddress, false, true, false),
              I2cResult::Ack);
    hw.bus1.stop();

    // The EIC flags each falling edge; the flag is looked at every 50 ms (a poll at the edge's
    // time sees it) and cleared as an interrupt handler would.
    std::vector<SimTime> interrupts;
    auto runTo = [&](SimTime end) {
        while (f.sched.now() < end) {
            f.runFor(ms(50));
            if (eic.busRead(Eic::INTFLAG, 4) & 0x80) {
                interrupts.push_back(f.sched.now());
                w32(eic, Eic::INTFLAG, 0x80);
            }
        }
    };
    runTo(ms(3200));
    const std::vector<std::pair<SimTime, PinLevel>> expected = {
        {0, PinLevel::Low},         {ms(500), PinLevel::High}, {ms(1000), PinLevel::Low},
        {ms(1500), PinLevel::High}, {ms(2000), PinLevel::Low}, {ms(2500), PinLevel::High},
        {ms(3000), PinLevel::Low},
    };
    EXPECT_EQ(mfp, expected);
    EXPECT_EQ(interrupts, (std::vector<SimTime>{ms(50), ms(1000), ms(2000), ms(3000)}));
    EXPECT_EQ(formatClockTime(hw.clock.time()), "2024-11-13 08:59:53");

    // Reset at 3.2 s: the port forgets the pin set-up (the pull-up on the board stays), the
    // EIC is off; the chip goes on counting and toggling.
    hw.reset();
    mfp.clear();
    runTo(ms(5200));
    EXPECT_EQ(formatClockTime(hw.clock.time()), "2024-11-13 08:59:55");
    EXPECT_EQ(hw.clock.timeRegisters()[ClockChip::REG_CONTROL], 0x40);
    EXPECT_EQ(mfp, (std::vector<std::pair<SimTime, PinLevel>>{{ms(3500), PinLevel::High},
                                                              {ms(4000), PinLevel::Low},
                                                              {ms(4500), PinLevel::High},
                                                              {ms(5000), PinLevel::Low}}));
    EXPECT_EQ(interrupts.size(), 4u);  // the EIC is not set up again
    portInitialise();
    eicSetUp();
    runTo(ms(6200));
    EXPECT_EQ(interrupts.back(), ms(6000));
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(BoardHardware, BuzzerSoundsOnlyWithPb11OnFunctionG) {
    Tcc& tcc = hw.tcc1;
    w32(tcc, Tcc::PER, 24000);
    w32(tcc, Tcc::CC0 + 4, 16000);
    w32(tcc, Tcc::WAVE, 2);
    w32(tcc, Tcc::CTRLA, 0x2);  // PB11 not yet routed
    EXPECT_TRUE(tcc.timeline().empty());
    f.runFor(ms(2));
    portInitialise();  // PMUX B[5] = 0x60, PINCFG PB11 = 0x01
    ASSERT_EQ(tcc.timeline().size(), 1u);
    EXPECT_TRUE(tcc.timeline()[0].on);
    EXPECT_EQ(tcc.timeline()[0].time, ms(2));
    w8(port, B + Port::PMUX + 5, 0x00);  // function A: the buzzer falls silent
    ASSERT_EQ(tcc.timeline().size(), 2u);
    EXPECT_FALSE(tcc.timeline()[1].on);
}

TEST_F(BoardHardware, ConsoleBytesLeaveOnlyThroughPa04) {
    SercomUsart& u = hw.sercom0;
    w32(u, SercomUsart::CTRLA, 0x40100104);
    w32(u, SercomUsart::CTRLB, 0x00030000);
    u.busWrite(SercomUsart::BAUD, 2, 0xEC56);
    w32(u, SercomUsart::CTRLA, 0x40100106);
    w32(u, SercomUsart::DATA, 'a');  // PA04 not routed yet
    EXPECT_TRUE(u.transmitted().empty());
    EXPECT_EQ(f.diag.reports.size(), 1u);
    portInitialise();
    f.runFor(ms(1));
    w32(u, SercomUsart::DATA, 'b');
    ASSERT_EQ(u.transmitted().size(), 1u);
    EXPECT_EQ(u.transmitted()[0].value, 'b');
}

TEST_F(BoardHardware, ResetReturnsTheBlocksButKeepsTheBoard) {
    portInitialise();
    port.drive(board::kVbusSense, true);
    hw.reset();
    EXPECT_EQ(port.busRead(A + Port::DIR, 4), 0u);
    EXPECT_EQ(port.level(board::kKeySw1), PinLevel::High);     // pull-up resistor
    EXPECT_EQ(port.level(board::kVbusSense), PinLevel::High);  // still driven
    EXPECT_EQ(f.cpu.cpuHz(), 48'000'000u);
}

}  // namespace
}  // namespace zsim

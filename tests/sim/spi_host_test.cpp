// SERCOM5 as SPI host: character time from BAUD, the data-register-empty / transmit-complete /
// receive-complete flags, the one-character transmit buffer and the receive overflow, the
// routing of the pads, and its interrupt lines.
#include <gtest/gtest.h>

#include "lcd_rig.hpp"

namespace zsim {
namespace {

using lcdtest::S;

// A chip that keeps what it receives, with the time.
struct Recorder : SpiDevice {
    explicit Recorder(const Scheduler& s) : sched(s) {}
    uint8_t transfer(uint8_t mosi) override {
        bytes.push_back(mosi);
        times.push_back(sched.now());
        return 0x3C;
    }
    const Scheduler& sched;
    std::vector<uint8_t> bytes;
    std::vector<SimTime> times;
};

struct SpiRig : lcdtest::Rig {
    Recorder chip{f.sched};
    SpiRig() { spi.attach(chip); }
    uint8_t flags() { return uint8_t(spi.busRead(S::INTFLAG, 1)); }
    void put(uint8_t b) { spi.busWrite(S::DATA, 4, b); }
    uint8_t get() { return uint8_t(spi.busRead(S::DATA, 4)); }
};

// SCK = 24 MHz / (2 (BAUD + 1)); a character is 8 clocks.
TEST(SpiHost, CharacterTakesEightClocksAtTheRateFromBaud) {
    struct Case {
        uint8_t baud;
        double sckHz;
    };
    for (const Case c : {Case{0, 12e6}, Case{1, 6e6}, Case{11, 1e6}, Case{255, 46875}}) {
        SCOPED_TRACE(int(c.baud));
        SpiRig r;
        r.spi.busWrite(S::CTRLB, 4, 0x00020000);
        r.spi.busWrite(S::BAUD, 1, c.baud);
        r.spi.busWrite(S::CTRLA, 4, 0x0030000E);
        EXPECT_EQ(r.flags(), S::DRE) << "enabled and empty";
        const SimTime t0 = r.f.sched.now();
        r.put(0xA7);
        EXPECT_EQ(r.flags() & (S::TXC | S::RXC), 0);
        r.runUntilFlag(S::RXC);
        EXPECT_NEAR(toSeconds(r.f.sched.now() - t0), 8 / c.sckHz, 1e-12);
        EXPECT_EQ(r.flags(), S::DRE | S::TXC | S::RXC);
        ASSERT_EQ(r.chip.bytes, std::vector<uint8_t>{0xA7});
        EXPECT_EQ(r.chip.times[0], r.f.sched.now()) << "the chip gets the byte when it is done";
        // Nothing is wired to the data-in pad.
        EXPECT_EQ(r.get(), 0xFF);
        EXPECT_TRUE(r.spi.lastAccessHadSideEffect());
        EXPECT_EQ(r.flags(), S::DRE | S::TXC);
        EXPECT_EQ(r.f.diag.text(), "");
    }
}

TEST(SpiHost, SecondCharacterWaitsInTheTransmitBuffer) {
    SpiRig r;
    r.setUpSpi();
    const SimTime T = r.spi.sckPeriod();
    const SimTime t0 = r.f.sched.now();
    r.put(0x11);
    EXPECT_TRUE(r.flags() & S::DRE) << "the first character went straight to the shifter";
    r.put(0x22);
    EXPECT_FALSE(r.flags() & S::DRE) << "the second one waits";
    // A third one has no room: lost and reported.
    r.put(0x33);
    EXPECT_NE(r.f.diag.text().find("transmit buffer is full"), std::string::npos);
    r.f.diag.reports.clear();

    r.f.sched.runUntil(t0 + 8 * T);
    EXPECT_EQ(r.flags(), S::DRE | S::RXC) << "first done, second shifting: no TXC yet";
    r.f.sched.runUntil(t0 + 16 * T);
    EXPECT_EQ(r.flags(), S::DRE | S::TXC | S::RXC);
    EXPECT_EQ(r.chip.bytes, (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(r.chip.times, (std::vector<SimTime>{t0 + 8 * T, t0 + 16 * T}));
    // Two characters received; each read takes one.
    r.get();
    EXPECT_TRUE(r.flags() & S::RXC);
    r.get();
    EXPECT_FALSE(r.flags() & S::RXC);
    // TXC is write-one-to-clear; a new character clears it too.
    r.spi.busWrite(S::INTFLAG, 1, S::TXC);
    EXPECT_FALSE(r.flags() & S::TXC);
    EXPECT_EQ(r.f.diag.text(), "");
}

TEST(SpiHost, UnreadCharactersOverflowTheReceiver) {
    SpiRig r;
    r.setUpSpi();
    for (int i = 0; i < 3; ++i) {
        r.put(uint8_t(i));
        r.runUntilFlag(S::TXC);
        r.spi.busWrite(S::INTFLAG, 1, S::TXC);
    }
    EXPECT_EQ(r.spi.busRead(S::STATUS, 2), S::BUFOVF);
    EXPECT_TRUE(r.flags() & S::ERROR);
    r.spi.busWrite(S::STATUS, 2, S::BUFOVF);
    r.spi.busWrite(S::INTFLAG, 1, S::ERROR);
    EXPECT_EQ(r.spi.busRead(S::STATUS, 2), 0u);
    EXPECT_FALSE(r.flags() & S::ERROR);
    // The third character was the one lost.
    EXPECT_EQ(r.chip.bytes.size(), 3u);
    r.get();
    r.get();
    EXPECT_FALSE(r.flags() & S::RXC);
}

TEST(SpiHost, InterruptLinesStayLowUnlessAnInterruptIsEnabled) {
    SpiRig r;
    r.setUpSpi();
    for (int i = 0; i < 4; ++i) {
        r.put(uint8_t(i));
        r.runUntilFlag(S::RXC);
        r.get();
    }
    EXPECT_TRUE(r.f.irq.changes.empty());
    // Enabling one is reported (nothing on the badge serves these lines) and drives its line.
    r.spi.busWrite(S::INTENSET, 1, S::TXC);
    EXPECT_NE(r.f.diag.text().find("SPI interrupt enabled"), std::string::npos);
    EXPECT_TRUE(r.f.irq.high(67));
    r.spi.busWrite(S::INTENCLR, 1, S::TXC);
    EXPECT_FALSE(r.f.irq.high(67));
}

TEST(SpiHost, CharactersReachTheChipOnlyWithThePadsRouted) {
    SpiRig r;
    r.setUpSpi();
    r.port.busWrite(lcdtest::kGroupB + lcdtest::kPinCfg + 17, 1, 0x00);  // PB17 a plain pin
    r.put(0x42);
    r.runUntilFlag(S::RXC);
    r.get();
    EXPECT_TRUE(r.chip.bytes.empty());
    EXPECT_NE(r.f.diag.text().find("not routed (PB16 function C, PB17 GPIO)"), std::string::npos)
        << r.f.diag.text();
    r.port.busWrite(lcdtest::kGroupB + lcdtest::kPinCfg + 17, 1, 0x01);
    r.put(0x43);
    r.runUntilFlag(S::RXC);
    EXPECT_EQ(r.chip.bytes, std::vector<uint8_t>{0x43});
}

TEST(SpiHost, ClockModeAndBitOrderAsTheChipSeesThem) {
    SpiRig r;
    r.spi.busWrite(S::CTRLB, 4, 0x00020000);
    // Mode 3 and least significant bit first.
    r.spi.busWrite(S::CTRLA, 4, 0x0030000E | S::CTRLA_CPOL | S::CTRLA_CPHA | S::CTRLA_DORD);
    r.put(0x01);
    r.runUntilFlag(S::RXC);
    EXPECT_EQ(r.chip.bytes, std::vector<uint8_t>{0x80});
    EXPECT_NE(r.f.diag.text().find("SPI mode 3, the chip works in mode 0"), std::string::npos);
    // Enable-protected settings do not change while enabled.
    r.spi.busWrite(S::BAUD, 1, 7);
    EXPECT_EQ(r.spi.busRead(S::BAUD, 1), 0u);
    EXPECT_NE(r.f.diag.text().find("enable-protected BAUD"), std::string::npos);
}

}  // namespace
}  // namespace zsim

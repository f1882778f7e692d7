// SERCOM0 as the console USART: line format, character time, data-register-empty timing, the
// receiver and its errors.
#include <gtest/gtest.h>

#include "periph/sercom_usart.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

class PeriphUsart : public ::testing::Test {
protected:
    fake::Context f;
    SercomUsart u{f.ctx, SercomUsart::kSERCOM0};

    // The console library's set-up: 115200 8N1 from 24 MHz, transmitter and receiver on.
    void initialise() {
        u.busWrite(SercomUsart::CTRLA, 4, 0x40100104);
        u.busWrite(SercomUsart::BAUD, 2, 0xEC56);
        u.busWrite(SercomUsart::CTRLB, 4, 0x00030000);
        ASSERT_EQ(u.busRead(SercomUsart::SYNCBUSY, 4), 0u);
        u.busWrite(SercomUsart::CTRLA, 4, u.busRead(SercomUsart::CTRLA, 4) | 0x2);
        ASSERT_EQ(u.busRead(SercomUsart::SYNCBUSY, 4), 0u);
    }
    uint8_t intflag() { return uint8_t(u.busRead(SercomUsart::INTFLAG, 1)); }
    uint16_t status() { return uint16_t(u.busRead(SercomUsart::STATUS, 2)); }
    void put(uint8_t b) { u.busWrite(SercomUsart::DATA, 4, b); }
    uint8_t get() { return uint8_t(u.busRead(SercomUsart::DATA, 4)); }

    // 10 bits at 24 MHz / 16 x (1 - 60502 / 65536) = 115219.1 baud: 86.79 us.
    static constexpr double kCharSeconds = 10.0 / 115219.116;
};

TEST_F(PeriphUsart, LineFormatAndCharacterTimeFromTheConfiguration) {
    initialise();
    EXPECT_NEAR(u.baud(), 115219.1, 0.1);
    EXPECT_EQ(u.frame(), "8N1");
    EXPECT_EQ(u.frameBits(), 10u);
    EXPECT_NEAR(toSeconds(u.characterTime()), kCharSeconds, 1e-9);

    // Other frames: parity adds a bit, SBMODE a second stop bit.
    SercomUsart v{f.ctx, SercomUsart::kSERCOM0};
    v.busWrite(SercomUsart::CTRLA, 4, 0x41100104);  // FORM 1: with parity
    v.busWrite(SercomUsart::CTRLB, 4, 0x00032040);  // odd parity, 2 stop bits
    v.busWrite(SercomUsart::BAUD, 2, 0xEC56);
    EXPECT_EQ(v.frame(), "8O2");
    EXPECT_EQ(v.frameBits(), 12u);
    EXPECT_NEAR(toSeconds(v.characterTime()), 1.2 * kCharSeconds, 1e-9);
}

TEST_F(PeriphUsart, DataRegisterEmptyReturnsOneCharacterTimeAfterEachByte) {
    initialise();
    f.runFor(us(100));
    const SimTime t0 = f.sched.now();
    EXPECT_EQ(intflag() & SercomUsart::DRE, SercomUsart::DRE);
    const std::string text = "Power On\r\n";
    // Like the console write: wait for DRE, write the byte.
    for (char c : text) {
        while (!(intflag() & SercomUsart::DRE)) f.sched.runUntil(f.sched.nextTime());
        put(uint8_t(c));
        EXPECT_EQ(intflag() & (SercomUsart::DRE | SercomUsart::TXC), 0) << "just after a write";
    }
    const auto& sent = u.transmitted();
    ASSERT_EQ(sent.size(), text.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(char(sent[i].value), text[i]);
        EXPECT_NEAR(toSeconds(sent[i].time - t0), double(i) * kCharSeconds, 1e-8) << i;
        EXPECT_EQ(sent[i].frame, "8N1");
        EXPECT_NEAR(sent[i].baud, 115219.1, 0.1);
    }
    f.runFor(u.characterTime());
    EXPECT_EQ(intflag() & (SercomUsart::DRE | SercomUsart::TXC),
              SercomUsart::DRE | SercomUsart::TXC);
    u.busWrite(SercomUsart::INTFLAG, 1, SercomUsart::TXC);
    EXPECT_EQ(intflag() & SercomUsart::TXC, 0);
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(PeriphUsart, BytesThatCannotGoOutAreReported) {
    put('x');  // not enabled
    EXPECT_EQ(f.diag.reports.size(), 1u);
    initialise();
    put('a');
    put('b');  // data register still full
    EXPECT_EQ(f.diag.reports.size(), 2u);
    f.runFor(u.characterTime());
    u.busWrite(SercomUsart::CTRLB, 4, 0x00020000);  // transmitter off
    put('c');
    EXPECT_EQ(f.diag.reports.size(), 3u);
    ASSERT_EQ(u.transmitted().size(), 1u);
    EXPECT_EQ(u.transmitted()[0].value, 'a');
}

TEST_F(PeriphUsart, ReceiverHoldsTwoBytesAndReportsOverflowAndFramingErrors) {
    EXPECT_FALSE(u.receive('z'));  // receiver off: lost
    initialise();
    EXPECT_EQ(intflag() & SercomUsart::RXC, 0);
    EXPECT_TRUE(u.receive('1'));
    EXPECT_TRUE(u.receive('2'));
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(u.receive('3'));  // receiver full
    EXPECT_EQ(status() & 0x7, SercomUsart::BUFOVF);
    EXPECT_NE(intflag() & SercomUsart::ERROR, 0);

    EXPECT_NE(intflag() & SercomUsart::RXC, 0);
    EXPECT_EQ(get(), '1');
    EXPECT_TRUE(u.lastAccessHadSideEffect());
    EXPECT_NE(intflag() & SercomUsart::RXC, 0);
    EXPECT_EQ(get(), '2');
    EXPECT_EQ(intflag() & SercomUsart::RXC, 0);
    u.busRead(SercomUsart::DATA, 4);
    EXPECT_FALSE(u.lastAccessHadSideEffect());  // nothing left to take

    // The error clear of the console library.
    u.busWrite(SercomUsart::INTFLAG, 1, 0x80);
    u.busWrite(SercomUsart::STATUS, 2, 0x0007);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(intflag() & SercomUsart::ERROR, 0);

    // A framing error shows when its byte reaches the head of the receiver.
    u.receive('a');
    u.receive('b', SercomUsart::FERR);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(get(), 'a');
    EXPECT_EQ(status() & 0x7, SercomUsart::FERR);
    EXPECT_EQ(get(), 'b');
    EXPECT_EQ(status() & 0x7, SercomUsart::FERR);  // sticky until cleared
    u.busWrite(SercomUsart::STATUS, 2, SercomUsart::FERR);
    EXPECT_EQ(status(), 0);
    EXPECT_TRUE(f.diag.reports.empty()) << f.diag.text();
}

TEST_F(PeriphUsart, ConfigurationIsEnableProtected) {
    initialise();
    u.busWrite(SercomUsart::BAUD, 2, 0x1234);
    EXPECT_EQ(u.busRead(SercomUsart::BAUD, 2), 0xEC56u);
    u.busWrite(SercomUsart::CTRLB, 4, 0x00030001);  // CHSIZE refused, TX/RX stay
    EXPECT_EQ(u.busRead(SercomUsart::CTRLB, 4), 0x00030000u);
    EXPECT_EQ(f.diag.reports.size(), 2u);
    u.busWrite(SercomUsart::CTRLA, 4, 0x1);  // software reset
    EXPECT_EQ(u.busRead(SercomUsart::CTRLA, 4), 0u);
    EXPECT_EQ(u.busRead(SercomUsart::BAUD, 2), 0u);
}

}  // namespace
}  // namespace zsim

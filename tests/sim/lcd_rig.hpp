// Test rig for the SPI host and the LCD controller: a simulator context without a CPU, the
// PORT with the display's pins set up as at power-on, SERCOM5 as SPI host with the controller
// on it, and the byte framing a display driver uses (chip select, data/command, one byte at a
// time through DATA, waiting for receive complete).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/lcd_controller.hpp"
#include "periph/port.hpp"
#include "periph/sercom_spi.hpp"
#include "periph_fakes.hpp"

namespace zsim::lcdtest {

using S = SercomSpi;

// PORT group A registers and the display's pins.
constexpr uint32_t kDirSet = 0x08, kOutClr = 0x14, kOutSet = 0x18;
constexpr uint32_t kGroupB = 0x80, kPinCfg = 0x40, kPmux = 0x30;
constexpr uint32_t kCs = 1u << 20, kDc = 1u << 15, kReset = 1u << 14;

// One command and its parameters.
struct Cmd {
    uint8_t code;
    std::vector<uint8_t> params;
};

// The controller's initialisation after its reset, in order.
inline const std::vector<Cmd>& initSequence() {
    static const std::vector<Cmd> seq = {
        {0xB1, {0x01, 0x2C, 0x2D}},
        {0xB2, {0x01, 0x2C, 0x2D}},
        {0xB3, {0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D}},
        {0xB4, {0x07}},
        {0xC0, {0xA2, 0x02, 0x84}},
        {0xC1, {0xC5}},
        {0xC2, {0x0A, 0x00}},
        {0xC3, {0x8A, 0x2A}},
        {0xC4, {0x8A, 0xEE}},
        {0xC5, {0x0E}},
        {0x36, {0xC0}},
        {0x3A, {0x55}},
        {0xB1, {0x00, 0x18}},
        {0xB6, {0x0A, 0xA2}},
        {0xF2, {0x00}},
        {0x26, {0x01}},
        {0xE0,
         {0x0F, 0x20, 0x1E, 0x09, 0x12, 0x0B, 0x50, 0xBA, 0x44, 0x09, 0x14, 0x05, 0x23, 0x21,
          0x00}},
        {0xE1,
         {0x00, 0x19, 0x19, 0x00, 0x12, 0x07, 0x2D, 0x28, 0x3F, 0x02, 0x0A, 0x08, 0x25, 0x2D,
          0x0F}},
        {0x11, {}},
        {0x29, {}},
    };
    return seq;
}

struct Rig {
    fake::Context f;
    Port port{f.ctx};
    SercomSpi spi{f.ctx, S::kSERCOM5, port};
    LcdController lcd{f.ctx, port};

    Rig() {
        spi.attach(lcd);
        // Select, data/command and reset: outputs, high.
        port.busWrite(kDirSet, 4, kCs | kDc | kReset);
        port.busWrite(kOutSet, 4, kCs | kDc | kReset);
        // PB16 (data out) and PB17 (clock) on SERCOM5, function C.
        port.busWrite(kGroupB + kPinCfg + 16, 1, 0x01);
        port.busWrite(kGroupB + kPinCfg + 17, 1, 0x01);
        port.busWrite(kGroupB + kPmux + 8, 1, 0x22);
    }

    // SPI host, receiver on, 8-bit characters, 12 MHz, mode 0, MSB first.
    void setUpSpi() {
        spi.busWrite(S::CTRLB, 4, 0x00020000);
        ASSERT_EQ(spi.busRead(S::SYNCBUSY, 4), 0u);
        spi.busWrite(S::BAUD, 1, 0);
        spi.busWrite(S::CTRLA, 4, 0x0030000E);
        ASSERT_EQ(spi.busRead(S::SYNCBUSY, 4), 0u);
    }

    void runUntilFlag(uint8_t mask) {
        while (!(spi.busRead(S::INTFLAG, 1) & mask)) {
            ASSERT_NE(f.sched.nextTime(), kNever) << "the flag never came";
            f.sched.runUntil(f.sched.nextTime());
        }
    }
    void pinLow(uint32_t m) { port.busWrite(kOutClr, 4, m); }
    void pinHigh(uint32_t m) { port.busWrite(kOutSet, 4, m); }
    void delayMs(unsigned n) { f.runFor(ms(n)); }

    // One byte through the host, waiting for it to have gone.
    void bus(uint8_t b) {
        spi.busWrite(S::DATA, 4, b);
        runUntilFlag(S::RXC);
        (void)spi.busRead(S::DATA, 4);
    }
    void command(uint8_t b) {
        pinLow(kCs);
        pinLow(kDc);
        bus(b);
        pinHigh(kCs);
    }
    void data8(uint8_t b) {
        pinLow(kCs);
        pinHigh(kDc);
        bus(b);
        pinHigh(kCs);
    }
    void data16(uint16_t v) {
        pinLow(kCs);
        pinHigh(kDc);
        bus(uint8_t(v >> 8));
        bus(uint8_t(v));
        pinHigh(kCs);
    }
    void send(const Cmd& c) {
        command(c.code);
        for (uint8_t p : c.params) data8(p);
    }
    void resetController() {
        pinLow(kCs);
        pinLow(kReset);
        delayMs(20);
        pinHigh(kReset);
        delayMs(20);
    }
    // Reset, set-up, sleep out, 120 ms, display on.
    void initialise() {
        setUpSpi();
        resetController();
        for (const Cmd& c : initSequence()) {
            send(c);
            if (c.code == 0x11) delayMs(120);
        }
    }
    // The drawing window in screen coordinates, with the panel's offsets, then memory write.
    void window(unsigned x1, unsigned y1, unsigned x2, unsigned y2) {
        send({0x2A, {0x00, uint8_t(x1 + 2), 0x00, uint8_t(x2 + 2)}});
        send({0x2B, {0x00, uint8_t(y1 + 1), 0x00, uint8_t(y2 + 1)}});
        command(0x2C);
    }
    void clear(uint16_t colour) {
        window(0, 0, 127, 159);
        for (int i = 0; i < 128 * 160; ++i) data16(colour);
    }
};

}  // namespace zsim::lcdtest

// LCD controller driver: byte framing on SERCOM5 with chip-select, data/command and reset on
// port A, the controller's set-up, window addressing, clear, point and 8 x 16 text.
#include "lcd.h"

#include <cstddef>
#include <cstdint>

#include "oledfont.h"
#include "peripheral/systick/plib_systick.h"
#include "port.h"
#include "sercom_spim.h"

extern "C" {

unsigned int POINT_COLOR = 0xF800U;  // red
unsigned int BACK_COLOR = 0x07E0U;   // green

// The glyph bitmaps are generated at build time from assets/font/zt-badge-8x16.bdf by
// tools/gen_font.py (cmake/font.cmake).
const unsigned char asc2_1608[1520] = {
#include "oledfont_glyphs.inc"
};

}  // extern "C"

namespace {

// Port A lines of the controller (outputs, high after pin set-up).
constexpr uint32_t kPinCs = 1UL << 20;   // PA20 chip select, low selects
constexpr uint32_t kPinDc = 1UL << 15;   // PA15 data/command: low command, high data
constexpr uint32_t kPinRst = 1UL << 14;  // PA14 reset, low holds the controller in reset

constexpr unsigned int kWidth = 128U;
constexpr unsigned int kHeight = 160U;
// The controller's address space is offset from the visible area.
constexpr unsigned int kColumnOffset = 2U;
constexpr unsigned int kRowOffset = 1U;

constexpr unsigned int kGlyphWidth = 8U;
constexpr unsigned int kGlyphHeight = 16U;
// Last x and y at which a character is drawn: text keeps to a grid of 15 columns (x 0..112; a
// cell at x 120 would still fit) and 10 rows (y 0..144).
constexpr unsigned int kLastCharX = 112U;
constexpr unsigned int kLastCharY = kHeight - kGlyphHeight;
constexpr unsigned char kFirstGlyph = 32U;  // ' '
constexpr unsigned char kLastGlyph = 126U;  // '~'
constexpr unsigned char kMissingGlyph = '?';

constexpr unsigned int kStringOverflowColor = 0xF800U;

// MIPI DCS commands
constexpr char kCmdSleepOut = 0x11;
constexpr char kCmdDisplayOn = 0x29;
constexpr char kCmdColumnAddressSet = 0x2A;
constexpr char kCmdRowAddressSet = 0x2B;
constexpr char kCmdMemoryWrite = 0x2C;

// Set-up sent after reset: command, parameter count, parameters. 0xB1 is sent twice, with three
// and then two parameters; the entries that are not MIPI commands are the controller's own.
// clang-format off
constexpr uint8_t kInitSequence[] = {
    0xB1, 3, 0x01, 0x2C, 0x2D,
    0xB2, 3, 0x01, 0x2C, 0x2D,
    0xB3, 6, 0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D,
    0xB4, 1, 0x07,
    0xC0, 3, 0xA2, 0x02, 0x84,
    0xC1, 1, 0xC5,
    0xC2, 2, 0x0A, 0x00,
    0xC3, 2, 0x8A, 0x2A,
    0xC4, 2, 0x8A, 0xEE,
    0xC5, 1, 0x0E,
    0x36, 1, 0xC0,  // address mode: row and column order reversed (picture turned 180 degrees)
    0x3A, 1, 0x55,  // pixel format: 16 bits per pixel
    0xB1, 2, 0x00, 0x18,
    0xB6, 2, 0x0A, 0xA2,
    0xF2, 1, 0x00,
    0x26, 1, 0x01,  // gamma curve select
    0xE0, 15, 0x0F, 0x20, 0x1E, 0x09, 0x12, 0x0B, 0x50, 0xBA, 0x44, 0x09, 0x14, 0x05, 0x23, 0x21,
    0x00,
    0xE1, 15, 0x00, 0x19, 0x19, 0x00, 0x12, 0x07, 0x2D, 0x28, 0x3F, 0x02, 0x0A, 0x08, 0x25, 0x2D,
    0x0F,
};
// clang-format on

// Every parameter count must land exactly on the next command.
constexpr bool InitSequenceIsWellFormed() {
    size_t i = 0U;
    while (i < sizeof(kInitSequence)) {
        if (i + 1U >= sizeof(kInitSequence)) {
            return false;
        }
        i += 2U + kInitSequence[i + 1U];
    }
    return i == sizeof(kInitSequence);
}
static_assert(InitSequenceIsWellFormed());

constexpr uint32_t kResetPulseMs = 20U;
constexpr uint32_t kResetRecoveryMs = 20U;
constexpr uint32_t kSleepOutMs = 120U;

// Pins change only through the set and clear registers, one store each.
inline void PinLow(uint32_t mask) {
    PORT_REGS->GROUP[PORT_GROUP_A].PORT_OUTCLR = mask;
}
inline void PinHigh(uint32_t mask) {
    PORT_REGS->GROUP[PORT_GROUP_A].PORT_OUTSET = mask;
}

}  // namespace

extern "C" {

void LCD_Writ_Bus(char dat) {
    sercom_spim_registers_t* const spi = SERCOM5_SPIM_REGS;
    spi->SERCOM_DATA = static_cast<uint8_t>(dat);
    // Receive complete: the byte has been shifted out (and a don't-care byte in).
    while ((spi->SERCOM_INTFLAG & SERCOM_SPIM_INTFLAG_RXC_Msk) == 0U) {
    }
    // Reading DATA clears receive complete.
    const uint32_t received = spi->SERCOM_DATA;
    static_cast<void>(received);
}

void LCD_WR_REG(char da) {
    PinLow(kPinCs);
    PinLow(kPinDc);
    LCD_Writ_Bus(da);
    PinHigh(kPinCs);
}

void LCD_WR_DATA8(char da) {
    PinLow(kPinCs);
    PinHigh(kPinDc);
    LCD_Writ_Bus(da);
    PinHigh(kPinCs);
}

void LCD_WR_DATA(int da) {
    PinLow(kPinCs);
    PinHigh(kPinDc);
    LCD_Writ_Bus(static_cast<char>(da >> 8));
    LCD_Writ_Bus(static_cast<char>(da));
    PinHigh(kPinCs);
}

void Address_set(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2) {
    // Each coordinate goes out as one byte (high byte 0), so it wraps modulo 256.
    LCD_WR_REG(kCmdColumnAddressSet);
    LCD_WR_DATA8(0x00);
    LCD_WR_DATA8(static_cast<char>(x1 + kColumnOffset));
    LCD_WR_DATA8(0x00);
    LCD_WR_DATA8(static_cast<char>(x2 + kColumnOffset));

    LCD_WR_REG(kCmdRowAddressSet);
    LCD_WR_DATA8(0x00);
    LCD_WR_DATA8(static_cast<char>(y1 + kRowOffset));
    LCD_WR_DATA8(0x00);
    LCD_WR_DATA8(static_cast<char>(y2 + kRowOffset));

    LCD_WR_REG(kCmdMemoryWrite);
}

void Lcd_Init(void) {
    // Chip select stays low until the first framed byte ends its frame.
    PinLow(kPinCs);
    PinLow(kPinRst);
    SYSTICK_DelayMs(kResetPulseMs);
    PinHigh(kPinRst);
    SYSTICK_DelayMs(kResetRecoveryMs);

    for (size_t i = 0U; i < sizeof(kInitSequence);) {
        LCD_WR_REG(static_cast<char>(kInitSequence[i]));
        const size_t count = kInitSequence[i + 1U];
        i += 2U;
        for (size_t k = 0U; k < count; k++) {
            LCD_WR_DATA8(static_cast<char>(kInitSequence[i + k]));
        }
        i += count;
    }

    LCD_WR_REG(kCmdSleepOut);
    SYSTICK_DelayMs(kSleepOutMs);
    LCD_WR_REG(kCmdDisplayOn);
}

void LCD_Clear(unsigned int Color) {
    Address_set(0U, 0U, kWidth - 1U, kHeight - 1U);
    for (unsigned int i = 0U; i < kWidth * kHeight; i++) {
        LCD_WR_DATA(static_cast<int>(Color));
    }
}

void LCD_DrawPoint(unsigned int x, unsigned int y) {
    Address_set(x, y, x, y);
    LCD_WR_DATA(static_cast<int>(POINT_COLOR));
}

void LCD_ShowChar(unsigned int x, unsigned int y, unsigned char num, unsigned char mode) {
    if ((x > kLastCharX) || (y > kLastCharY)) {
        return;
    }
    // The font has glyphs for 32..126 only; anything else would index outside the table.
    if ((num < kFirstGlyph) || (num > kLastGlyph)) {
        num = kMissingGlyph;
    }
    const unsigned char* const glyph =
        &asc2_1608[static_cast<unsigned int>(num - kFirstGlyph) * kGlyphHeight];

    if (mode == 0U) {
        const unsigned int foreground = POINT_COLOR;
        const unsigned int background = BACK_COLOR;
        Address_set(x, y, x + kGlyphWidth - 1U, y + kGlyphHeight - 1U);
        for (unsigned int row = 0U; row < kGlyphHeight; row++) {
            const unsigned char bits = glyph[row];
            for (unsigned int t = 0U; t < kGlyphWidth; t++) {
                const bool set = ((bits >> t) & 1U) != 0U;
                LCD_WR_DATA(static_cast<int>(set ? foreground : background));
            }
        }
    } else {
        for (unsigned int row = 0U; row < kGlyphHeight; row++) {
            const unsigned char bits = glyph[row];
            for (unsigned int t = 0U; t < kGlyphWidth; t++) {
                if (((bits >> t) & 1U) != 0U) {
                    LCD_DrawPoint(x + t, y + row);
                }
            }
        }
    }
}

void LCD_ShowString(unsigned int x, unsigned int y, unsigned char* p) {
    for (; *p != 0U; p++) {
        if (x > kLastCharX) {
            x = 0U;
            y += kGlyphHeight;
        }
        if (y > kLastCharY) {
            // Past the last row: start again at the top of a red screen.
            x = 0U;
            y = 0U;
            LCD_Clear(kStringOverflowColor);
        }
        LCD_ShowChar(x, y, *p, 0U);
        x += kGlyphWidth;
    }
}

}  // extern "C"

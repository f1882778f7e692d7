// LCD controller driver: byte framing on SERCOM5 with chip-select, data/command and reset on
// port A, the controller's set-up, window addressing, clear, point and 8 x 16 text; stored
// pictures by identifier with the CPU clock raised, and the clock face.
#include "lcd.h"

#include <cstddef>
#include <cstdint>

#include "cpu_clock.h"
#include "image.h"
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

// Stored pictures
constexpr unsigned int kImageHeaderBytes = 6U;  // skipped: the caller gives width and height
constexpr unsigned int kWhite = 0xFFFFU;        // showimage's clear colour
constexpr uint8_t kDisplayAwake = 0U;           // nLCD_Not_IDLE of lcd_idle_flag
// 13 November as the clock chip's BCD month and date: pages 2 and 5 show their alternates.
constexpr unsigned char kAlternateMonth = 0x11U;
constexpr unsigned char kAlternateDate = 0x13U;

// Descriptor of every identifier; nullptr where an identifier has no picture.
struct ImageTable {
    const IMAGE_FLASH* entry[IMAGE_PAGE9 + 1];
};

constexpr ImageTable MakeImageTable() {
    ImageTable t{};
    t.entry[IMAGE_0b_2432] = &image_0b_2432;
    t.entry[IMAGE_1b_2432] = &image_1b_2432;
    t.entry[IMAGE_2b_2432] = &image_2b_2432;
    t.entry[IMAGE_3b_2432] = &image_3b_2432;
    t.entry[IMAGE_4b_2432] = &image_4b_2432;
    t.entry[IMAGE_5b_2432] = &image_5b_2432;
    t.entry[IMAGE_6b_2432] = &image_6b_2432;
    t.entry[IMAGE_7b_2432] = &image_7b_2432;
    t.entry[IMAGE_8b_2432] = &image_8b_2432;
    t.entry[IMAGE_9b_2432] = &image_9b_2432;
    t.entry[IMAGE_0b_1216] = &image_0b_1216;
    t.entry[IMAGE_1b_1216] = &image_1b_1216;
    t.entry[IMAGE_2b_1216] = &image_2b_1216;
    t.entry[IMAGE_3b_1216] = &image_3b_1216;
    t.entry[IMAGE_4b_1216] = &image_4b_1216;
    t.entry[IMAGE_5b_1216] = &image_5b_1216;
    t.entry[IMAGE_6b_1216] = &image_6b_1216;
    t.entry[IMAGE_7b_1216] = &image_7b_1216;
    t.entry[IMAGE_8b_1216] = &image_8b_1216;
    t.entry[IMAGE_9b_1216] = &image_9b_1216;
    t.entry[IMAGE_SUN_3616] = &image_Sun_3616;
    t.entry[IMAGE_MON_3616] = &image_Mon_3616;
    t.entry[IMAGE_TUE_3616] = &image_Tue_3616;
    t.entry[IMAGE_WED_3616] = &image_Wed_3616;
    t.entry[IMAGE_THU_3616] = &image_Thu_3616;
    t.entry[IMAGE_FRI_3616] = &image_Fir_3616;
    t.entry[IMAGE_SAT_3616] = &image_Sat_3616;
    t.entry[IMAGE_COLON_BLACK_2432] = &image_colon_black_2432;
    t.entry[IMAGE_BLACK_2432] = &image_block_2432;
    t.entry[IMAGE_SLASH_2432] = &image_slash_black_2432;
    t.entry[IMAGE_DOT_2432] = &image_dot_2432;
    t.entry[IMAGE_LOGO_128160] = &image_vlmr_logo_128x160;
    t.entry[IMAGE_LOGO_12832] = &image_vlmr_logo_128x32;
    t.entry[IMAGE_PAGE1] = &image_page_1;
    t.entry[IMAGE_PAGE2] = &image_page_2;
    t.entry[IMAGE_PAGE3] = &image_page_3;
    t.entry[IMAGE_PAGE4] = &image_page_4;
    t.entry[IMAGE_PAGE5] = &image_page_5;
    t.entry[IMAGE_PAGE6] = &image_page_6;
    t.entry[IMAGE_PAGE7] = &image_page_7;
    t.entry[IMAGE_PAGE8] = &image_page_8;
    t.entry[IMAGE_PAGE9] = &image_page_9;
    return t;
}

constexpr ImageTable kImageTable = MakeImageTable();

const IMAGE_FLASH* SelectImage(unsigned char p_idx) {
    if ((p_idx == IMAGE_PAGE2) || (p_idx == IMAGE_PAGE5)) {
        if ((mon == kAlternateMonth) && (dat == kAlternateDate)) {
            return (p_idx == IMAGE_PAGE2) ? &image_page_2a : &image_page_5a;
        }
    }
    if (p_idx > IMAGE_PAGE9) {
        return nullptr;
    }
    return kImageTable.entry[p_idx];
}

// Clock face cells. A nibble that is not a BCD digit, or a weekday outside 1..7, would select a
// wrong picture, for a large digit a smaller one whose end the transfer would read past: such a
// cell shows the all-black block instead, which is at least as large as every cell.
constexpr unsigned int kLargeW = 24U;
constexpr unsigned int kLargeH = 32U;
constexpr unsigned int kSmallW = 12U;
constexpr unsigned int kSmallH = 16U;
constexpr unsigned int kWeekdayW = 36U;
constexpr unsigned int kWeekdayH = 16U;
constexpr unsigned int kDateRowY = 48U;
constexpr unsigned int kTimeRowY = 80U;
constexpr unsigned int kYearRowY = 144U;
constexpr unsigned int kWeekdayX = 92U;
constexpr unsigned int kFirstWeekday = 1U;  // Sunday
constexpr unsigned int kLastWeekday = 7U;   // Saturday

unsigned char LargeDigit(unsigned int digit) {
    if (digit > 9U) {
        return IMAGE_BLACK_2432;
    }
    return static_cast<unsigned char>(IMAGE_0b_2432 + digit);
}

unsigned char SmallDigit(unsigned int digit) {
    if (digit > 9U) {
        return IMAGE_BLACK_2432;
    }
    return static_cast<unsigned char>(IMAGE_0b_1216 + digit);
}

unsigned char WeekdayName(unsigned int weekday) {
    if ((weekday < kFirstWeekday) || (weekday > kLastWeekday)) {
        return IMAGE_BLACK_2432;
    }
    return static_cast<unsigned char>(IMAGE_SUN_3616 - kFirstWeekday + weekday);
}

void LargeCell(unsigned int x, unsigned int y, unsigned char image) {
    showimage(0U, x, y, kLargeW, kLargeH, image);
}

void SmallCell(unsigned int x, unsigned char image) {
    showimage(0U, x, kYearRowY, kSmallW, kSmallH, image);
}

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

void showimage(unsigned char clr, unsigned int x1, unsigned int y1, unsigned int x2,
               unsigned int y2, const unsigned char p_idx) {
    if (lcd_idle_flag != kDisplayAwake) {
        return;  // dark display: nothing drawn, the CPU clock left as it is
    }
    const IMAGE_FLASH* const image = SelectImage(p_idx);
    if (image == nullptr) {
        return;  // an identifier without a picture draws nothing
    }
    const unsigned char* const pixels = image->address + kImageHeaderBytes;

    CpuClockRaise();
    if (clr != 0U) {
        LCD_Clear(kWhite);
    }
    Address_set(x1, y1, x1 + x2 - 1U, y1 + y2 - 1U);
    // Stored low byte first, sent high byte first, each byte in its own frame.
    const unsigned int count = x2 * y2;
    for (unsigned int i = 0U; i < count; i++) {
        LCD_WR_DATA8(static_cast<char>(pixels[2U * i + 1U]));
        LCD_WR_DATA8(static_cast<char>(pixels[2U * i]));
    }
    CpuClockRestore();
}

void showLcdTime(unsigned char year, unsigned char mon, unsigned char dat, unsigned char hr,
                 unsigned char min, unsigned char weekday) {
    // Month / day
    LargeCell(4U, kDateRowY, LargeDigit((mon >> 4) & 0x01U));
    LargeCell(28U, kDateRowY, LargeDigit(mon & 0x0FU));
    LargeCell(52U, kDateRowY, IMAGE_SLASH_2432);
    LargeCell(76U, kDateRowY, LargeDigit((dat >> 4) & 0x03U));
    LargeCell(100U, kDateRowY, LargeDigit(dat & 0x0FU));
    // Hours : minutes, 24-hour clock
    LargeCell(4U, kTimeRowY, LargeDigit((hr >> 4) & 0x03U));
    LargeCell(28U, kTimeRowY, LargeDigit(hr & 0x0FU));
    LargeCell(52U, kTimeRowY, (colon_flag != 0U) ? IMAGE_COLON_BLACK_2432 : IMAGE_BLACK_2432);
    LargeCell(76U, kTimeRowY, LargeDigit((min >> 4) & 0x07U));
    LargeCell(100U, kTimeRowY, LargeDigit(min & 0x0FU));
    // Year 20yy and the weekday name
    SmallCell(4U, IMAGE_2b_1216);
    SmallCell(20U, IMAGE_0b_1216);
    SmallCell(36U, SmallDigit(year >> 4));
    SmallCell(52U, SmallDigit(year & 0x0FU));
    showimage(0U, kWeekdayX, kYearRowY, kWeekdayW, kWeekdayH, WeekdayName(weekday));
}

}  // extern "C"

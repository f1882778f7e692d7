// Driver of the badge's 128 x 160 RGB 5-6-5 LCD: controller framing over the SERCOM5 SPI host,
// reset and set-up, window addressing, clear, point and text in the 8 x 16 font; the stored
// pictures (src/image.h) drawn by identifier, and the clock face built from them.
// Main loop only; every operation blocks until its last byte has gone out.
#ifndef LCD_H
#define LCD_H

#include <cstdint>

extern "C" {

// Text and point colours (only the low 16 bits reach the panel).
extern unsigned int POINT_COLOR;  // foreground: set bits of a character, single pixels
extern unsigned int BACK_COLOR;   // background: clear bits of an opaque character

// Shifts one byte out and waits until it has gone; touches no port line.
void LCD_Writ_Bus(char dat);
// One command byte in its own chip-select frame.
void LCD_WR_REG(char da);
// One parameter or data byte in its own chip-select frame.
void LCD_WR_DATA8(char da);
// One 16-bit pixel, high byte first, in one chip-select frame.
void LCD_WR_DATA(int da);
// Drawing window (x1, y1)-(x2, y2), corners inclusive, in screen coordinates; opens memory write.
void Address_set(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2);
// Resets and sets up the controller and switches the display on (uses SYSTICK_DelayMs).
void Lcd_Init(void);
// Fills the whole screen with Color.
void LCD_Clear(unsigned int Color);
// One pixel in POINT_COLOR; no bounds check.
void LCD_DrawPoint(unsigned int x, unsigned int y);
// One 8 x 16 character with its top-left corner at (x, y): mode 0 opaque, any other transparent.
// Nothing is drawn at x > 112 or y > 144. Codes outside 32..126 are drawn as '?'.
void LCD_ShowChar(unsigned int x, unsigned int y, unsigned char num, unsigned char mode);
// A NUL-terminated string from (x, y), opaque, 15 characters a row: past x 112 it goes on at x 0
// one row down, past y 144 the screen is cleared to red and it goes on at (0, 0).
void LCD_ShowString(unsigned int x, unsigned int y, unsigned char* p);

// ---------------------------------------------------------------------------------------------
// Stored pictures

// Where a picture lives. Every descriptor of the badge holds FLASH; nothing reads the field.
enum GFX_RESOURCE : uint16_t {
    FLASH = 0,
    EXTERNAL = 1,
    FLASH_JPEG = 2,
    EXTERNAL_JPEG = 3,
    RAM = 4,
    EDS_EPMP = 5,
    IMAGE_MBITMAP = 0,
    IMAGE_JPEG = 256,
    COMP_NONE = 0,
    COMP_RLE = 4096,
    COMP_IPU = 8192,
};

// Descriptor of one stored picture (src/image.h names them image_<picture>).
struct IMAGE_FLASH {
    GFX_RESOURCE type;
    const unsigned char* address;  // first byte of the stored picture, its 6-byte header included
};

// Picture identifiers for showimage. A large digit d is d and a small one 10 + d; a weekday
// name is 20 + the clock chip's weekday number (1 = Sunday ... 7 = Saturday). 20, 36 and 40
// select no picture.
enum : uint8_t {
    IMAGE_0b_2432 = 0,
    IMAGE_1b_2432 = 1,
    IMAGE_2b_2432 = 2,
    IMAGE_3b_2432 = 3,
    IMAGE_4b_2432 = 4,
    IMAGE_5b_2432 = 5,
    IMAGE_6b_2432 = 6,
    IMAGE_7b_2432 = 7,
    IMAGE_8b_2432 = 8,
    IMAGE_9b_2432 = 9,
    IMAGE_0b_1216 = 10,
    IMAGE_1b_1216 = 11,
    IMAGE_2b_1216 = 12,
    IMAGE_3b_1216 = 13,
    IMAGE_4b_1216 = 14,
    IMAGE_5b_1216 = 15,
    IMAGE_6b_1216 = 16,
    IMAGE_7b_1216 = 17,
    IMAGE_8b_1216 = 18,
    IMAGE_9b_1216 = 19,
    IMAGE_SUN_3616 = 21,
    IMAGE_MON_3616 = 22,
    IMAGE_TUE_3616 = 23,
    IMAGE_WED_3616 = 24,
    IMAGE_THU_3616 = 25,
    IMAGE_FRI_3616 = 26,
    IMAGE_SAT_3616 = 27,
    IMAGE_COLON_BLACK_2432 = 28,
    IMAGE_BLACK_2432 = 29,  // all black: the colon cell in the blink-off phase
    IMAGE_SLASH_2432 = 30,
    IMAGE_DOT_2432 = 31,
    IMAGE_LOGO_128160 = 32,  // the maker's full-screen logo
    IMAGE_LOGO_12832 = 33,   // logo strip of the clock screen
    IMAGE_PAGE1 = 34,
    IMAGE_PAGE2 = 35,   // its alternate on 13 November
    IMAGE_PAGE2a = 36,  // no picture: the alternate is chosen through IMAGE_PAGE2
    IMAGE_PAGE3 = 37,
    IMAGE_PAGE4 = 38,
    IMAGE_PAGE5 = 39,   // its alternate on 13 November
    IMAGE_PAGE5a = 40,  // no picture: the alternate is chosen through IMAGE_PAGE5
    IMAGE_PAGE6 = 41,
    IMAGE_PAGE7 = 42,
    IMAGE_PAGE8 = 43,
    IMAGE_PAGE9 = 44,
};

// Values of the main program that the picture drawing reads.
extern volatile uint8_t lcd_idle_flag;  // LCD_IDLE_STATE; pictures are drawn only while it is 0
extern volatile uint8_t colon_flag;     // blink phase of the clock face's colon
extern unsigned char mon;               // month register as last read (BCD, leap-year bit clear)
extern unsigned char dat;               // date register as last read (BCD)

// Draws picture p_idx with its top-left corner at (x1, y1); x2 and y2 are its width and height,
// which must not exceed the stored picture's. clr != 0 first clears the screen to white.
// Nothing is drawn while the display is idle. On 13 November IMAGE_PAGE2 and IMAGE_PAGE5 draw
// their alternates. The transfer runs with the CPU at 48 MHz and one flash wait state; the call
// ends with the CPU back at 24 MHz and no wait state.
void showimage(unsigned char clr, unsigned int x1, unsigned int y1, unsigned int x2,
               unsigned int y2, const unsigned char p_idx);
// Draws the clock face from the clock chip's BCD registers and its weekday number 1..7:
// month/day at y 48, hours:minutes (colon blinking with colon_flag) at y 80, the year 20yy and
// the weekday name at y 144. A cell whose value is not a BCD digit (or a weekday outside 1..7)
// is left black.
void showLcdTime(unsigned char year, unsigned char mon, unsigned char dat, unsigned char hr,
                 unsigned char min, unsigned char weekday);

}  // extern "C"

#endif  // LCD_H

// Driver of the badge's 128 x 160 RGB 5-6-5 LCD: controller framing over the SERCOM5 SPI host,
// reset and set-up, window addressing, clear, point and text in the 8 x 16 font.
// Main loop only; every operation blocks until its last byte has gone out.
#ifndef LCD_H
#define LCD_H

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

}  // extern "C"

#endif  // LCD_H

// The LCD's built-in 8 x 16 text font.
#ifndef OLEDFONT_H
#define OLEDFONT_H

// 95 glyphs for the character codes 32 (space) to 126 ('~') in code order; the glyph of code c
// starts at byte (c - 32) x 16. 16 bytes per glyph, byte k = pixel row k from the top; bit 0 is
// the leftmost pixel, bit 7 the rightmost; a set bit is foreground.
extern "C" const unsigned char asc2_1608[1520];

#endif  // OLEDFONT_H

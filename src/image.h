// The badge's stored pictures, in flash: one array __image_<picture> and one descriptor
// image_<picture> each. A stored picture is
//   byte 0       0x00
//   byte 1       0x10 (16 bits per pixel)
//   bytes 2-3    height in pixels, little-endian
//   bytes 4-5    width in pixels, little-endian
//   bytes 6...   width x height RGB 5-6-5 pixels, row by row from the top, each row from left to
//                right, each pixel low byte first
// The pixel data are generated in the build from assets/images/<picture>.png.
#ifndef IMAGE_H
#define IMAGE_H

#include "lcd.h"

extern "C" {

// Large digits 0-9 of the month/day and hours:minutes rows
extern const unsigned char __image_0b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_1b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_2b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_3b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_4b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_5b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_6b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_7b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_8b_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_9b_2432[6 + 24 * 32 * 2];

// Slash, colon, black block (colon cell in the blink-off phase) and dot
extern const unsigned char __image_slash_black_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_colon_black_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_block_2432[6 + 24 * 32 * 2];
extern const unsigned char __image_dot_2432[6 + 24 * 32 * 2];

// Small digits 0-9 of the year
extern const unsigned char __image_0b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_1b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_2b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_3b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_4b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_5b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_6b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_7b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_8b_1216[6 + 12 * 16 * 2];
extern const unsigned char __image_9b_1216[6 + 12 * 16 * 2];

// Weekday names (Fir is Friday)
extern const unsigned char __image_Sun_3616[6 + 36 * 16 * 2];
extern const unsigned char __image_Mon_3616[6 + 36 * 16 * 2];
extern const unsigned char __image_Tue_3616[6 + 36 * 16 * 2];
extern const unsigned char __image_Wed_3616[6 + 36 * 16 * 2];
extern const unsigned char __image_Thu_3616[6 + 36 * 16 * 2];
extern const unsigned char __image_Fir_3616[6 + 36 * 16 * 2];
extern const unsigned char __image_Sat_3616[6 + 36 * 16 * 2];

// The maker's full-screen logo and the logo strip of the clock screen
extern const unsigned char __image_vlmr_logo_128x160[6 + 128 * 160 * 2];
extern const unsigned char __image_vlmr_logo_128x32[6 + 128 * 32 * 2];

// Full-screen pages; page_2a and page_5a are the 13 November alternates
extern const unsigned char __image_page_1[6 + 128 * 160 * 2];
extern const unsigned char __image_page_2[6 + 128 * 160 * 2];
extern const unsigned char __image_page_2a[6 + 128 * 160 * 2];
extern const unsigned char __image_page_3[6 + 128 * 160 * 2];
extern const unsigned char __image_page_4[6 + 128 * 160 * 2];
extern const unsigned char __image_page_5[6 + 128 * 160 * 2];
extern const unsigned char __image_page_5a[6 + 128 * 160 * 2];
extern const unsigned char __image_page_6[6 + 128 * 160 * 2];
extern const unsigned char __image_page_7[6 + 128 * 160 * 2];
extern const unsigned char __image_page_8[6 + 128 * 160 * 2];
extern const unsigned char __image_page_9[6 + 128 * 160 * 2];

// Descriptors
extern const IMAGE_FLASH image_0b_2432;
extern const IMAGE_FLASH image_1b_2432;
extern const IMAGE_FLASH image_2b_2432;
extern const IMAGE_FLASH image_3b_2432;
extern const IMAGE_FLASH image_4b_2432;
extern const IMAGE_FLASH image_5b_2432;
extern const IMAGE_FLASH image_6b_2432;
extern const IMAGE_FLASH image_7b_2432;
extern const IMAGE_FLASH image_8b_2432;
extern const IMAGE_FLASH image_9b_2432;
extern const IMAGE_FLASH image_slash_black_2432;
extern const IMAGE_FLASH image_colon_black_2432;
extern const IMAGE_FLASH image_block_2432;
extern const IMAGE_FLASH image_dot_2432;
extern const IMAGE_FLASH image_0b_1216;
extern const IMAGE_FLASH image_1b_1216;
extern const IMAGE_FLASH image_2b_1216;
extern const IMAGE_FLASH image_3b_1216;
extern const IMAGE_FLASH image_4b_1216;
extern const IMAGE_FLASH image_5b_1216;
extern const IMAGE_FLASH image_6b_1216;
extern const IMAGE_FLASH image_7b_1216;
extern const IMAGE_FLASH image_8b_1216;
extern const IMAGE_FLASH image_9b_1216;
extern const IMAGE_FLASH image_Sun_3616;
extern const IMAGE_FLASH image_Mon_3616;
extern const IMAGE_FLASH image_Tue_3616;
extern const IMAGE_FLASH image_Wed_3616;
extern const IMAGE_FLASH image_Thu_3616;
extern const IMAGE_FLASH image_Fir_3616;
extern const IMAGE_FLASH image_Sat_3616;
extern const IMAGE_FLASH image_vlmr_logo_128x160;
extern const IMAGE_FLASH image_vlmr_logo_128x32;
extern const IMAGE_FLASH image_page_1;
extern const IMAGE_FLASH image_page_2;
extern const IMAGE_FLASH image_page_2a;
extern const IMAGE_FLASH image_page_3;
extern const IMAGE_FLASH image_page_4;
extern const IMAGE_FLASH image_page_5;
extern const IMAGE_FLASH image_page_5a;
extern const IMAGE_FLASH image_page_6;
extern const IMAGE_FLASH image_page_7;
extern const IMAGE_FLASH image_page_8;
extern const IMAGE_FLASH image_page_9;

}  // extern "C"

#endif  // IMAGE_H

// What the LCD shows, compared with what the firmware image says it should show: a stored
// picture or a font glyph read from the ELF, or one colour over a rectangle. Each check
// returns an AssertionResult that names the first pixel that differs (screen position,
// expected and actual RGB 5-6-5 value) and how many differ in all:
//
//     badge.runFor(ms(300));
//     EXPECT_TRUE(tag7test::screenMatchesImage(badge, 0, 0, "__image_vlmr_logo_128x32"));
//     EXPECT_TRUE(tag7test::screenMatchesGlyph(badge, 8, 120, 'Z', 0xFFFF, 0x0000));
//     EXPECT_TRUE(tag7test::screenAreaIs(badge, 0, 32, 127, 47, 0x0000));
//
// The comparison is with the LCD controller's frame memory (LcdController::pixel), screen
// coordinates x 0..127 from the left, y 0..159 from the top.
//
// Stored pictures are const byte arrays in flash, named by their symbol:
//   offset 0  0x00
//   offset 1  0x10 (16 bits per pixel)
//   offset 2  height in pixels, 16 bits little-endian
//   offset 4  width in pixels, 16 bits little-endian
//   offset 6  width x height pixels, row by row from the top, each row from the left; each
//             pixel RGB 5-6-5 stored low byte first (bytes DE 2D are the colour 0x2DDE)
// The font `asc2_1608` holds an 8 x 16 glyph for each character 32..126: byte
// (c - 32) * 16 + row is one row from the top, bit 0 the leftmost pixel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/badge.hpp"

namespace tag7test {

namespace screen_detail {

using zsim::Badge;
using zsim::LcdController;

inline std::string hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}
inline std::string hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The bytes of a data symbol of the image, or a failure saying why there are none.
inline ::testing::AssertionResult symbolBytes(const Badge& badge, const std::string& symbol,
                                              size_t minSize, std::vector<uint8_t>& out) {
    const std::optional<zsim::Symbol> sym = badge.image().find(symbol);
    if (!sym)
        return ::testing::AssertionFailure()
               << "the image " << badge.image().path() << " has no symbol " << symbol;
    const size_t size = sym->size ? sym->size : minSize;
    if (size < minSize)
        return ::testing::AssertionFailure()
               << symbol << " has " << sym->size << " bytes, fewer than the " << minSize
               << " its content needs";
    out.assign(size, 0);
    if (!badge.image().read(sym->value & ~1u, out.data(), size))
        return ::testing::AssertionFailure()
               << symbol << ": " << size << " bytes at " << hex8(sym->value & ~1u)
               << " are not in the image's loadable contents";
    return ::testing::AssertionSuccess();
}

// The rectangle (x, y) w x h lies on the screen.
inline ::testing::AssertionResult onScreen(unsigned x, unsigned y, unsigned w, unsigned h,
                                           const std::string& what) {
    if (w == 0 || h == 0)
        return ::testing::AssertionFailure() << what << " is empty (" << w << " x " << h << ")";
    if (x >= LcdController::kWidth || y >= LcdController::kHeight ||
        w > LcdController::kWidth - x || h > LcdController::kHeight - y)
        return ::testing::AssertionFailure()
               << what << " does not fit on the " << LcdController::kWidth << " x "
               << LcdController::kHeight << " screen: it would reach (" << x + w - 1 << ","
               << y + h - 1 << ")";
    return ::testing::AssertionSuccess();
}

// Compares the screen rectangle (x, y) w x h with `expected(col, row)` (col, row counted from
// the rectangle's top-left corner) and describes the first difference in reading order.
template <class Expected>
::testing::AssertionResult compareRect(Badge& badge, unsigned x, unsigned y, unsigned w, unsigned h,
                                       const std::string& what, Expected expected) {
    const LcdController& lcd = badge.lcd();
    size_t differing = 0;
    unsigned firstCol = 0, firstRow = 0;
    uint16_t firstWant = 0, firstGot = 0;
    unsigned minX = ~0u, minY = ~0u, maxX = 0, maxY = 0;
    for (unsigned row = 0; row < h; ++row) {
        for (unsigned col = 0; col < w; ++col) {
            const uint16_t want = expected(col, row);
            const uint16_t got = lcd.pixel(x + col, y + row);
            if (want == got) continue;
            if (differing++ == 0) {
                firstCol = col;
                firstRow = row;
                firstWant = want;
                firstGot = got;
            }
            minX = std::min(minX, x + col);
            maxX = std::max(maxX, x + col);
            minY = std::min(minY, y + row);
            maxY = std::max(maxY, y + row);
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << ": " << differing << " of " << size_t(w) * h
           << " pixels differ; the first at screen (" << x + firstCol << "," << y + firstRow
           << "), column " << firstCol << " row " << firstRow << " of it: expected "
           << hex4(firstWant) << ", the LCD holds " << hex4(firstGot)
           << "; the differences lie within (" << minX << "," << minY << ")-(" << maxX << ","
           << maxY << ")" << (badge.lcd().displayOn() ? "" : " (the display is off)");
}

}  // namespace screen_detail

// The stored picture `imageSymbol` (e.g. "__image_page_1") with its top-left corner at screen
// (x, y), its size taken from the picture's own header.
inline ::testing::AssertionResult screenMatchesImage(zsim::Badge& badge, unsigned x, unsigned y,
                                                     const std::string& imageSymbol) {
    namespace d = screen_detail;
    constexpr size_t kHeader = 6;
    std::vector<uint8_t> bytes;
    if (auto r = d::symbolBytes(badge, imageSymbol, kHeader, bytes); !r) return r;
    if (bytes[0] != 0x00 || bytes[1] != 0x10)
        return ::testing::AssertionFailure()
               << imageSymbol << " is not a 16-bit stored picture: it begins "
               << d::hex4(uint16_t(bytes[0] << 8 | bytes[1])) << ", not 0x0010";
    const unsigned height = unsigned(bytes[2] | bytes[3] << 8);
    const unsigned width = unsigned(bytes[4] | bytes[5] << 8);
    const size_t need = kHeader + size_t(width) * height * 2;
    if (bytes.size() < need) {
        // The symbol had no size: read what the header says is there.
        if (auto r = d::symbolBytes(badge, imageSymbol, need, bytes); !r) return r;
        if (bytes.size() < need)
            return ::testing::AssertionFailure()
                   << imageSymbol << " says " << width << " x " << height << " (" << need
                   << " bytes) but has " << bytes.size();
    }
    const std::string what = imageSymbol + " (" + std::to_string(width) + " x " +
                             std::to_string(height) + ") at " + std::to_string(x) + "," +
                             std::to_string(y);
    if (auto r = d::onScreen(x, y, width, height, what); !r) return r;
    const uint8_t* pixels = bytes.data() + kHeader;
    return d::compareRect(badge, x, y, width, height, what, [&](unsigned col, unsigned row) {
        const size_t i = (size_t(row) * width + col) * 2;
        return uint16_t(pixels[i] | pixels[i + 1] << 8);  // low byte first
    });
}

// Character `c` (32..126) from the font `asc2_1608` drawn opaque at (x, y): 8 x 16 pixels,
// set bits in `fg`, clear bits in `bg`.
inline ::testing::AssertionResult screenMatchesGlyph(zsim::Badge& badge, unsigned x, unsigned y,
                                                     char c, uint16_t fg, uint16_t bg) {
    namespace d = screen_detail;
    constexpr unsigned kWidth = 8, kHeight = 16, kFirst = 32, kLast = 126;
    const unsigned code = static_cast<unsigned char>(c);
    if (code < kFirst || code > kLast)
        return ::testing::AssertionFailure()
               << "character code " << code << " has no glyph in asc2_1608 (32..126)";
    std::vector<uint8_t> font;
    if (auto r = d::symbolBytes(badge, "asc2_1608", (kLast - kFirst + 1) * kHeight, font); !r)
        return r;
    const std::string what = std::string("glyph '") + c + "' (" + d::hex4(fg) + " on " +
                             d::hex4(bg) + ") at " + std::to_string(x) + "," + std::to_string(y);
    if (auto r = d::onScreen(x, y, kWidth, kHeight, what); !r) return r;
    const uint8_t* glyph = font.data() + (code - kFirst) * kHeight;
    return d::compareRect(badge, x, y, kWidth, kHeight, what, [&](unsigned col, unsigned row) {
        return (glyph[row] >> col) & 1 ? fg : bg;  // bit 0 is the leftmost pixel
    });
}

// `text` in the font, one glyph after another from (x, y).
inline ::testing::AssertionResult screenMatchesText(zsim::Badge& badge, unsigned x, unsigned y,
                                                    const std::string& text, uint16_t fg,
                                                    uint16_t bg) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto r = screenMatchesGlyph(badge, unsigned(x + 8 * i), y, text[i], fg, bg);
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

// Every pixel of the rectangle (x0, y0)-(x1, y1), both corners included, is `colour`.
inline ::testing::AssertionResult screenAreaIs(zsim::Badge& badge, unsigned x0, unsigned y0,
                                               unsigned x1, unsigned y1, uint16_t colour) {
    namespace d = screen_detail;
    const std::string what = "area (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" +
                             std::to_string(x1) + "," + std::to_string(y1) + ") in " +
                             d::hex4(colour);
    if (x1 < x0 || y1 < y0)
        return ::testing::AssertionFailure() << what << ": the corners are the wrong way round";
    if (auto r = d::onScreen(x0, y0, x1 - x0 + 1, y1 - y0 + 1, what); !r) return r;
    return d::compareRect(badge, x0, y0, x1 - x0 + 1, y1 - y0 + 1, what,
                          [colour](unsigned, unsigned) { return colour; });
}

}  // namespace tag7test

/*
 * Turns the bytes of an SPI display link into register state, a 16-bit frame memory and a picture.
 * transfer() accepts a byte only when reset, chip select and recovery time allow it, and the
 * data/command line then routes it to command() or data(). command() closes the previous command
 * before opening the next; data() collects parameters or pairs bytes into pixels for writePixel().
 * Column and row reversal is applied when a pixel is stored, whereas rotation, colour order and
 * blanking are applied when it is read. Protocol mistakes go to the diagnostics through
 * complain(), which limits the reports of each kind.
 */
#include "lcd_controller.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "board/png_writer.hpp"
#include "core/bits.hpp"
#include "core/format.hpp"
#include "core/scheduler.hpp"

namespace zsim {

namespace {
enum : uint8_t {
    NOP = 0x00,
    SWRESET = 0x01,
    SLPIN = 0x10,
    SLPOUT = 0x11,
    GAMSET = 0x26,
    DISPOFF = 0x28,
    DISPON = 0x29,
    CASET = 0x2A,
    RASET = 0x2B,
    RAMWR = 0x2C,
    MADCTL = 0x36,
    COLMOD = 0x3A,
};
// MY and MX act in writePixel(), so they affect only pixels stored afterwards. BGR acts in
// screenPixel(), so changing it recolours the whole picture at once. MV is kept in the register
// and reported, but no address calculation uses it.
enum : uint8_t { MADCTL_MY = 0x80, MADCTL_MX = 0x40, MADCTL_MV = 0x20, MADCTL_BGR = 0x08 };
constexpr uint8_t kColmod16 = 0x55;
// An RGB 5-6-5 pixel.
constexpr Field kRed{11, 5}, kGreen{5, 6}, kBlue{0, 5};

std::string hex2(unsigned v) {
    return formatHex(v & 0xFF, 2);
}
}  // namespace

// Callers must be ready for nullptr even with codes that expectation() accepts: set-up commands
// such as 0xB1 have a parameter count there but no name here.
const char* lcdCommandName(uint8_t code) {
    switch (code) {
        case NOP:
            return "NOP";
        case SWRESET:
            return "SWRESET";
        case SLPIN:
            return "SLPIN";
        case SLPOUT:
            return "SLPOUT";
        case GAMSET:
            return "GAMSET";
        case DISPOFF:
            return "DISPOFF";
        case DISPON:
            return "DISPON";
        case CASET:
            return "CASET";
        case RASET:
            return "RASET";
        case RAMWR:
            return "RAMWR";
        case MADCTL:
            return "MADCTL";
        case COLMOD:
            return "COLMOD";
        default:
            return nullptr;
    }
}

std::optional<ScreenArea> LcdController::screenArea(std::array<uint16_t, 4> window,
                                                    uint8_t addressMode) {
    // Screen x shows native column 129 - x, screen y native row 160 - y; the address mode's
    // column and row order bits reverse the addresses into native ones.
    auto span = [](unsigned a, unsigned b, bool reversed, unsigned size, unsigned last,
                   unsigned shown) -> std::optional<std::pair<unsigned, unsigned>> {
        // Either end of the range may give the smaller screen coordinate, because the panel is
        // rotated and the address order may be reversed, so both ends are mapped and then sorted.
        // With column reversal, addresses 2 and 129 become native 129 and 2, then screen 0 and
        // 127. Signed arithmetic is needed because addresses outside the visible part map below
        // zero.
        int lo = INT32_MAX, hi = INT32_MIN;
        for (unsigned address : {a, b}) {
            const int native = reversed ? int(size) - 1 - int(address) : int(address);
            const int screen = int(last) - native;
            lo = std::min(lo, screen);
            hi = std::max(hi, screen);
        }
        // Clipping an entirely invisible range leaves lo above hi, which is how it is recognised.
        // Without reversal, columns 0..1 map to screen 128..129, clip to lo 128 and hi 127, and
        // give nothing.
        lo = std::max(lo, 0);
        hi = std::min(hi, int(shown) - 1);
        if (lo > hi) return std::nullopt;
        return std::pair<unsigned, unsigned>(unsigned(lo), unsigned(hi));
    };
    const auto x = span(window[0], window[1], addressMode & MADCTL_MX, kColumns,
                        kFirstColumn + kWidth - 1, kWidth);
    const auto y = span(window[2], window[3], addressMode & MADCTL_MY, kRows,
                        kFirstRow + kHeight - 1, kHeight);
    if (!x || !y) return std::nullopt;
    return ScreenArea{x->first, x->second, y->first, y->second};
}

Rgb8 rgb565ToRgb8(uint16_t c) {
    const unsigned r = kRed.get(c), g = kGreen.get(c), b = kBlue.get(c);
    // Repeating the top bits makes full scale reach 255 while zero stays 0. A red value of 16
    // becomes 128 | 4 = 132; a green value of 32 becomes 128 | 2 = 130.
    return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)),
            uint8_t((b << 3) | (b >> 2))};
}

LcdController::LcdController(SimContext& ctx, Port& port, LcdPins pins)
    : ctx_(ctx), port_(port), pins_(pins), memory_(size_t(kColumns) * kRows) {
    // Power-up shares the reset path for its register values and noise, but must not show up in
    // resets(), so the counter is cleared afterwards. The recovery time still applies from
    // construction.
    hardwareReset();
    resets_ = 0;
    readyAt_ = ctx_.sched.now() + kResetRecovery;
    // A line that is already low brings no falling edge, so the pulse is timed from now. Otherwise
    // the later rise would be ignored by resetChanged().
    if (port_.level(pins_.reset) == PinLevel::Low) {
        resetLow_ = true;
        resetLowSince_ = ctx_.sched.now();
    }
    // The listener captures this, so the controller must stay at the same address and outlive any
    // level change the port reports.
    port_.onLevelChange([this](Pin p, PinLevel level) {
        if (p == pins_.reset) resetChanged(level);
    });
}

// ---------------------------------------------------------------------------------------------
// Wires

void LcdController::resetChanged(PinLevel level) {
    const SimTime now = ctx_.sched.now();
    if (level == PinLevel::Low) {
        // A repeated low level must not restart the pulse timing.
        if (!resetLow_) {
            resetLow_ = true;
            resetLowSince_ = now;
        }
        return;
    }
    // Any level other than low ends the pulse, floating included. The registers are reset here, at
    // the end of the pulse; until then resetLow_ alone blanks the display and refuses bytes.
    if (!resetLow_) return;
    resetLow_ = false;
    // A shorter pulse is a glitch the controller filters out.
    if (now - resetLowSince_ >= kResetPulse) {
        hardwareReset();
        readyAt_ = now + kResetRecovery;
    }
}

void LcdController::hardwareReset() {
    sleeping_ = true;
    displayEnabled_ = false;
    sleepOutSeen_ = displayOnSeen_ = formatSeen_ = false;
    madctl_ = 0;
    colmod_ = 0x66;
    gamma_ = 1;
    xs_ = 0;
    xe_ = kColumns - 1;
    ys_ = 0;
    ye_ = kRows - 1;
    // The open command is dropped without endCommand(), so a reset in the middle of a parameter
    // list or pixel is not reported as a mistake. Its log entry still goes to the sink as
    // complete.
    haveCommand_ = false;
    writing_ = false;
    highByte_.reset();
    if (logCurrent_ && sink_) sink_(log_.back());
    logCurrent_ = false;
    // The memory content is undefined after a reset: noise makes undrawn areas stand out.
    for (uint16_t& px : memory_) {
        // The generator state carries on from one reset to the next, so each fill differs while a
        // run stays repeatable. The state is nonzero at the start and these shift and xor steps
        // keep it so; at zero it would produce only zeros.
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        px = uint16_t(noise_);
    }
    ++resets_;
}

// The checks run from the widest cause to the narrowest, so a refused byte gives one complaint and
// changes no command state. The return value is 0xFF in every case.
uint8_t LcdController::transfer(uint8_t mosi) {
    const SimTime now = ctx_.sched.now();
    if (resetLow_) {
        complain(Problem::InReset, "byte " + hex2(mosi) + " while the controller is held in reset");
        return 0xFF;
    }
    if (port_.level(pins_.chipSelect) != PinLevel::Low) {
        complain(Problem::ChipSelectHigh, "byte " + hex2(mosi) + " with chip select high");
        return 0xFF;
    }
    if (now < readyAt_) {
        char buf[160];
        // Subtracting the recovery time from readyAt_ gives back the moment it started: with
        // readyAt_ at 15 ms, a byte at 12 ms is reported as 2.00 ms after release.
        std::snprintf(buf, sizeof buf,
                      "byte %s %.2f ms after reset release (the controller takes bytes %.0f ms "
                      "after it)",
                      hex2(mosi).c_str(), toMs(now - (readyAt_ - kResetRecovery)),
                      toMs(kResetRecovery));
        complain(Problem::TooSoon, buf);
        return 0xFF;
    }
    switch (port_.level(pins_.dataCommand)) {
        case PinLevel::Low:
            command(mosi);
            break;
        case PinLevel::High:
            data(mosi);
            break;
        case PinLevel::Floating:
            complain(Problem::DcFloating, "byte " + hex2(mosi) + " with data/command floating");
            break;
    }
    return 0xFF;
}

// ---------------------------------------------------------------------------------------------
// Commands

// Parameter counts: the display command set's fixed ones, and for the controller's own set-up
// commands any count up to what the controller takes (a new command ends the list early).
std::optional<LcdController::Expect> LcdController::expectation(uint8_t code) {
    switch (code) {
        case NOP:
        case SWRESET:
        case SLPIN:
        case SLPOUT:
        case DISPOFF:
        case DISPON:
            return Expect{0, 0};
        case GAMSET:
        case MADCTL:
        case COLMOD:
            return Expect{1, 1};
        case CASET:
        case RASET:
            return Expect{4, 4};
        // Pixel bytes do not count as parameters: data() handles them before it reaches the count
        // check.
        case RAMWR:
            return Expect{0, 0};
        case 0xB1:
        case 0xB2:
            return Expect{0, 3};
        case 0xB3:
            return Expect{0, 6};
        case 0xB4:
            return Expect{0, 1};
        case 0xB6:
            return Expect{0, 2};
        case 0xC0:
            return Expect{0, 3};
        case 0xC1:
            return Expect{0, 1};
        case 0xC2:
        case 0xC3:
        case 0xC4:
        case 0xC5:
            return Expect{0, 2};
        case 0xE0:
        case 0xE1:
            return Expect{0, 16};
        case 0xF2:
            return Expect{0, 1};
        default:
            return std::nullopt;
    }
}

void LcdController::command(uint8_t code) {
    const SimTime now = ctx_.sched.now();
    // This has to come first, since it judges the old command by code_ and params_, which are
    // overwritten below.
    endCommand();
    haveCommand_ = true;
    code_ = code;
    params_.clear();
    dataBytes_ = 0;
    writing_ = false;
    // The finished entry must reach the sink before the log changes, because log_.back() will soon
    // be the new command and, with a limit of 1, pop_front() removes the finished one.
    if (logCurrent_ && sink_) sink_(log_.back());
    logCurrent_ = false;
    if (logLimit_ > 0) {
        if (log_.size() >= logLimit_) {
            log_.pop_front();
            ++logRemoved_;
        }
        // The window and address mode are recorded before the command acts, so the entry of a
        // CASET shows the window it is about to replace.
        log_.push_back(LcdCommand{now, code, {}, 0, {xs_, xe_, ys_, ye_}, madctl_});
        logCurrent_ = true;
    }

    switch (code) {
        case NOP:
            break;
        case SWRESET:
            // The reset also passes the entry just logged for this command to the sink and closes
            // it, so the next command does not deliver it again.
            hardwareReset();
            readyAt_ = now + kResetRecovery;
            break;
        case SLPIN:
            sleeping_ = true;
            break;
        case SLPOUT:
            // A repeated sleep-out while awake keeps the first time, so it does not restart the
            // wait before display on.
            if (sleeping_) sleepOutAt_ = now;
            sleeping_ = false;
            sleepOutSeen_ = true;
            break;
        case DISPOFF:
            displayEnabled_ = false;
            break;
        case DISPON:
            if (sleeping_) {
                complain(Problem::NotInitialised, "display on while the controller sleeps");
            } else if (now - sleepOutAt_ < kSleepOutTime) {
                char buf[120];
                std::snprintf(buf, sizeof buf,
                              "display on %.2f ms after sleep out (the controller needs %.0f ms)",
                              toMs(now - sleepOutAt_), toMs(kSleepOutTime));
                complain(Problem::DisplayOnEarly, buf);
            }
            // The display is switched on even after a complaint, so the picture can still be
            // examined.
            displayEnabled_ = true;
            displayOnSeen_ = true;
            break;
        case RAMWR:
            writing_ = true;
            col_ = xs_;
            row_ = ys_;
            highByte_.reset();
            // Both flags restart with each memory write, giving at most one initialisation check
            // and one range complaint per write.
            initChecked_ = false;
            rangeReported_ = false;
            break;
        default:
            // Known commands with parameters do nothing yet; data() applies them once their last
            // parameter arrives.
            if (!expectation(code)) complain(Problem::Unknown, "unknown command " + hex2(code));
            break;
    }
}

void LcdController::endCommand() {
    if (!haveCommand_) return;
    haveCommand_ = false;
    if (code_ == RAMWR) {
        // A leftover high byte means an odd number of pixel bytes. It is discarded so that it
        // cannot pair with the first byte of a later write.
        if (highByte_)
            complain(Problem::HalfPixel, "memory write ended after the first byte of a pixel");
        highByte_.reset();
        writing_ = false;
        return;
    }
    const auto e = expectation(code_);
    // Three bytes after a CASET are reported as 3 of 4, and the window keeps its old values
    // because data() changes it only on the fourth.
    if (e && int(params_.size()) < e->min)
        complain(Problem::ParamCount, "command " + hex2(code_) + " ended after " +
                                          std::to_string(params_.size()) + " of " +
                                          std::to_string(e->min) + " parameters");
}

void LcdController::data(uint8_t byte) {
    if (!haveCommand_) {
        complain(Problem::NoCommand, "data byte " + hex2(byte) + " without a command");
        return;
    }
    if (writing_) {
        ++dataBytes_;
        if (logCurrent_) ++log_.back().dataBytes;
        // The check waits for the first pixel byte, so a memory write command without data raises
        // no complaint.
        if (!initChecked_) {
            initChecked_ = true;
            std::string missing;
            auto need = [&](bool seen, const char* what) {
                if (seen) return;
                if (!missing.empty()) missing += ", ";
                missing += what;
            };
            // The first two flags record what happened since the reset, so a later sleep-in or
            // display-off does not clear them. formatSeen_ follows the latest COLMOD and can
            // become false again.
            need(sleepOutSeen_, "sleep out");
            need(displayOnSeen_, "display on");
            need(formatSeen_, "16-bit pixel format");
            if (!missing.empty())
                complain(Problem::NotInitialised,
                         "pixels written without " + missing + " since the last reset");
        }
        if (!highByte_) {
            highByte_ = byte;
        } else {
            // The bytes 0xF8 and 0x00 combine to 0xF800, full red.
            writePixel(uint16_t(*highByte_ << 8 | byte));
            highByte_.reset();
        }
        return;
    }

    params_.push_back(byte);
    if (logCurrent_) log_.back().params.push_back(byte);
    const auto e = expectation(code_);
    // Comparing for equality with one past the maximum reports an overlong list once, at the fifth
    // byte of a CASET, not again for each byte after it.
    if (e && int(params_.size()) == e->max + 1)
        complain(Problem::ParamCount, "command " + hex2(code_) + " got more than " +
                                          std::to_string(e->max) + " parameters");
    const size_t n = params_.size();
    switch (code_) {
        case CASET:
        case RASET:
            // Acting at exactly four bytes applies the window once; extra bytes are stored but do
            // not alter it. The bytes 00 02 00 81 give 2..129.
            if (n == 4) {
                const uint16_t s = uint16_t(params_[0] << 8 | params_[1]);
                const uint16_t end = uint16_t(params_[2] << 8 | params_[3]);
                const unsigned limit = code_ == CASET ? kColumns : kRows;
                if (s > end || end >= limit)
                    complain(Problem::Window, std::string(code_ == CASET ? "column" : "row") +
                                                  " window " + std::to_string(s) + ".." +
                                                  std::to_string(end) +
                                                  " is reversed or outside the frame memory");
                // A window that was complained about is stored all the same. writePixel()
                // therefore checks every address against the frame memory itself.
                if (code_ == CASET) {
                    xs_ = s;
                    xe_ = end;
                } else {
                    ys_ = s;
                    ye_ = end;
                }
            }
            break;
        case MADCTL:
            if (n == 1) {
                madctl_ = byte;
                if (byte & MADCTL_MV)
                    complain(Problem::AddressMode, "address mode " + hex2(byte) +
                                                       " exchanges rows and columns; not modelled");
            }
            break;
        case COLMOD:
            if (n == 1) {
                colmod_ = byte;
                // Another format clears the flag, but pixels are still assembled from two bytes
                // each.
                formatSeen_ = byte == kColmod16;
                if (byte != kColmod16)
                    complain(Problem::PixelFormat,
                             "pixel format " + hex2(byte) +
                                 ": only 16 bits per pixel (0x55) is modelled");
            }
            break;
        case GAMSET:
            if (n == 1) gamma_ = byte;
            break;
        default:
            break;
    }
}

void LcdController::writePixel(uint16_t value) {
    if (col_ < kColumns && row_ < kRows) {
        // Reversal happens on the way into memory: with MX set, column address 2 is stored in
        // native column 129, which pixel() shows at screen x = 0.
        const unsigned c = (madctl_ & MADCTL_MX) ? kColumns - 1 - col_ : col_;
        const unsigned r = (madctl_ & MADCTL_MY) ? kRows - 1 - row_ : row_;
        memory_[size_t(r) * kColumns + c] = value;
    } else if (!rangeReported_) {
        rangeReported_ = true;
        complain(Problem::Window, "pixel at column " + std::to_string(col_) + ", row " +
                                      std::to_string(row_) + " is outside the frame memory");
    }
    // Pixels outside the memory are dropped but still counted, and they still move the pointer, so
    // the following pixels keep their places.
    ++pixelsWritten_;
    lastPixelTime_ = ctx_.sched.now();
    // Row by row inside the window, back to its first corner after the last pixel.
    if (++col_ > xe_) {
        col_ = xs_;
        if (++row_ > ye_) row_ = ys_;
    }
}

void LcdController::complain(Problem p, const std::string& what) {
    constexpr unsigned kShown = 3;
    unsigned& n = complaints_[size_t(p)];
    // The counter stops at the limit and a reset does not clear it, so each kind is reported at
    // most three times over the life of the object, whatever the text says.
    if (n >= kShown) return;
    ++n;
    const std::string text = "LCD: " + what + (n == kShown ? " (further ones not reported)" : "");
    // These two kinds concern what the model does not cover, so they are reported separately from
    // mistakes in driving the controller.
    if (p == Problem::PixelFormat || p == Problem::AddressMode)
        ctx_.diag.report(ProblemKind::Unmodelled, text);
    else
        ctx_.diag.report(text);
}

// ---------------------------------------------------------------------------------------------
// Picture

uint16_t LcdController::pixel(unsigned x, unsigned y) const {
    if (x >= kWidth || y >= kHeight) return 0;
    // The panel shows the visible part of the native memory turned by 180 degrees.
    const unsigned c = kFirstColumn + kWidth - 1 - x;
    const unsigned r = kFirstRow + kHeight - 1 - y;
    return memory_[size_t(r) * kColumns + c];
}

Rgb8 LcdController::screenPixel(unsigned x, unsigned y) const {
    // Blanking leaves the memory untouched, so the picture returns when the display is switched on
    // again; pixel() still reads it meanwhile.
    if (!displayOn() || x >= kWidth || y >= kHeight) return {};
    Rgb8 p = rgb565ToRgb8(pixel(x, y));
    if (madctl_ & MADCTL_BGR) std::swap(p.r, p.b);
    return p;
}

// Bypasses the command path: the write pointer, the pixel count and the log stay as they are.
void LcdController::fillMemory(uint16_t colour) {
    for (uint16_t& px : memory_) px = colour;
}

bool LcdController::writePng(const std::string& path, unsigned scale, std::string* error) const {
    // A zero scale would make an empty image and divide by zero below, so it counts as 1.
    if (scale == 0) scale = 1;
    RgbImage img;
    img.width = kWidth * scale;
    img.height = kHeight * scale;
    img.rgb.resize(size_t(img.width) * img.height * 3);
    for (unsigned y = 0; y < img.height; ++y)
        for (unsigned x = 0; x < img.width; ++x) {
            // Integer division repeats each screen pixel: at scale 2, image columns 0 and 1 both
            // read screen column 0.
            const Rgb8 p = screenPixel(x / scale, y / scale);
            uint8_t* o = &img.rgb[(size_t(y) * img.width + x) * 3];
            o[0] = p.r;
            o[1] = p.g;
            o[2] = p.b;
        }
    // The qualification is needed because the member function of the same name hides the free one.
    return zsim::writePng(path, img, error);
}

}  // namespace zsim

// The badge's LCD controller on the SPI bus, its frame memory and the 128 x 160 panel.
//
// The controller takes a byte while its chip select (PA20) is low; the data/command line
// (PA15) says whether it is a command (low) or a parameter or pixel byte (high). A command byte
// ends the parameter list of the one before. RESET (PA14) held low for at least 10 us resets the
// controller: asleep, display off, 18-bit pixel format, native address order, memory content
// undefined (filled with noise); after RESET rises it takes no byte for 5 ms. Memory write
// (0x2C) fills the window set by 0x2A/0x2B row by row, each row from its first column, and wraps
// to the window's first corner after its last pixel; pixels are RGB 5-6-5, high byte first, and
// the pairing survives chip select going high between the two bytes.
//
// Geometry: the frame memory has 132 columns x 162 rows in the controller's native order. The
// panel shows columns 2..129 and rows 1..160 of it, turned by 180 degrees: screen (x, y), origin
// top left, shows native column 129 - x, row 160 - y. With address mode 0xC0 (row and column
// order reversed) the column address c and row address r land at screen x = c - 2, y = r - 1.
//
// Everything the controller would take badly is reported: bytes in reset, with chip select
// high or too soon after reset, unknown commands, wrong parameter counts, a pixel format other
// than 16 bits, pixels written before sleep-out, display-on and the pixel format since reset,
// display on less than kSleepOutTime (100 ms) after sleep-out.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/spi_device.hpp"
#include "core/interfaces.hpp"
#include "core/state_keeper.hpp"
#include "periph/port.hpp"

namespace zsim {

struct LcdPins {
    Pin chipSelect;   // low selects the controller
    Pin dataCommand;  // low = command, high = parameter or pixel data
    Pin reset;        // low holds the controller in reset
};

// One command as the controller took it.
struct LcdCommand {
    SimTime time = 0;
    uint8_t code = 0;
    std::vector<uint8_t> params;  // parameter bytes (not the pixel data of a memory write)
    uint32_t dataBytes = 0;       // bytes after a memory write command
    // The column and row window (start, end of each, controller addresses) and the address mode
    // when the command came: for a memory write, where its pixels went.
    std::array<uint16_t, 4> window{};
    uint8_t addressMode = 0;
};

// The command's name ("RAMWR"), nullptr for a code the controller does not know.
const char* lcdCommandName(uint8_t code);

// Screen pixels, inclusive (x0..x1, y0..y1).
struct ScreenArea {
    unsigned x0, x1, y0, y1;
};

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(Rgb8, Rgb8) = default;
};

// RGB 5-6-5 to 8 bits per channel, the high bits repeated into the low ones (0x1F -> 0xFF).
Rgb8 rgb565ToRgb8(uint16_t c);

class LcdController : public SpiDevice {
public:
    static constexpr LcdPins kPins{Pin{0, 20}, Pin{0, 15}, Pin{0, 14}};
    static constexpr unsigned kWidth = 128, kHeight = 160;      // visible area
    static constexpr unsigned kColumns = 132, kRows = 162;      // frame memory
    static constexpr unsigned kFirstColumn = 2, kFirstRow = 1;  // visible part of the memory
    static constexpr SimTime kResetPulse = 10 * kTicksPerUs;    // shortest reset that counts
    static constexpr SimTime kResetRecovery = 5 * kTicksPerMs;  // after RESET rises
    // Sleep-out to display on: a display-on command sooner than this is reported. The
    // firmware waits 120 ms, but its millisecond delay counts 1 ms ticks and may end up to one
    // tick early, so the display-on can come 119.87 ms after sleep-out; and how long the
    // controller really needs is not given for it. The model takes 100 ms, below both, so that
    // it reports a wait that is plainly too short and not the firmware's tick rounding.
    static constexpr SimTime kSleepOutTime = 100 * kTicksPerMs;

    LcdController(SimContext& ctx, Port& port, LcdPins pins = kPins);

    // SpiDevice: a byte has been shifted in; the controller has no data output on this board.
    uint8_t transfer(uint8_t mosi) override;

    // ---- Picture ----
    // The RGB 5-6-5 value the memory holds for screen pixel (x, y).
    uint16_t pixel(unsigned x, unsigned y) const;
    // True while the panel shows the memory: out of reset, awake, display on.
    bool displayOn() const { return !resetLow_ && !sleeping_ && displayEnabled_; }
    // What the panel shows at (x, y): the pixel in 8-bit RGB, black while the display is off.
    Rgb8 screenPixel(unsigned x, unsigned y) const;
    // The panel as a PNG (8-bit RGB, each pixel `scale` x `scale`). False (and `error` set)
    // if the file could not be written.
    bool writePng(const std::string& path, unsigned scale = 1, std::string* error = nullptr) const;
    // Fills the whole frame memory with one colour (board set-up, tests).
    void fillMemory(uint16_t colour);

    // ---- State ----
    bool sleeping() const { return sleeping_; }
    bool displayEnabled() const { return displayEnabled_; }
    bool inReset() const { return resetLow_; }
    uint8_t addressMode() const { return madctl_; }
    uint8_t pixelFormat() const { return colmod_; }
    uint8_t gammaCurve() const { return gamma_; }
    // The window as last set (column start/end, row start/end, controller addresses).
    std::array<uint16_t, 4> window() const { return {xs_, xe_, ys_, ye_}; }
    uint64_t pixelsWritten() const { return pixelsWritten_; }
    SimTime lastPixelTime() const { return lastPixelTime_; }
    uint64_t resets() const { return resets_; }

    // Every command since the last clearCommands(), the one still taking parameters included.
    // At most commandLimit() are kept; older ones are dropped.
    const std::deque<LcdCommand>& commands() const { return log_; }
    void clearCommands() {
        log_.clear();
        logCurrent_ = false;
    }
    void setCommandLimit(size_t n) { logLimit_ = n; }
    size_t commandLimit() const { return logLimit_; }
    // True while commands().back() is still taking parameters or pixels.
    bool commandOpen() const { return logCurrent_; }
    // Called with each logged command when it is complete: when the next command comes, or a
    // reset ends it (for writing a trace file as the run goes).
    void setCommandSink(std::function<void(const LcdCommand&)> sink) { sink_ = std::move(sink); }
    // The part of the screen a window of controller addresses covers under an address mode;
    // nothing when none of it is visible.
    static std::optional<ScreenArea> screenArea(std::array<uint16_t, 4> window,
                                                uint8_t addressMode);

    // The picture, the controller's registers, the command being received and the log.
    void keepState(StateKeeper& k) {
        k.keep(memory_, resetLow_, resetLowSince_, readyAt_, sleeping_, displayEnabled_,
               sleepOutAt_, sleepOutSeen_, displayOnSeen_, formatSeen_, madctl_, colmod_, gamma_,
               xs_, xe_, ys_, ye_);
        k.keep(haveCommand_, code_, params_, dataBytes_, writing_, col_, row_, highByte_,
               initChecked_, rangeReported_, log_, logCurrent_, pixelsWritten_, lastPixelTime_,
               resets_, noise_, complaints_);
    }

private:
    enum class Problem : uint8_t {
        InReset,
        ChipSelectHigh,
        TooSoon,
        DcFloating,
        Unknown,
        ParamCount,
        PixelFormat,
        NotInitialised,
        DisplayOnEarly,
        Window,
        HalfPixel,
        NoCommand,
        AddressMode,
        Count
    };
    struct Expect {
        int min, max;  // parameter count accepted
    };
    void resetChanged(PinLevel level);
    void hardwareReset();
    void command(uint8_t code);
    void data(uint8_t byte);
    void endCommand();
    void writePixel(uint16_t value);
    static std::optional<Expect> expectation(uint8_t code);
    void complain(Problem p, const std::string& what);

    SimContext& ctx_;
    Port& port_;
    LcdPins pins_;

    std::vector<uint16_t> memory_;  // native order, kColumns x kRows, column fastest
    bool resetLow_ = false;
    SimTime resetLowSince_ = 0;
    SimTime readyAt_ = 0;
    bool sleeping_ = true;
    bool displayEnabled_ = false;
    SimTime sleepOutAt_ = 0;
    bool sleepOutSeen_ = false, displayOnSeen_ = false, formatSeen_ = false;
    uint8_t madctl_ = 0;
    uint8_t colmod_ = 0x66;
    uint8_t gamma_ = 1;
    uint16_t xs_ = 0, xe_ = kColumns - 1, ys_ = 0, ye_ = kRows - 1;

    // Command being received.
    bool haveCommand_ = false;
    uint8_t code_ = 0;
    std::vector<uint8_t> params_;
    uint32_t dataBytes_ = 0;
    bool writing_ = false;        // memory write open
    uint16_t col_ = 0, row_ = 0;  // memory write pointer
    std::optional<uint8_t> highByte_;
    bool initChecked_ = false;  // the init check was made for this memory write
    bool rangeReported_ = false;

    std::deque<LcdCommand> log_;
    bool logCurrent_ = false;  // log_.back() is the command being received
    size_t logLimit_ = 200000;
    std::function<void(const LcdCommand&)> sink_;
    uint64_t pixelsWritten_ = 0;
    SimTime lastPixelTime_ = 0;
    uint64_t resets_ = 0;
    uint32_t noise_ = 0x2545F491u;
    std::array<unsigned, size_t(Problem::Count)> complaints_{};
};

}  // namespace zsim

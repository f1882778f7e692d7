// zorvik-sim: runs a firmware image on the simulated badge from power-on and prints what the
// console sends while it runs. Keys can be pressed, the LCD photographed, and the I2C buses, the
// LCD controller's commands and register writes traced on the way. The clock chip can be started at
// a given time, and its state (time and EEPROM) kept in a file from one run to the next, as the
// badge's battery keeps it.
//
// Exit status: 0 run completed; 1 --until-symbol not reached within --ms; 2 firmware fault;
// 3 problems reported (unclaimed register accesses, model complaints); 4 wall-clock limit
// reached; 5 --board-state file could not be written (the run itself went well); 6 --usb-host
// did not enumerate the badge; 7 --usbredir: no connection, or a socket or protocol error; 64 usage
// error (also an unreadable or invalid --board-state file: it is left as it is).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/badge.hpp"
#include "board/board_state.hpp"
#include "board/trace_files.hpp"
#include "board/usb_host_session.hpp"
#include "board/usbredir_bridge.hpp"
#include "bus/i2c_trace_file.hpp"

namespace {

using namespace zsim;

// run() picks one of these by the first condition that holds, so a run with several troubles
// returns a single status. 64 also covers a capture file that cannot be opened, an unknown block
// name for --trace-writes and an exception caught in main().
constexpr int kExitOk = 0, kExitSymbolMissed = 1, kExitFault = 2, kExitProblems = 3,
              kExitWallClock = 4, kExitStateNotSaved = 5, kExitNotEnumerated = 6, kExitUsbredir = 7,
              kExitUsage = 64;

struct PinDrive {
    Pin pin;
    std::optional<bool> level;  // nothing: release
    SimTime at;
};

// Both times count from power-on in simulated ticks; parsePress() accepts only a duration above
// zero.
struct KeyPress {
    Key key;
    SimTime at, duration;
};

struct ScreenshotRequest {
    SimTime at;
    std::string file;
};

// The wall-clock limit when --wall-limit gives none.
constexpr double kNoWallLimit = 1e9;

// Filled by parse() through the option table and only read by run(). An option's function may
// already have stored a value when it rejects it; that does no harm, as parse() then ends the
// program.
struct Options {
    std::string image;
    // The hardware and the machine as the badge is built. Its wall-clock limit is the limit of
    // the whole run here (each slice of the run gets what is left of it).
    BadgeOptions badge = [] {
        BadgeOptions b;
        // 1e9 seconds is about 31.7 years, so without --wall-limit the comparison at the end of
        // each slice in run() does not stop a practical run.
        b.wallClockLimitSeconds = kNoWallLimit;
        return b;
    }();
    SimTime duration = ms(1000);
    std::string consoleFile, consoleTimedFile, tracePinsFile, traceBuzzerFile, traceI2cFile,
        traceLcdFile, traceWritesFile, untilSymbol;
    // Only checked for empty names while parsing; run() compares them with the blocks of the badge
    // once it is built.
    std::vector<std::string> traceWritesBlocks;
    std::vector<PinDrive> pins;
    std::vector<KeyPress> presses;
    std::vector<ScreenshotRequest> screenshots;
    int screenshotScale = 1;
    // The clock chip: kept in a file across runs, then overridden by the options below.
    std::string boardStateFile;
    // Nothing here leaves the time that the chip holds, from the saved state if there is one.
    std::optional<ClockTime> rtcTime;
    bool rtcStopped = false;
    std::optional<std::vector<uint8_t>> eeprom;
    // Touch and motion.
    struct Touch {
        // Screen pixels, x 0 to 127 and y 0 to 159, as parseTouch() enforces.
        double x, y;
        SimTime at, duration;
    };
    std::vector<Touch> touches;
    // One struct for the three kinds of movement: `duration` counts only for a shake, and `a` and
    // `b` only for a tilt, as degrees about the X and Y axes.
    struct Motion {
        std::string what;  // flat, tilt, shake
        SimTime at, duration;
        double a = 0, b = 0;
    };
    std::vector<Motion> motions;
    // I2C bus faults.
    struct BusHold {
        int bus;  // 2 or 3: the SERCOM
        I2cLine line;
        SimTime at;
        std::optional<SimTime> duration;  // nothing: for good
    };
    std::vector<BusHold> busHolds;
    // Applied to both buses, as the option names an address and no bus.
    std::vector<uint8_t> absentChips;
    // The USB cable: plugged (VBUS high) or not from each time on; the capture of its traffic.
    std::vector<std::pair<SimTime, bool>> vbus;
    // Empty means no capture; the same convention holds for the other file names here.
    std::string usbPcapFile;
    // The enumerating host, and the control requests it sends once the badge is enumerated.
    bool usbHost = false;
    using ControlRequest = UsbHostSession::ControlRequest;
    // These need usbHost, which parse() checks after the last argument because the options may
    // come in any order.
    std::vector<ControlRequest> usbControls;
    // Output reports the host sends once the badge is enumerated: as given, or a date report
    // from the computer's local time when it is sent, with the name of --usb-name.
    using Report = UsbHostSession::Report;
    std::vector<Report> usbReports;
    std::optional<std::string> usbName;
    // The USB port served over usbredir on this TCP port of 127.0.0.1 (0: not at all).
    uint16_t usbredirPort = 0;
    bool help = false;
};

// X,Y@MS:DURATION
bool parseTouch(const char* arg, Options::Touch& out) {
    double x, y, at, dur;
    char tail;
    // The final %c catches trailing text: "64,80@3000:200" converts four fields and is accepted,
    // while "64,80@3000:200x" converts five and is refused.
    if (std::sscanf(arg, "%lf,%lf@%lf:%lf%c", &x, &y, &at, &dur, &tail) != 4) return false;
    // The screen is 128 x 160 pixels, so the last valid pixel is 127,159. A touch must also last
    // longer than zero.
    if (x < 0 || x > 127 || y < 0 || y > 159 || at < 0 || dur <= 0) return false;
    out = {x, y, SimTime(at * kTicksPerMs), SimTime(dur * kTicksPerMs)};
    return true;
}

// flat@MS, tilt:DEGX,DEGY@MS, shake@MS:DURATION
bool parseMotion(const char* arg, Options::Motion& out) {
    // The word at the start picks the form. With another word, sscanf stops before its first
    // conversion, so a failed attempt leaves these values as they were for the next one.
    double a = 0, b = 0, at = 0, dur = 0;
    char tail;
    // Exactly one conversion means that nothing follows the time: "flat@5:3" gives two, fails the
    // other forms as well and is refused.
    if (std::sscanf(arg, "flat@%lf%c", &at, &tail) == 1) {
        out = {"flat", SimTime(at * kTicksPerMs), 0};
    } else if (std::sscanf(arg, "tilt:%lf,%lf@%lf%c", &a, &b, &at, &tail) == 3) {
        out = {"tilt", SimTime(at * kTicksPerMs), 0, a, b};
    } else if (std::sscanf(arg, "shake@%lf:%lf%c", &at, &dur, &tail) == 2 && dur > 0) {
        // The shake is the only form with a length, and a length of zero or less makes the whole
        // argument invalid.
        out = {"shake", SimTime(at * kTicksPerMs), SimTime(dur * kTicksPerMs)};
    } else {
        return false;
    }
    // The start time is checked once for all three forms. `out` is already filled by then, but the
    // caller keeps it only when the result is true.
    return at >= 0;
}

// Parses a non-negative decimal number of milliseconds into simulated time.
bool parseMs(const char* s, SimTime& out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // `end == s` catches text without a number, and a character left at `end` catches trailing
    // text such as "10ms". Writing !(v >= 0) instead of v < 0 also refuses NaN, for which every
    // comparison is false; the upper bound refuses infinity.
    if (end == s || *end != '\0' || !(v >= 0) || v > 1e12) return false;
    // Rounded rather than cut off, because a decimal fraction often has no exact binary form and
    // its product can fall just below the whole tick that was meant.
    out = SimTime(std::llround(v * double(kTicksPerMs)));
    return true;
}

// Splits at the first '=' and the first '@'. For "PB07=0@250" these are at 4 and 6, so the pin is
// "PB07", the level is the one character from index 5, and "250" goes to parseMs().
bool parsePin(const char* arg, PinDrive& out) {
    // PIN=LEVEL@MS, LEVEL 0, 1 or z.
    const std::string s = arg;
    const size_t eq = s.find('='), at = s.find('@');
    // An '@' before the '=' would make the length of the level below wrap around, so that order is
    // refused first.
    if (eq == std::string::npos || at == std::string::npos || at < eq) return false;
    const auto pin = Pin::parse(s.substr(0, eq));
    const std::string level = s.substr(eq + 1, at - eq - 1);
    if (!pin) return false;
    out.pin = *pin;
    if (level == "0")
        out.level = false;
    else if (level == "1")
        out.level = true;
    else if (level == "z" || level == "Z")
        out.level.reset();
    else
        return false;
    return parseMs(s.c_str() + at + 1, out.at);
}

// Matches the whole name without regard to case, so "sw1" works like "SW1". An unknown name leaves
// `out` untouched.
bool parseKey(std::string_view name, Key& out) {
    struct Name {
        const char* text;
        Key key;
    };
    static const Name kKeys[] = {{"SW1", Key::SW1}, {"SW2", Key::SW2}, {"SW3", Key::SW3}};
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        // The casts matter because std::toupper is undefined for negative values other than EOF,
        // and plain char may be signed.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i]))
                return false;
        return true;
    };
    for (const Name& k : kKeys)
        if (same(name, k.text)) {
            out = k.key;
            return true;
        }
    return false;
}

// For "SW1@1500:80" the '@' is at 3 and the ':' at 8: the key is "SW1", the start the four
// characters from index 4, and the duration "80".
bool parsePress(const char* arg, KeyPress& out) {
    // KEY@MS:DURATION
    const std::string s = arg;
    const size_t at = s.find('@'), colon = s.find(':');
    // With the ':' before the '@' the length of the start time below would wrap around, so such an
    // argument is refused here.
    if (at == std::string::npos || colon == std::string::npos || colon < at) return false;
    // The chain stops at the first part that fails, and the test for a duration above zero comes
    // last because parseMs() must have set it.
    return parseKey(std::string_view(s).substr(0, at), out.key) &&
           parseMs(s.substr(at + 1, colon - at - 1).c_str(), out.at) &&
           parseMs(s.c_str() + colon + 1, out.duration) && out.duration > 0;
}

bool parseScreenshot(const char* arg, ScreenshotRequest& out) {
    // MS:FILE (the file name may have colons of its own)
    const std::string s = arg;
    const size_t colon = s.find(':');
    // The second test refuses an argument that ends at the colon, which would give an empty file
    // name.
    if (colon == std::string::npos || colon + 1 == s.size()) return false;
    // Only the first colon separates: "500:a:b.png" means the file "a:b.png" at 500 ms.
    out.file = s.substr(colon + 1);
    return parseMs(s.substr(0, colon).c_str(), out.at);
}

// Hex digits in pairs ("48656c6c6f00"), at least one pair.
bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    // Gives 0 to 15, or -1 for a character that is no hex digit; both cases of the letters are
    // taken.
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Empty text is an error here, so a caller for whom no bytes are valid, such as
    // parseUsbReport(), must test for it before the call.
    if (s.empty() || s.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit of a pair is the high one: "48" gives 4 * 16 + 8 = 72. After a bad pair
        // `out` keeps the bytes before it, so it is of use only when the result is true.
        out.push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

// BUS:LINE@MS[:DURATION], BUS sercom2 or sercom3, LINE sda or scl.
bool parseBusHold(const char* arg, Options::BusHold& out) {
    // For "sercom3:scl@3000:500" the first ':' is at 7 and the '@' at 11, which gives the bus
    // "sercom3", the line "scl" and the times "3000:500". The second ':' is then looked for only
    // in the times.
    const std::string s = arg;
    const size_t colon = s.find(':'), at = s.find('@');
    if (colon == std::string::npos || at == std::string::npos || at < colon) return false;
    const std::string bus = s.substr(0, colon), line = s.substr(colon + 1, at - colon - 1);
    if (bus != "sercom2" && bus != "sercom3") return false;
    if (line != "sda" && line != "scl") return false;
    // The SERCOM number is kept here; run() maps 2 to bus1() and 3 to bus2().
    out.bus = bus == "sercom2" ? 2 : 3;
    out.line = line == "sda" ? I2cLine::Sda : I2cLine::Scl;
    const std::string times = s.substr(at + 1);
    const size_t end = times.find(':');
    // Without a second colon `end` is npos and substr() takes the rest of the text, so one call
    // serves both forms.
    if (!parseMs(times.substr(0, end).c_str(), out.at)) return false;
    out.duration.reset();
    // An empty duration is how a hold without end is passed on to the bus.
    if (end == std::string::npos) return true;
    SimTime d = 0;
    // Zero is refused: a hold for good is written by leaving the duration out.
    if (!parseMs(times.c_str() + end + 1, d) || d == 0) return false;
    out.duration = d;
    return true;
}

// BLOCK[,BLOCK...]: names without spaces, none empty.
bool parseBlockList(const char* s, std::vector<std::string>& out) {
    out.clear();
    std::string_view rest = s;
    for (;;) {
        const size_t comma = rest.find(',');
        // For the last name `comma` is npos and substr() takes all that is left.
        const std::string_view name = rest.substr(0, comma);
        // This also refuses a comma at the end: after "GCLK," the rest is empty and the next round
        // returns false.
        if (name.empty()) return false;
        out.emplace_back(name);
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

// At most the EEPROM's size in bytes.
bool parseEeprom(const char* s, std::vector<uint8_t>& out) {
    // The && order matters, as the size is known only once the digits are parsed. No bytes at all
    // is an error too, because parseHexBytes() refuses empty text.
    return parseHexBytes(s, out) && out.size() <= ClockChip::kEepromSize;
}

// MS:SETUP[:DATA], SETUP 8 bytes in hex, DATA the bytes of an OUT data stage (as many as
// wLength says).
bool parseUsbControl(const char* arg, Options::ControlRequest& out) {
    const std::string s = arg;
    const size_t c1 = s.find(':');
    // The start must be followed by a colon even when the request has no data, since SETUP is not
    // optional.
    if (c1 == std::string::npos || !parseMs(s.substr(0, c1).c_str(), out.at)) return false;
    // npos when there is no data part. The length computed from it below is then far past the end
    // of the text, and substr() cuts it to what is there.
    const size_t c2 = s.find(':', c1 + 1);
    std::vector<uint8_t> setup;
    if (!parseHexBytes(std::string_view(s).substr(c1 + 1, c2 - c1 - 1), setup) || setup.size() != 8)
        return false;
    // The 16-bit fields come low byte first, as USB sends them. In 8006000100001200 the bytes 00
    // 01 give 0x0100, 00 00 give 0, and 12 00 give a wLength of 0x0012, which is 18.
    out.setup = {setup[0], setup[1], uint16_t(setup[2] | setup[3] << 8),
                 uint16_t(setup[4] | setup[5] << 8), uint16_t(setup[6] | setup[7] << 8)};
    out.data.clear();
    // A second colon with nothing after it is refused, because parseHexBytes() takes no empty
    // text; a request without data is written without that colon.
    if (c2 != std::string::npos && !parseHexBytes(std::string_view(s).substr(c2 + 1), out.data))
        return false;
    // Data only for an OUT data stage, and no more than it holds.
    return out.data.empty() || (!out.setup.deviceToHost() && out.data.size() <= out.setup.wLength);
}

// MS:HEX, at most one 64-byte report; no digits give a zero-length report.
bool parseUsbReport(const char* arg, Options::Report& out) {
    const std::string s = arg;
    const size_t colon = s.find(':');
    if (colon == std::string::npos || !parseMs(s.substr(0, colon).c_str(), out.at)) return false;
    const std::string_view hex = std::string_view(s).substr(colon + 1);
    out.data.clear();
    // Empty text is accepted before parseHexBytes() sees it, as that would refuse it; `data` then
    // stays empty, which is the zero-length report. The limit of 64 bytes is 128 digits.
    return hex.empty() || (parseHexBytes(hex, out.data) && out.data.size() <= 64);
}

// The option table. An option takes no value (arg nullptr), one (apply) or two (apply2, with
// both named in arg).
struct OptionSpec {
    // Compared as a whole with the argument, leading dashes included, so neither a shortened name
    // nor "--ms=5" matches.
    const char* name;
    // Shown in the help and in the message about a missing value; parse() also takes nullptr as
    // the sign that the option uses up no further argument.
    const char* arg;
    const char* help;
    // Stores the value and returns whether it is valid; false makes parse() stop with the usage
    // status. For an option without a value, `value` is nullptr and must not be read.
    bool (*apply)(Options&, const char* value);
    // When set, parse() calls this one instead of `apply`, which is nullptr in such an entry. The
    // default lets the other entries leave it out.
    bool (*apply2)(Options&, const char* first, const char* second) = nullptr;
};

const OptionSpec kOptions[] = {
    {"--ms", "N", "simulated milliseconds to run from power-on (default 1000)",
     [](Options& o, const char* v) { return parseMs(v, o.duration); }},
    {"--console", "FILE", "write the console bytes, exactly as sent, to FILE",
     [](Options& o, const char* v) { return o.consoleFile = v, true; }},
    {"--console-timed", "FILE",
     "write the console to FILE one line at a time, each with the time its first byte was "
     "sent (\"    0.126350 ms Power On\"); control bytes other than the line end as \\xNN",
     [](Options& o, const char* v) { return o.consoleTimedFile = v, true; }},
    {"--trace-pins", "FILE",
     "one line per output-pin change: simulated microseconds, pin, level (\"500012 PB01 0\"); "
     "the LCD select (PA20) and data/command (PA15) lines only with --trace-lcd-pins",
     [](Options& o, const char* v) { return o.tracePinsFile = v, true; }},
    {"--trace-lcd-pins", nullptr,
     "include the LCD select and data/command lines in --trace-pins (two changes per byte "
     "sent to the LCD: about 80,000 lines per full-screen clear)",
     [](Options& o, const char*) { return o.badge.traceLcdFramePins = true, true; }},
    {"--trace-lcd", "FILE",
     "one line per LCD controller command, as it completes: milliseconds, code, name, "
     "parameters, and for a memory write the bytes and the window they went to, in controller "
     "addresses and on the screen (\"  204.095721 ms 0x2C RAMWR 40960 bytes, columns 2..129, "
     "rows 1..160, screen x 0..127, y 0..159\")",
     [](Options& o, const char* v) { return o.traceLcdFile = v, true; }},
    {"--trace-writes", "BLOCK[,BLOCK] FILE",
     "one line per firmware write to a register of the named blocks (GCLK, SERCOM5, TC0, ...; "
     "the names a problem report uses): milliseconds, block, register, offset, size, value, "
     "the PC (the start of the instruction block that made the write) and the function it "
     "lies in (\"    0.052350 ms SERCOM5 CTRLB +0x04 4 0x00020000 pc 0x00002200 "
     "SERCOM5_SPI_Initialize+0x0\")",
     nullptr,
     [](Options& o, const char* blocks, const char* file) {
         // Both values are stored at once, but the result depends on the block list alone; whether
         // the file can be written shows only in run().
         o.traceWritesFile = file;
         return parseBlockList(blocks, o.traceWritesBlocks);
     }},
    {"--trace-buzzer", "FILE",
     "one line per buzzer start and stop: microseconds, on/off, frequency in Hz (of the tone "
     "that starts or stops)",
     [](Options& o, const char* v) { return o.traceBuzzerFile = v, true; }},
    {"--pin", "PIN=LEVEL@MS",
     "drive input PIN (PA00, PB07, ...) to LEVEL 0 or 1, or release it (z), at MS milliseconds; "
     "repeatable",
     [](Options& o, const char* v) {
         PinDrive d;
         // The drive is appended only after the whole argument is valid, so the list holds
         // complete entries. The other repeatable options with a parser of their own work in the
         // same way.
         if (!parsePin(v, d)) return false;
         o.pins.push_back(d);
         return true;
     }},
    {"--trace-i2c", "FILE",
     "one line per I2C address phase on both buses, in the order they started: milliseconds, "
     "bus, start, address, direction, acknowledges, bytes, how it ended (\"   12.345678 ms "
     "sercom2 S 0x6F W A 00A Sr\")",
     [](Options& o, const char* v) { return o.traceI2cFile = v, true; }},
    {"--press", "KEY@MS:DURATION",
     "press key SW1, SW2 or SW3 at MS milliseconds for DURATION milliseconds (SW1@1500:80); "
     "repeatable",
     [](Options& o, const char* v) {
         KeyPress p;
         if (!parsePress(v, p)) return false;
         o.presses.push_back(p);
         return true;
     }},
    {"--screenshot", "MS:FILE",
     "write what the LCD shows at MS milliseconds to FILE as a PNG (128 x 160 pixels times the "
     "scale); repeatable",
     [](Options& o, const char* v) {
         ScreenshotRequest r;
         if (!parseScreenshot(v, r)) return false;
         o.screenshots.push_back(r);
         return true;
     }},
    {"--screenshot-scale", "N",
     "each LCD pixel as N x N pixels in the screenshots, N from 1 to 16 (default 1)",
     [](Options& o, const char* v) {
         char* end = nullptr;
         const long n = std::strtol(v, &end, 10);
         o.screenshotScale = int(n);
         // `end != v` demands at least one digit and *end == '\0' that nothing follows, so "2x" is
         // refused. The range is tested on the long, not on the stored int.
         return end != v && *end == '\0' && n >= 1 && n <= Badge::kMaxScreenshotScale;
     }},
    {"--board-state", "FILE",
     "the clock chip's state (time, oscillator, EEPROM) across runs: loaded from FILE at "
     "power-on if FILE exists, saved to FILE when the run ends (also after a fault), so the "
     "next run goes on from there as after a power cycle",
     [](Options& o, const char* v) { return o.boardStateFile = v, !o.boardStateFile.empty(); }},
    {"--rtc-time", "\"YYYY-MM-DD hh:mm:ss\"",
     "the clock chip runs from this date and time at power-on (years 2000-2099; overrides "
     "--board-state)",
     [](Options& o, const char* v) {
         // An invalid date leaves the optional empty, which is also what makes the option fail.
         o.rtcTime = parseClockTime(v);
         return o.rtcTime.has_value();
     }},
    {"--rtc-stopped", nullptr,
     "the clock chip's oscillator is stopped at power-on (at the --rtc-time if given, else at "
     "the time it holds); overrides --board-state",
     [](Options& o, const char*) { return o.rtcStopped = true, true; }},
    {"--eeprom", "HEX",
     "the clock chip's EEPROM from address 0 at power-on, as hex byte pairs, up to 128 bytes "
     "(--eeprom 48656c6c6f00); the bytes after them are kept (--board-state) or erased",
     [](Options& o, const char* v) {
         std::vector<uint8_t> bytes;
         if (!parseEeprom(v, bytes)) return false;
         o.eeprom = std::move(bytes);
         return true;
     }},
    {"--touch", "X,Y@MS:DURATION",
     "a finger on the touch panel at screen pixel X,Y (0..127, 0..159) from MS milliseconds for "
     "DURATION milliseconds (--touch 64,80@3000:200); repeatable",
     [](Options& o, const char* v) {
         Options::Touch t;
         if (!parseTouch(v, t)) return false;
         o.touches.push_back(t);
         return true;
     }},
    {"--temperature", "CELSIUS", "what the temperature sensor reads (default 25)",
     [](Options& o, const char* v) {
         char* end = nullptr;
         const double t = std::strtod(v, &end);
         o.badge.temperature = t;
         // NaN fails both range comparisons and is refused along with temperatures out of range.
         return end != v && *end == '\0' && t >= -40 && t <= 125;
     }},
    {"--motion", "flat@MS | tilt:DEGX,DEGY@MS | shake@MS:DURATION",
     "move the badge: lay it flat and still, tilt it about its X and Y axes, or shake it for "
     "DURATION; it starts lying flat; repeatable (--motion shake@3000:500)",
     [](Options& o, const char* v) {
         Options::Motion m;
         if (!parseMotion(v, m)) return false;
         o.motions.push_back(m);
         return true;
     }},
    {"--accel-missing", nullptr, "no accelerometer on the board",
     [](Options& o, const char*) { return o.badge.accelerometerFitted = false, true; }},
    {"--accel-id", "HEX", "the accelerometer answers its identity register with HEX (a wrong chip)",
     [](Options& o, const char* v) {
         char* end = nullptr;
         // Base 16 takes the digits with or without a leading 0x: "1A" and "0x1A" both give 26.
         const long id = std::strtol(v, &end, 16);
         o.badge.accelerometerIdentity = uint8_t(id);
         return end != v && *end == '\0' && id >= 0 && id <= 0xFF;
     }},
    {"--i2c-absent", "ADDR",
     "the chip at 7-bit address ADDR (hex: 57 or 0x57) does not answer, on either bus: the "
     "clock chip's registers 0x6F or EEPROM 0x57, the accelerometer 0x0E, the temperature "
     "sensor 0x18; repeatable",
     [](Options& o, const char* v) {
         char* end = nullptr;
         const long a = std::strtol(v, &end, 16);
         o.absentChips.push_back(uint8_t(a));
         // The stored byte is cut from the long, but the range is tested on the long itself: 0x157
         // is refused although its low byte is 0x57.
         return end != v && *end == '\0' && a >= 0 && a <= 0x7F;
     }},
    {"--i2c-stuck", "BUS:LINE@MS[:DURATION]",
     "a line of an I2C bus held low from MS milliseconds, for DURATION milliseconds or for good: "
     "BUS sercom2 (clock chip, accelerometer) or sercom3 (temperature sensor), LINE sda or scl "
     "(--i2c-stuck sercom2:sda@0, --i2c-stuck sercom3:scl@3000:500); repeatable",
     [](Options& o, const char* v) {
         Options::BusHold h;
         if (!parseBusHold(v, h)) return false;
         o.busHolds.push_back(h);
         return true;
     }},
    {"--vbus", "MS:LEVEL",
     "from MS milliseconds the USB supply on PA27 is present (1: a host is plugged in) or "
     "absent (0: unplugged); repeatable; default: no USB cable",
     [](Options& o, const char* v) {
         const std::string s = v;
         const size_t colon = s.find(':');
         SimTime at;
         // A missing colon is tested first, because substr() with npos would pass the whole
         // argument as the time.
         if (colon == std::string::npos || !parseMs(s.substr(0, colon).c_str(), at)) return false;
         const std::string level = s.substr(colon + 1);
         if (level != "0" && level != "1") return false;
         // Each use adds one change, so "--vbus 0:1 --vbus 500:0" plugs the cable in at power-on
         // and pulls it out at 500 ms.
         o.vbus.emplace_back(at, level == "1");
         return true;
     }},
    {"--usb-pcap", "FILE",
     "write the USB transfers of the host to FILE in the Linux usbmon capture format (pcap, "
     "link type 220), one submission and one completion record per transfer",
     [](Options& o, const char* v) { return o.usbPcapFile = v, !o.usbPcapFile.empty(); }},
    {"--usbredir", "PORT",
     "serve the badge's USB port over usbredir on 127.0.0.1:PORT (e.g. to a QEMU guest's "
     "usb-redir device): waits for the connection, then runs paced to real time until --ms or "
     "until the peer closes the connection",
     [](Options& o, const char* v) {
         char* end = nullptr;
         const long port = std::strtol(v, &end, 10);
         o.usbredirPort = uint16_t(port);
         // Port 0 is refused because usbredirPort uses 0 for "not served".
         return end != v && *end == '\0' && port > 0 && port < 65536;
     }},
    {"--usb-host", nullptr,
     "a desktop host on the USB cable, plugged in from power-on (or as --vbus says): it "
     "enumerates the badge (debounce, port reset, the device descriptor at address 0, a second "
     "reset, SET_ADDRESS, descriptors and strings, SET_CONFIGURATION, the HID driver's SET_IDLE "
     "and report descriptor), retrying as hosts do, and prints the device as lsusb -v shows one, "
     "or what failed and where",
     [](Options& o, const char*) { return o.usbHost = true, true; }},
    {"--usb-control", "MS:SETUP[:DATA]",
     "with --usb-host: at MS milliseconds (or once enumerated, if later) send one control "
     "request, SETUP as 8 bytes in hex (8006000100001200), DATA the bytes of an "
     "OUT data stage in hex, and print its outcome: the data received, a zero-length status, a "
     "STALL or a time-out; repeatable",
     [](Options& o, const char* v) {
         Options::ControlRequest r;
         if (!parseUsbControl(v, r)) return false;
         o.usbControls.push_back(r);
         return true;
     }},
    {"--usb-report", "MS:HEX",
     "implies --usb-host: at MS milliseconds (or once enumerated, if later) the host sends an "
     "output report on endpoint 0x01, the bytes in hex (64 bytes are 128 digits; fewer give a "
     "short report, none a zero-length one), retried each frame while the badge NAKs it, for "
     "up to 5 s, and prints the outcome; repeatable",
     [](Options& o, const char* v) {
         Options::Report r;
         if (!parseUsbReport(v, r)) return false;
         o.usbReports.push_back(r);
         // The assignment switches the host on and its value, true, accepts the option.
         return o.usbHost = true;
     }},
    {"--usb-set-time", "MS",
     "implies --usb-host: at MS milliseconds (or once enumerated, if later) the host sends a "
     "date report with this computer's local date and time at that moment (and the name of "
     "--usb-name), as a host tool setting the badge's clock does; repeatable",
     [](Options& o, const char* v) {
         Options::Report r;
         if (!parseMs(v, r.at)) return false;
         // The report gets no bytes here, as its date is to be that of the moment of sending.
         r.setTime = true;
         o.usbReports.push_back(r);
         return o.usbHost = true;
     }},
    {"--usb-name", "TEXT",
     "with --usb-set-time: the name the date reports carry (1 to 15 bytes); without it they "
     "carry none and the badge keeps the name it has",
     [](Options& o, const char* v) {
         o.usbName = v;
         // The size counts bytes, not characters, so a name with multi-byte characters holds fewer
         // than 15 of them.
         return !o.usbName->empty() && o.usbName->size() <= 15;
     }},
    {"--until-symbol", "NAME", "stop when execution reaches function NAME (within --ms)",
     [](Options& o, const char* v) { return o.untilSymbol = v, !o.untilSymbol.empty(); }},
    {"--wall-limit", "SECONDS", "stop after this much real time (default: no limit)",
     [](Options& o, const char* v) {
         char* end = nullptr;
         const double limit = std::strtod(v, &end);
         o.badge.wallClockLimitSeconds = limit;
         // Zero is refused, since it would end the run after its first slice.
         return end != v && *end == '\0' && limit > 0;
     }},
    {"--help", nullptr, "this text", [](Options& o, const char*) { return o.help = true, true; }},
};

// Writes to stdout when help was asked for and to stderr when the image is missing, as parse()
// chooses.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: zorvik-sim IMAGE.elf [options]\n"
                 "Runs IMAGE.elf on the simulated ZORVIK-TAG7 badge from power-on and prints the\n"
                 "console output as it is sent. Times are milliseconds of badge time from\n"
                 "power-on; decimals are allowed.\n\noptions:\n");
    for (const OptionSpec& o : kOptions) {
        std::string head = o.name;
        if (o.arg) head += std::string(" ") + o.arg;
        // The help text wrapped to 80 columns under the option.
        std::fprintf(out, "  %s\n", head.c_str());
        std::string_view text = o.help;
        while (!text.empty()) {
            // With the six spaces in front, a line reaches column 78 at the most.
            const size_t width = 72;
            size_t cut = text.size();
            if (cut > width) {
                // The search starts at index 72 and goes back, so a space exactly there still
                // gives a full line of 72 characters.
                cut = text.rfind(' ', width);
                // Without a usable space the word is cut at the full width. A cut of 0 would take
                // nothing off the text and the loop would not end.
                if (cut == std::string_view::npos || cut == 0) cut = width;
            }
            // The precision is needed because the text goes on after the cut: data() points into
            // the whole help string.
            std::fprintf(out, "      %.*s\n", int(cut), text.data());
            text.remove_prefix(cut);
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        }
    }
    std::fprintf(out,
                 "\nexit status: 0 done, 1 --until-symbol not reached, 2 firmware fault,\n"
                 "3 problems reported (unclaimed accesses, model complaints), 4 wall-clock limit,\n"
                 "5 --board-state not saved, 6 --usb-host did not enumerate the badge, 64 usage\n"
                 "error (or a --board-state file that cannot be read)\n");
}

// Returns an exit status when parsing ends the program (help or error).
std::optional<int> parse(int argc, char** argv, Options& o) {
    // Each round takes one option together with its values, or the image. The first error returns
    // at once, so later arguments are not looked at.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Only arguments that are not values get here, so a value may start with a dash, as in
        // "--temperature -10".
        if (a[0] != '-') {
            if (!o.image.empty()) {
                std::fprintf(stderr, "zorvik-sim: more than one image given: %s\n", a);
                return kExitUsage;
            }
            o.image = a;
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if (std::strcmp(s.name, a) == 0) spec = &s;
        if (!spec) {
            std::fprintf(stderr, "zorvik-sim: unknown option %s (see --help)\n", a);
            return kExitUsage;
        }
        // `arg` alone cannot tell one value from two, as both are named in one string; a set
        // apply2 marks the second case.
        const int values = !spec->arg ? 0 : spec->apply2 ? 2 : 1;
        // With "zorvik-sim a.elf --ms", argc is 3 and i is 2, so 2 + 1 >= 3 reports the missing
        // value. With no values the test cannot hold, so a null `arg` is not printed.
        if (i + values >= argc) {
            std::fprintf(stderr, "zorvik-sim: %s needs %s\n", spec->name, spec->arg);
            return kExitUsage;
        }
        const char* value = values ? argv[i + 1] : nullptr;
        const bool ok = values == 2 ? spec->apply2(o, value, argv[i + 2]) : spec->apply(o, value);
        // Moved on before the result is tested: argv[i] is now the last value of the option, which
        // the message below prints as the second one when there are two.
        i += values;
        if (!ok) {
            std::fprintf(stderr, "zorvik-sim: bad value for %s: %s%s%s\n", spec->name,
                         value ? value : "", values == 2 ? " " : "", values == 2 ? argv[i] : "");
            return kExitUsage;
        }
    }
    // Tested only after the loop, so --help works without an image, but a bad argument anywhere on
    // the line still wins.
    if (o.help) {
        usage(stdout);
        return kExitOk;
    }
    if (o.image.empty()) {
        usage(stderr);
        return kExitUsage;
    }
    // --usb-report and --usb-set-time set usbHost as well, so either of them also satisfies this.
    if (!o.usbControls.empty() && !o.usbHost) {
        std::fprintf(stderr, "zorvik-sim: --usb-control needs --usb-host\n");
        return kExitUsage;
    }
    const bool setTime = std::any_of(o.usbReports.begin(), o.usbReports.end(),
                                     [](const Options::Report& r) { return r.setTime; });
    // Only the date reports carry the name, so without one it would have no effect.
    if (o.usbName && !setTime) {
        std::fprintf(stderr, "zorvik-sim: --usb-name needs --usb-set-time\n");
        return kExitUsage;
    }
    // Nothing means that the options are complete and the run can start.
    return std::nullopt;
}

// Replaces the file as a whole. Binary mode keeps the bytes as they are on systems that translate
// line ends in text files.
bool writeFile(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "zorvik-sim: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // The file is closed first, whatever fwrite() returned, so the handle is not lost after a
    // short write. The result of fclose() counts because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}

// Writes what the badge has collected in memory over the whole run, so it is called once, after
// the last slice. The results of writeFile() are not used here: they do not change the exit
// status.
void writeOutputs(const Options& o, Badge& badge) {
    if (!o.consoleFile.empty()) writeFile(o.consoleFile, badge.consoleText());
    if (!o.consoleTimedFile.empty())
        writeFile(o.consoleTimedFile, timedConsoleText(badge.consoleBytes()));
    if (!o.tracePinsFile.empty()) writeFile(o.tracePinsFile, pinTraceText(badge.outputTrace()));
    if (!o.traceBuzzerFile.empty())
        writeFile(o.traceBuzzerFile, buzzerTraceText(badge.buzzerTimeline()));
}

// The clock chip at power-on: the saved state, then what the options say about it.
void setUpClockChip(const Options& o, const std::optional<BoardState>& saved, ClockChip& chip) {
    // The saved state goes in first because it sets the chip as a whole; the options after it then
    // change only their own part.
    if (saved) chip.restore(saved->clock);
    if (o.rtcTime) {
        // The second argument says whether the oscillator runs, so --rtc-time with --rtc-stopped
        // sets the time and leaves it standing.
        chip.setTime(*o.rtcTime, !o.rtcStopped);
    } else if (o.rtcStopped) {
        // Stopped at the time it holds, every register kept.
        ClockChipState s = chip.state();
        // Clears only the start bit and keeps the seconds in the same register. The cast brings
        // the result of ~, which is an int, back to a byte.
        s.registers[ClockChip::REG_SECONDS] &= uint8_t(~ClockChip::SECONDS_ST);
        // The state holds the oscillator separately from the register bit, so the two are changed
        // together.
        s.oscillator = ClockChipState::Oscillator::Stopped;
        chip.restore(s);
    }
    // Comes after the restore, so a text shorter than the EEPROM replaces the first bytes and the
    // saved ones behind them stay.
    if (o.eeprom) chip.loadEeprom(*o.eeprom, 0);
}

// Loads --board-state when the file exists. False (with a message) when it exists but cannot
// be used: the run does not start, so the file is not overwritten.
bool loadState(const Options& o, std::optional<BoardState>& saved) {
    if (o.boardStateFile.empty()) return true;
    std::error_code ec;
    // When the check itself fails, `ec` is set and this is not taken for a first run:
    // loadBoardState() then tries the file and gives the reason.
    if (!std::filesystem::exists(o.boardStateFile, ec) && !ec) return true;  // a first run
    BoardState state;
    std::string error;
    if (!loadBoardState(o.boardStateFile, state, error)) {
        std::fprintf(stderr, "zorvik-sim: --board-state: %s\n", error.c_str());
        return false;
    }
    // Filled only after a complete load, so setUpClockChip() sees either a whole state or none.
    saved = std::move(state);
    return true;
}

// Returns true when no file was asked for, so that run() can use the result directly for its
// status.
bool saveState(const Options& o, const Badge& badge) {
    if (o.boardStateFile.empty()) return true;
    BoardState state;
    state.clock = badge.clockChip().state();
    std::string error;
    if (!saveBoardState(o.boardStateFile, state, error)) {
        std::fprintf(stderr, "zorvik-sim: --board-state: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Puts everything the options ask for on the badge's timeline before time moves, then runs it in
// slices until the duration, an event or the peer ends it, and last writes the files and chooses
// the status. Returns before the loop write no board state.
int run(const Options& o) {
    std::optional<BoardState> saved;
    // Done before the badge is built, so an unusable state file ends the program before anything
    // has run.
    if (!loadState(o, saved)) return kExitUsage;
    Badge badge(o.image, o.badge);
    for (const auto& t : o.touches) badge.touchPanel().touchAt(t.x, t.y, t.at, t.duration);
    for (const auto& m : o.motions) {
        Accelerometer& a = badge.accelerometer();
        if (m.what == "shake")
            a.shake(m.at, m.duration);
        else if (m.what == "tilt")
            a.tiltAt(m.at, m.a, m.b);
        else
            a.lieFlatAt(m.at);
    }
    // The chip must be set up before the first slice, because the firmware may read it from
    // power-on.
    setUpClockChip(o, saved, badge.clockChip());
    for (const uint8_t a : o.absentChips) {
        badge.bus1().setAbsent(a);
        badge.bus2().setAbsent(a);
    }
    // The buses are numbered from 1 on the badge: SERCOM 2 is bus1() and SERCOM 3 is bus2().
    for (const auto& h : o.busHolds)
        (h.bus == 2 ? badge.bus1() : badge.bus2()).holdLowAt(h.line, h.at, h.duration);
    for (const PinDrive& d : o.pins) badge.drivePinAt(d.pin, d.level, d.at);
    // The host's cable is in from power-on unless --vbus says when.
    if ((o.usbHost || o.usbredirPort) && o.vbus.empty()) badge.plugUsb(true);
    // Any --vbus takes over the cable completely, so with "--usb-host --vbus 200:1" the badge is
    // not plugged in at power-on but at 200 ms.
    for (const auto& [at, plugged] : o.vbus) badge.plugUsbAt(at, plugged);
    std::optional<UsbHostSession> usbHost;
    // Without --usb-name the session gets an empty name, which cannot be confused with a given
    // one, as the option refuses empty text.
    if (o.usbHost) usbHost.emplace(badge, o.usbControls, o.usbReports, o.usbName.value_or(""));
    // Unlike the trace files below, a capture that cannot be opened ends the program before the
    // run.
    if (!o.usbPcapFile.empty() && !badge.captureUsb(o.usbPcapFile)) {
        std::fprintf(stderr, "zorvik-sim: cannot write %s\n", o.usbPcapFile.c_str());
        return kExitUsage;
    }
    for (const KeyPress& p : o.presses) badge.press(p.key, p.duration, p.at);
    for (const ScreenshotRequest& r : o.screenshots)
        badge.screenshotAt(r.at, r.file, o.screenshotScale);
    // Trace files written as the run goes; one that cannot be written is left out.
    auto open = [](const std::string& path, auto make) {
        using File = typename decltype(make())::element_type;
        // Stays null when no file was asked for or it could not be opened, which is why each later
        // use of a trace tests the pointer first. The type comes from what `make` returns;
        // decltype does not call it.
        std::unique_ptr<File> f;
        if (path.empty()) return f;
        f = make();
        if (!f->good()) {
            std::fprintf(stderr, "zorvik-sim: cannot write %s\n", path.c_str());
            f.reset();
        }
        return f;
    };
    const auto i2cTrace = open(o.traceI2cFile, [&] {
        return std::make_unique<I2cTraceFile>(o.traceI2cFile,
                                              std::vector<I2cBus*>{&badge.bus1(), &badge.bus2()});
    });
    const auto lcdTrace = open(o.traceLcdFile, [&] {
        return std::make_unique<LcdTraceFile>(o.traceLcdFile, badge.lcd());
    });
    const auto& blocks = badge.hardware().blocks();
    // Checked before the write trace is opened, so a misspelt name does not create that file.
    for (const std::string& name : o.traceWritesBlocks)
        if (!WriteTraceFile::findBlock(blocks, name)) {
            // Collects the names of all blocks, so the message shows what could have been given.
            std::string known;
            for (const Peripheral* p : blocks) known += " " + p->name();
            std::fprintf(stderr, "zorvik-sim: --trace-writes: no block %s; the blocks are%s\n",
                         name.c_str(), known.c_str());
            return kExitUsage;
        }
    const auto writeTrace = open(o.traceWritesFile, [&] {
        return std::make_unique<WriteTraceFile>(o.traceWritesFile, badge.machine(), blocks,
                                                o.traceWritesBlocks);
    });

    std::optional<UsbredirBridge> usbredir;
    if (o.usbredirPort) {
        std::string error;
        const int fd = UsbredirBridge::acceptOne(o.usbredirPort, 60'000, error);
        // A negative descriptor means that there is no connection, and `error` holds the reason.
        if (fd < 0) {
            std::fprintf(stderr, "zorvik-sim: usbredir: %s\n", error.c_str());
            return kExitUsbredir;
        }
        usbredir.emplace(badge.machine().scheduler(), badge.usbHost(), fd);
    }

    // Taken after the wait for the usbredir peer, so that wait counts neither against the
    // wall-clock limit nor as time the badge has to catch up with.
    const auto wallStart = std::chrono::steady_clock::now();
    // Paced to real time, the badge answers the peer within a millisecond.
    const SimTime slice = usbredir ? ms(1) : ms(10);
    bool peerGone = false;
    // Index of the first console byte not yet printed. The badge keeps all bytes of the run, so
    // each flush prints only the new ones.
    size_t printed = 0;
    bool symbolReached = false, wallOut = false;
    auto flushConsole = [&] {
        const auto& bytes = badge.consoleBytes();
        // Only the low eight bits of the stored value are the byte to print.
        for (; printed < bytes.size(); ++printed) std::fputc(bytes[printed].value & 0xFF, stdout);
        if (usbHost) std::fputs(usbHost->take().c_str(), stdout);
        if (usbredir) std::fputs(usbredir->take().c_str(), stdout);
        std::fflush(stdout);
    };

    while (badge.now() < o.duration) {
        // The last step is shortened to end at the duration: for 1005 ms, a badge at 1000 ms gets
        // 5 ms instead of 10.
        const SimTime step = std::min(slice, o.duration - badge.now());
        if (usbredir) {
            // Badge time never runs ahead of the wall clock: the peer's time-outs are real.
            for (;;) {
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart)
                        .count();
                // How far the end of the next step lies ahead of real time, in milliseconds. With
                // the badge at 20 ms, a step of 1 ms and 18.4 ms of real time gone, this is 21 -
                // 18.4 = 2.6, and service() is given 3.
                const double ahead = toMs(badge.now() + step) - wall * 1000.0;
                if (!usbredir->service(ahead > 0 ? int(std::ceil(ahead)) : 0)) break;
                // Tested after service(), so the peer is served at least once before each step
                // even when the badge is behind. While still ahead, the loop measures again, since
                // service() may come back early.
                if (ahead <= 0) break;
            }
            // Leaves before the step is run. A plain close and an error both end here; the status
            // after the loop tells them apart by error().
            if (usbredir->closed() || !usbredir->error().empty()) {
                peerGone = true;
                break;
            }
        }
        const StopReason r =
            o.untilSymbol.empty() ? badge.runFor(step) : badge.runUntilSymbol(o.untilSymbol, step);
        // Done before the reasons to stop are looked at, so the console and traces include the
        // slice that ended the run.
        flushConsole();
        if (i2cTrace) i2cTrace->flush(badge.now());
        if (lcdTrace) lcdTrace->flush();
        if (writeTrace) writeTrace->flush();
        // A fault only leaves the loop here; its text and status come after the files are written.
        if (r == StopReason::Fault) break;
        if (r == StopReason::Symbol) {
            symbolReached = true;
            break;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // The machine may stop for the limit within a slice; the comparison covers the real time
        // of all slices together, which a single slice does not see.
        if (r == StopReason::WallClock || wall >= o.badge.wallClockLimitSeconds) {
            wallOut = true;
            break;
        }
    }
    // Comes before the flush below so that any text the session adds at the end is still printed.
    if (usbHost) usbHost->finish();
    if (usbredir) usbredir->service(0);
    flushConsole();
    // The chip as the run left it, whatever ended the run.
    const bool stateSaved = saveState(o, badge);
    // Reached after a fault or a time limit too, so the files show what led up to it.
    writeOutputs(o, badge);
    if (i2cTrace) i2cTrace->finish();
    if (lcdTrace) lcdTrace->finish();
    if (writeTrace) writeTrace->finish();
    // A screenshot that was not taken or not written gives a message but does not change the exit
    // status.
    for (const Screenshot& shot : badge.screenshots()) {
        if (!shot.taken)
            std::fprintf(stderr,
                         "zorvik-sim: warning: the run ended at %.3f ms, before the screenshot at "
                         "%.3f ms; %s not written\n",
                         toMs(badge.now()), toMs(shot.due), shot.path.c_str());
        else if (!shot.error.empty())
            std::fprintf(stderr, "zorvik-sim: cannot write screenshot at %.3f ms: %s\n",
                         toMs(shot.due), shot.error.c_str());
    }

    const auto& problems = badge.machine().problems();
    for (const auto& p : problems) std::fprintf(stderr, "zorvik-sim: problem: %s\n", p.c_str());
    // From here the first condition that holds decides the status: fault, problems, wall-clock
    // limit, missed symbol, failed enumeration, usbredir error, unsaved state. Changing the order
    // changes what scripts see when several hold.
    if (badge.faulted()) {
        std::fprintf(stderr, "zorvik-sim: firmware fault at %.3f ms:\n%s\n", toMs(badge.now()),
                     badge.machine().fault()->text().c_str());
        return kExitFault;
    }
    // The problems were printed above, so the status alone is left to give, even when the run also
    // reached its symbol.
    if (!problems.empty()) return kExitProblems;
    if (wallOut) {
        std::fprintf(stderr, "zorvik-sim: wall-clock limit reached at %.3f ms of simulated time\n",
                     toMs(badge.now()));
        return kExitWallClock;
    }
    if (!o.untilSymbol.empty()) {
        // Also true when the peer closed the connection before the function was reached.
        if (!symbolReached) {
            std::fprintf(stderr, "zorvik-sim: %s not reached within %.3f ms\n",
                         o.untilSymbol.c_str(), toMs(o.duration));
            return kExitSymbolMissed;
        }
        // Reaching the symbol is no final result: the USB and board-state checks below can still
        // give another status.
        std::fprintf(stderr, "zorvik-sim: reached %s at %.3f ms\n", o.untilSymbol.c_str(),
                     toMs(badge.now()));
    }
    // Needs no message, as the text of the host session went out with the last flush.
    if (usbHost && !usbHost->enumerated()) return kExitNotEnumerated;
    if (usbredir && !usbredir->error().empty()) {
        std::fprintf(stderr, "zorvik-sim: usbredir: %s at %.3f ms\n", usbredir->error().c_str(),
                     toMs(badge.now()));
        return kExitUsbredir;
    }
    if (peerGone)
        std::fprintf(stderr, "zorvik-sim: usbredir: the host closed the connection at %.3f ms\n",
                     toMs(badge.now()));
    // The unsaved state comes last, so its status appears only when nothing else went wrong;
    // saveState() has already printed the reason.
    return stateSaved ? kExitOk : kExitStateNotSaved;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // A value means that parse() has printed what was needed, for --help as well as for an error.
    if (auto exit = parse(argc, argv, o)) return *exit;
    try {
        return run(o);
    } catch (const std::exception& e) {
        // Exceptions that leave run(), such as one thrown while the badge is being built from the
        // image, end as one line and the usage status instead of an abort.
        std::fprintf(stderr, "zorvik-sim: %s\n", e.what());
        return kExitUsage;
    }
}

// zorvik-sim: runs a firmware image on the simulated badge from power-on and prints what the
// console sends while it runs. Keys can be pressed, the LCD photographed and the I2C buses
// traced on the way. The clock chip can be started at a given time, and its state (time and
// EEPROM) kept in a file from one run to the next, as the badge's battery keeps it.
//
// Exit status: 0 run completed; 1 --until-symbol not reached within --ms; 2 firmware fault;
// 3 problems reported (unclaimed register accesses, model complaints); 4 wall-clock limit
// reached; 5 --board-state file could not be written (the run itself went well); 6 --usb-host
// did not enumerate the badge; 64 usage error (also an unreadable or invalid --board-state
// file: it is left as it is).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/badge.hpp"
#include "board/board_state.hpp"
#include "board/usb_enumerator.hpp"
#include "board/usb_hid_host.hpp"

namespace {

using namespace zsim;

constexpr int kExitOk = 0, kExitSymbolMissed = 1, kExitFault = 2, kExitProblems = 3,
              kExitWallClock = 4, kExitStateNotSaved = 5, kExitNotEnumerated = 6, kExitUsage = 64;

struct PinDrive {
    Pin pin;
    std::optional<bool> level;  // nothing: release
    SimTime at;
};

struct KeyPress {
    Key key;
    SimTime at, duration;
};

struct ScreenshotRequest {
    SimTime at;
    std::string file;
};

struct Options {
    std::string image;
    SimTime duration = ms(1000);
    std::string consoleFile, tracePinsFile, traceBuzzerFile, traceI2cFile, untilSymbol;
    double wallLimitSeconds = 0;  // 0: none
    std::vector<PinDrive> pins;
    std::vector<KeyPress> presses;
    std::vector<ScreenshotRequest> screenshots;
    int screenshotScale = 1;
    bool traceLcdPins = false;
    // The clock chip: kept in a file across runs, then overridden by the options below.
    std::string boardStateFile;
    std::optional<ClockTime> rtcTime;
    bool rtcStopped = false;
    std::optional<std::vector<uint8_t>> eeprom;
    // Touch, temperature and motion.
    struct Touch {
        double x, y;
        SimTime at, duration;
    };
    std::vector<Touch> touches;
    double temperature = 25.0;
    bool accelMissing = false;
    std::optional<uint8_t> accelIdentity;
    struct Motion {
        std::string what;  // flat, tilt, shake
        SimTime at, duration;
        double a = 0, b = 0;
    };
    std::vector<Motion> motions;
    // The USB cable: plugged (VBUS high) or not from each time on; the capture of its traffic.
    std::vector<std::pair<SimTime, bool>> vbus;
    std::string usbPcapFile;
    // The enumerating host, and the control requests it sends once the badge is enumerated.
    bool usbHost = false;
    struct ControlRequest {
        SimTime at;
        UsbSetup setup;
        std::vector<uint8_t> data;
    };
    std::vector<ControlRequest> usbControls;
    // Output reports the host sends once the badge is enumerated: as given, or a date report
    // from the computer's local time when it is sent, with the name of --usb-name.
    struct Report {
        SimTime at;
        std::vector<uint8_t> data;
        bool setTime = false;
    };
    std::vector<Report> usbReports;
    std::optional<std::string> usbName;
    bool help = false;
};

// X,Y@MS:DURATION
bool parseTouch(const char* arg, Options::Touch& out) {
    double x, y, at, dur;
    char tail;
    if (std::sscanf(arg, "%lf,%lf@%lf:%lf%c", &x, &y, &at, &dur, &tail) != 4) return false;
    if (x < 0 || x > 127 || y < 0 || y > 159 || at < 0 || dur <= 0) return false;
    out = {x, y, SimTime(at * kTicksPerMs), SimTime(dur * kTicksPerMs)};
    return true;
}

// flat@MS, tilt:DEGX,DEGY@MS, shake@MS:DURATION
bool parseMotion(const char* arg, Options::Motion& out) {
    double a = 0, b = 0, at = 0, dur = 0;
    char tail;
    if (std::sscanf(arg, "flat@%lf%c", &at, &tail) == 1) {
        out = {"flat", SimTime(at * kTicksPerMs), 0};
    } else if (std::sscanf(arg, "tilt:%lf,%lf@%lf%c", &a, &b, &at, &tail) == 3) {
        out = {"tilt", SimTime(at * kTicksPerMs), 0, a, b};
    } else if (std::sscanf(arg, "shake@%lf:%lf%c", &at, &dur, &tail) == 2 && dur > 0) {
        out = {"shake", SimTime(at * kTicksPerMs), SimTime(dur * kTicksPerMs)};
    } else {
        return false;
    }
    return at >= 0;
}

// Parses a non-negative decimal number of milliseconds into simulated time.
bool parseMs(const char* s, SimTime& out) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !(v >= 0) || v > 1e12) return false;
    out = SimTime(std::llround(v * double(kTicksPerMs)));
    return true;
}

bool parsePin(const char* arg, PinDrive& out) {
    // PIN=LEVEL@MS, LEVEL 0, 1 or z.
    const std::string s = arg;
    const size_t eq = s.find('='), at = s.find('@');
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

bool parseKey(std::string_view name, Key& out) {
    struct Name {
        const char* text;
        Key key;
    };
    static const Name kKeys[] = {{"SW1", Key::SW1}, {"SW2", Key::SW2}, {"SW3", Key::SW3}};
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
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

bool parsePress(const char* arg, KeyPress& out) {
    // KEY@MS:DURATION
    const std::string s = arg;
    const size_t at = s.find('@'), colon = s.find(':');
    if (at == std::string::npos || colon == std::string::npos || colon < at) return false;
    return parseKey(std::string_view(s).substr(0, at), out.key) &&
           parseMs(s.substr(at + 1, colon - at - 1).c_str(), out.at) &&
           parseMs(s.c_str() + colon + 1, out.duration) && out.duration > 0;
}

bool parseScreenshot(const char* arg, ScreenshotRequest& out) {
    // MS:FILE (the file name may have colons of its own)
    const std::string s = arg;
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon + 1 == s.size()) return false;
    out.file = s.substr(colon + 1);
    return parseMs(s.substr(0, colon).c_str(), out.at);
}

// Hex digits in pairs ("48656c6c6f00"), at least one pair.
bool parseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (s.empty() || s.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

// At most the EEPROM's size in bytes.
bool parseEeprom(const char* s, std::vector<uint8_t>& out) {
    return parseHexBytes(s, out) && out.size() <= ClockChip::kEepromSize;
}

// MS:SETUP[:DATA], SETUP 8 bytes in hex, DATA the bytes of an OUT data stage (as many as
// wLength says).
bool parseUsbControl(const char* arg, Options::ControlRequest& out) {
    const std::string s = arg;
    const size_t c1 = s.find(':');
    if (c1 == std::string::npos || !parseMs(s.substr(0, c1).c_str(), out.at)) return false;
    const size_t c2 = s.find(':', c1 + 1);
    std::vector<uint8_t> setup;
    if (!parseHexBytes(std::string_view(s).substr(c1 + 1, c2 - c1 - 1), setup) || setup.size() != 8)
        return false;
    out.setup = {setup[0], setup[1], uint16_t(setup[2] | setup[3] << 8),
                 uint16_t(setup[4] | setup[5] << 8), uint16_t(setup[6] | setup[7] << 8)};
    out.data.clear();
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
    return hex.empty() || (parseHexBytes(hex, out.data) && out.data.size() <= 64);
}

// The option table.
struct OptionSpec {
    const char* name;
    const char* arg;  // nullptr: a flag without argument
    const char* help;
    bool (*apply)(Options&, const char* value);
};

const OptionSpec kOptions[] = {
    {"--ms", "N", "simulated milliseconds to run from power-on (default 1000)",
     [](Options& o, const char* v) { return parseMs(v, o.duration); }},
    {"--console", "FILE", "write the console bytes, exactly as sent, to FILE",
     [](Options& o, const char* v) { return o.consoleFile = v, true; }},
    {"--trace-pins", "FILE",
     "one line per output-pin change: simulated microseconds, pin, level (\"500012 PB01 0\"); "
     "the LCD select (PA20) and data/command (PA15) lines only with --trace-lcd-pins",
     [](Options& o, const char* v) { return o.tracePinsFile = v, true; }},
    {"--trace-lcd-pins", nullptr,
     "include the LCD select and data/command lines in --trace-pins (two changes per byte "
     "sent to the LCD: about 80,000 lines per full-screen clear)",
     [](Options& o, const char*) { return o.traceLcdPins = true, true; }},
    {"--trace-buzzer", "FILE",
     "one line per buzzer start and stop: microseconds, on/off, frequency in Hz (of the tone "
     "that starts or stops)",
     [](Options& o, const char* v) { return o.traceBuzzerFile = v, true; }},
    {"--pin", "PIN=LEVEL@MS",
     "drive input PIN (PA00, PB07, ...) to LEVEL 0 or 1, or release it (z), at MS milliseconds; "
     "repeatable",
     [](Options& o, const char* v) {
         PinDrive d;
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
         o.temperature = std::strtod(v, &end);
         return end != v && *end == '\0' && o.temperature >= -40 && o.temperature <= 125;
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
     [](Options& o, const char*) { return o.accelMissing = true, true; }},
    {"--accel-id", "HEX", "the accelerometer answers its identity register with HEX (a wrong chip)",
     [](Options& o, const char* v) {
         char* end = nullptr;
         const long id = std::strtol(v, &end, 16);
         o.accelIdentity = uint8_t(id);
         return end != v && *end == '\0' && id >= 0 && id <= 0xFF;
     }},
    {"--vbus", "MS:LEVEL",
     "from MS milliseconds the USB supply on PA27 is present (1: a host is plugged in) or "
     "absent (0: unplugged); repeatable; default: no USB cable",
     [](Options& o, const char* v) {
         const std::string s = v;
         const size_t colon = s.find(':');
         SimTime at;
         if (colon == std::string::npos || !parseMs(s.substr(0, colon).c_str(), at)) return false;
         const std::string level = s.substr(colon + 1);
         if (level != "0" && level != "1") return false;
         o.vbus.emplace_back(at, level == "1");
         return true;
     }},
    {"--usb-pcap", "FILE",
     "write the USB transfers of the host to FILE in the Linux usbmon capture format (pcap, "
     "link type 220), one submission and one completion record per transfer",
     [](Options& o, const char* v) { return o.usbPcapFile = v, !o.usbPcapFile.empty(); }},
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
         return o.usbHost = true;
     }},
    {"--usb-set-time", "MS",
     "implies --usb-host: at MS milliseconds (or once enumerated, if later) the host sends a "
     "date report with this computer's local date and time at that moment (and the name of "
     "--usb-name), as a host tool setting the badge's clock does; repeatable",
     [](Options& o, const char* v) {
         Options::Report r;
         if (!parseMs(v, r.at)) return false;
         r.setTime = true;
         o.usbReports.push_back(r);
         return o.usbHost = true;
     }},
    {"--usb-name", "TEXT",
     "with --usb-set-time: the name the date reports carry (1 to 15 bytes); without it they "
     "carry none and the badge keeps the name it has",
     [](Options& o, const char* v) {
         o.usbName = v;
         return !o.usbName->empty() && o.usbName->size() <= 15;
     }},
    {"--until-symbol", "NAME", "stop when execution reaches function NAME (within --ms)",
     [](Options& o, const char* v) { return o.untilSymbol = v, !o.untilSymbol.empty(); }},
    {"--wall-limit", "SECONDS", "stop after this much real time (default: no limit)",
     [](Options& o, const char* v) {
         char* end = nullptr;
         o.wallLimitSeconds = std::strtod(v, &end);
         return end != v && *end == '\0' && o.wallLimitSeconds > 0;
     }},
    {"--help", nullptr, "this text", [](Options& o, const char*) { return o.help = true, true; }},
};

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
            const size_t width = 72;
            size_t cut = text.size();
            if (cut > width) {
                cut = text.rfind(' ', width);
                if (cut == std::string_view::npos || cut == 0) cut = width;
            }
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
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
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
        const char* value = nullptr;
        if (spec->arg) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zorvik-sim: %s needs %s\n", spec->name, spec->arg);
                return kExitUsage;
            }
            value = argv[++i];
        }
        if (!spec->apply(o, value)) {
            std::fprintf(stderr, "zorvik-sim: bad value for %s: %s\n", spec->name,
                         value ? value : "");
            return kExitUsage;
        }
    }
    if (o.help) {
        usage(stdout);
        return kExitOk;
    }
    if (o.image.empty()) {
        usage(stderr);
        return kExitUsage;
    }
    if (!o.usbControls.empty() && !o.usbHost) {
        std::fprintf(stderr, "zorvik-sim: --usb-control needs --usb-host\n");
        return kExitUsage;
    }
    const bool setTime = std::any_of(o.usbReports.begin(), o.usbReports.end(),
                                     [](const Options::Report& r) { return r.setTime; });
    if (o.usbName && !setTime) {
        std::fprintf(stderr, "zorvik-sim: --usb-name needs --usb-set-time\n");
        return kExitUsage;
    }
    return std::nullopt;
}

bool writeFile(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "zorvik-sim: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

// Writes the address phases of several I2C buses to a file in the order they started, as the
// run goes, so that a long run keeps little in memory. A bus reports an entry when it ends; an
// entry is written once no bus can still report one that started earlier: every bus's running
// entry started later, and any entry still to come starts after `now - kLateStart` (the start
// condition is reported when the address phase after it is done).
class I2cTraceFile {
public:
    static constexpr SimTime kLateStart = 1 * kTicksPerMs;

    I2cTraceFile(const std::string& path, std::vector<I2cBus*> buses)
        : out_(path), buses_(std::move(buses)), pending_(buses_.size()) {
        for (size_t i = 0; i < buses_.size(); ++i) {
            buses_[i]->setTraceSink(
                [this, i](const I2cTransaction& t) { pending_[i].push_back(t); });
            buses_[i]->setTraceLimit(16);  // the file has them all
        }
    }
    ~I2cTraceFile() {
        for (I2cBus* b : buses_) b->setTraceSink(nullptr);
    }
    bool good() const { return bool(out_); }

    void flush(SimTime now) {
        SimTime horizon = now > kLateStart ? now - kLateStart : 0;
        for (I2cBus* b : buses_)
            if (b->transactionOpen() && !b->trace().empty())
                horizon = std::min(horizon, b->trace().back().time);
        writeUpTo(horizon);
    }
    // Everything, the entries still running included ("..." at their end).
    void finish() {
        for (size_t i = 0; i < buses_.size(); ++i)
            if (buses_[i]->transactionOpen() && !buses_[i]->trace().empty())
                pending_[i].push_back(buses_[i]->trace().back());
        writeUpTo(kNever);
        out_.flush();
    }

private:
    // Merges the per-bus queues (each already in start order) up to `horizon`, inclusive.
    void writeUpTo(SimTime horizon) {
        for (;;) {
            std::deque<I2cTransaction>* first = nullptr;
            for (auto& q : pending_)
                if (!q.empty() && q.front().time <= horizon &&
                    (!first || q.front().time < first->front().time))
                    first = &q;
            if (!first) return;
            out_ << first->front().text() << '\n';
            first->pop_front();
        }
    }

    std::ofstream out_;
    std::vector<I2cBus*> buses_;
    std::vector<std::deque<I2cTransaction>> pending_;
};

void writeOutputs(const Options& o, Badge& badge) {
    if (!o.consoleFile.empty()) writeFile(o.consoleFile, badge.consoleText());
    if (!o.tracePinsFile.empty()) {
        std::string s;
        char line[64];
        for (const PinChange& c : badge.outputTrace()) {
            std::snprintf(line, sizeof line, "%llu %s %d\n", (unsigned long long)toUs(c.time),
                          c.pin.name().c_str(), c.high ? 1 : 0);
            s += line;
        }
        writeFile(o.tracePinsFile, s);
    }
    if (!o.traceBuzzerFile.empty()) {
        std::string s;
        char line[64];
        for (const ToneEvent& t : badge.buzzerTimeline()) {
            std::snprintf(line, sizeof line, "%llu %s %.2f\n", (unsigned long long)toUs(t.time),
                          t.on ? "on" : "off", t.frequencyHz);
            s += line;
        }
        writeFile(o.traceBuzzerFile, s);
    }
}

// The enumerating host of --usb-host and the requests of --usb-control. What it has to say is
// collected and printed after the console output of the same slice.
class UsbHostSession {
public:
    UsbHostSession(Badge& badge, const Options& o)
        : badge_(badge), enumerator_(badge.machine().scheduler(), badge.usbHost()) {
        enumerator_.autoEnumerate({}, [this](const UsbEnumeration& e) { enumerated(e); });
        for (const auto& r : o.usbControls)
            badge.machine().scheduler().at(r.at, [this, r] {
                due_.push_back(r);
                sendDue();
            });
        for (const auto& r : o.usbReports)
            badge.machine().scheduler().at(r.at, [this, r] {
                Options::Report report = r;
                // A host tool reads the computer's clock when it sends.
                if (report.setTime) report.data = localDateReport();
                reportsDue_.push_back(std::move(report));
                sendDue();
            });
        name_ = o.usbName.value_or("");
    }

    std::string take() { return std::exchange(out_, {}); }
    bool enumerated() const { return enumerator_.enumerated(); }
    // At the end of the run: an enumeration still going, requests never sent.
    void finish() {
        if (enumerator_.busy())
            out_ += "usb-host: enumeration not finished when the run ended\n" +
                    enumerator_.last().summary();
        for (const auto& r : due_) out_ += line(r, "not sent (the badge is not enumerated)");
        for (const auto& r : reportsDue_)
            out_ += reportLine(r.data, "not sent (the badge is not enumerated)");
        for (const auto& data : inFlight_)
            out_ += reportLine(data, "not taken yet when the run ended (the badge NAKs it)");
    }

private:
    void enumerated(const UsbEnumeration& e) {
        out_ += "usb-host: " + e.summary();
        if (!e.ok) return;
        // lsusb asks the device's status as it prints.
        enumerator_.request({0x80, 0, 0, 0, 2}, {}, [this, e](const UsbTransferResult& r) {
            UsbDeviceInfo info = e.info;
            if (r.status == kUsbOk && r.data.size() == 2)
                info.deviceStatus = uint16_t(r.data[0] | r.data[1] << 8);
            out_ += lsusbText(info);
            sendDue();
        });
    }
    void sendDue() {
        if (!enumerator_.enumerated()) return;
        for (const auto& r : due_)
            enumerator_.request(r.setup, r.data, [this, r](const UsbTransferResult& res) {
                out_ += line(r, describeOutcome(r.setup, res));
            });
        due_.clear();
        if (reportsDue_.empty()) return;
        if (!hid_ || hid_->options().address != enumerator_.address()) {
            UsbHidHostOptions h;
            h.address = enumerator_.address();
            hid_.emplace(badge_.machine().scheduler(), enumerator_.host(), h);
        }
        for (auto& r : reportsDue_) {
            const SimTime sent = badge_.now();
            inFlight_.push_back(r.data);
            hid_->sendReport(r.data, [this, data = r.data, sent](const UsbTransferResult& res) {
                inFlight_.pop_front();  // the host ends its transfers in order
                out_ += reportLine(data, reportOutcome(res, sent));
            });
        }
        reportsDue_.clear();
    }
    std::vector<uint8_t> localDateReport() const {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return badgeDateReport(local, name_);
    }
    // "usb-report 64 bytes "Dec 30 2026....11:40:02........Ada" at 2503.000 ms: ..."
    std::string reportLine(const std::vector<uint8_t>& data, const std::string& outcome) const {
        size_t end = data.size();
        while (end > 0 && data[end - 1] == 0) --end;
        std::string text;
        for (size_t i = 0; i < end; ++i) text += std::isprint(data[i]) ? char(data[i]) : '.';
        char at[48];
        std::snprintf(at, sizeof at, " at %.3f ms: ", toMs(badge_.now()));
        return "usb-report " + std::to_string(data.size()) + " bytes \"" + text + "\"" + at +
               outcome + "\n";
    }
    static std::string reportOutcome(const UsbTransferResult& r, SimTime sent) {
        char s[96];
        if (r.status == kUsbOk)
            std::snprintf(s, sizeof s, "taken (%u NAKs, %.3f ms after it was sent)", r.naks,
                          toMs(r.completed - sent));
        else if (r.status == kUsbEnoent)
            std::snprintf(s, sizeof s, "not taken: NAKed (%u times) until the host gave up",
                          r.naks);
        else if (r.status == kUsbEproto)
            std::snprintf(s, sizeof s, "no handshake (-71)");
        else if (r.status == kUsbEpipe)
            std::snprintf(s, sizeof s, "STALL");
        else
            std::snprintf(s, sizeof s, "error %d", r.status);
        return s;
    }
    std::string line(const Options::ControlRequest& r, const std::string& outcome) const {
        const auto b = r.setup.bytes();
        std::string s = "usb-control " + hexBytes({b.begin(), b.end()});
        if (!r.data.empty()) s += " + " + hexBytes(r.data);
        char at[48];
        std::snprintf(at, sizeof at, " at %.3f ms: ", toMs(badge_.now()));
        return s + at + outcome + "\n";
    }

    Badge& badge_;
    UsbEnumerator enumerator_;
    std::vector<Options::ControlRequest> due_;
    std::vector<Options::Report> reportsDue_;
    std::deque<std::vector<uint8_t>> inFlight_;
    std::string name_;
    std::optional<UsbHidHost> hid_;
    std::string out_;
};

// The clock chip at power-on: the saved state, then what the options say about it.
void setUpClockChip(const Options& o, const std::optional<BoardState>& saved, ClockChip& chip) {
    if (saved) chip.restore(saved->clock);
    if (o.rtcTime) {
        chip.setTime(*o.rtcTime, !o.rtcStopped);
    } else if (o.rtcStopped) {
        // Stopped at the time it holds, every register kept.
        ClockChipState s = chip.state();
        s.registers[ClockChip::REG_SECONDS] &= uint8_t(~ClockChip::SECONDS_ST);
        s.oscillator = ClockChipState::Oscillator::Stopped;
        chip.restore(s);
    }
    if (o.eeprom) chip.loadEeprom(*o.eeprom, 0);
}

// Loads --board-state when the file exists. False (with a message) when it exists but cannot
// be used: the run does not start, so the file is not overwritten.
bool loadState(const Options& o, std::optional<BoardState>& saved) {
    if (o.boardStateFile.empty()) return true;
    std::error_code ec;
    if (!std::filesystem::exists(o.boardStateFile, ec) && !ec) return true;  // a first run
    BoardState state;
    std::string error;
    if (!loadBoardState(o.boardStateFile, state, error)) {
        std::fprintf(stderr, "zorvik-sim: --board-state: %s\n", error.c_str());
        return false;
    }
    saved = std::move(state);
    return true;
}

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

int run(const Options& o) {
    std::optional<BoardState> saved;
    if (!loadState(o, saved)) return kExitUsage;
    BadgeOptions bo;
    // The total limit is enforced across slices below; each run gets what is left of it.
    bo.wallClockLimitSeconds = o.wallLimitSeconds > 0 ? o.wallLimitSeconds : 1e9;
    bo.traceLcdFramePins = o.traceLcdPins;
    bo.temperature = o.temperature;
    bo.accelerometerFitted = !o.accelMissing;
    bo.accelerometerIdentity = o.accelIdentity;
    Badge badge(o.image, bo);
    for (const auto& t : o.touches) badge.touchPanel().touchAt(t.x, t.y, t.at, t.duration);
    for (const auto& m : o.motions) {
        Accelerometer& a = badge.accelerometer();
        if (m.what == "shake") {
            a.shake(m.at, m.duration);
        } else {
            // Positions take effect at their time: flat is (0, 0, -1 g), a tilt turns that
            // vector about X, then Y.
            const double rx = m.a * M_PI / 180, ry = m.b * M_PI / 180;
            const double gx = m.what == "tilt" ? std::sin(ry) * std::cos(rx) : 0;
            const double gy = m.what == "tilt" ? -std::sin(rx) : 0;
            const double gz = m.what == "tilt" ? -std::cos(rx) * std::cos(ry) : -1;
            a.setAccelerationAt(m.at, gx, gy, gz);
        }
    }
    setUpClockChip(o, saved, badge.clockChip());
    for (const PinDrive& d : o.pins) badge.drivePinAt(d.pin, d.level, d.at);
    // The host's cable is in from power-on unless --vbus says when.
    if (o.usbHost && o.vbus.empty()) badge.plugUsb(true);
    for (const auto& [at, plugged] : o.vbus) badge.plugUsbAt(at, plugged);
    std::optional<UsbHostSession> usbHost;
    if (o.usbHost) usbHost.emplace(badge, o);
    if (!o.usbPcapFile.empty() && !badge.captureUsb(o.usbPcapFile)) {
        std::fprintf(stderr, "zorvik-sim: cannot write %s\n", o.usbPcapFile.c_str());
        return kExitUsage;
    }
    for (const KeyPress& p : o.presses) badge.press(p.key, p.duration, p.at);
    for (const ScreenshotRequest& r : o.screenshots)
        badge.screenshotAt(r.at, r.file, o.screenshotScale);
    std::optional<I2cTraceFile> i2cTrace;
    if (!o.traceI2cFile.empty()) {
        i2cTrace.emplace(o.traceI2cFile, std::vector<I2cBus*>{&badge.bus1(), &badge.bus2()});
        if (!i2cTrace->good()) {
            std::fprintf(stderr, "zorvik-sim: cannot write %s\n", o.traceI2cFile.c_str());
            i2cTrace.reset();
        }
    }

    const auto wallStart = std::chrono::steady_clock::now();
    const SimTime slice = ms(10);
    size_t printed = 0;
    bool symbolReached = false, wallOut = false;
    auto flushConsole = [&] {
        const auto& bytes = badge.consoleBytes();
        for (; printed < bytes.size(); ++printed) std::fputc(bytes[printed].value & 0xFF, stdout);
        if (usbHost) std::fputs(usbHost->take().c_str(), stdout);
        std::fflush(stdout);
    };

    while (badge.now() < o.duration) {
        const SimTime step = std::min(slice, o.duration - badge.now());
        const StopReason r =
            o.untilSymbol.empty() ? badge.runFor(step) : badge.runUntilSymbol(o.untilSymbol, step);
        flushConsole();
        if (i2cTrace) i2cTrace->flush(badge.now());
        if (r == StopReason::Fault) break;
        if (r == StopReason::Symbol) {
            symbolReached = true;
            break;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        if (r == StopReason::WallClock || (o.wallLimitSeconds > 0 && wall >= o.wallLimitSeconds)) {
            wallOut = true;
            break;
        }
    }
    if (usbHost) usbHost->finish();
    flushConsole();
    // The chip as the run left it, whatever ended the run.
    const bool stateSaved = saveState(o, badge);
    writeOutputs(o, badge);
    if (i2cTrace) i2cTrace->finish();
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
    if (badge.faulted()) {
        std::fprintf(stderr, "zorvik-sim: firmware fault at %.3f ms:\n%s\n", toMs(badge.now()),
                     badge.machine().fault()->text().c_str());
        return kExitFault;
    }
    if (!problems.empty()) return kExitProblems;
    if (wallOut) {
        std::fprintf(stderr, "zorvik-sim: wall-clock limit reached at %.3f ms of simulated time\n",
                     toMs(badge.now()));
        return kExitWallClock;
    }
    if (!o.untilSymbol.empty()) {
        if (!symbolReached) {
            std::fprintf(stderr, "zorvik-sim: %s not reached within %.3f ms\n",
                         o.untilSymbol.c_str(), toMs(o.duration));
            return kExitSymbolMissed;
        }
        std::fprintf(stderr, "zorvik-sim: reached %s at %.3f ms\n", o.untilSymbol.c_str(),
                     toMs(badge.now()));
    }
    if (usbHost && !usbHost->enumerated()) return kExitNotEnumerated;
    return stateSaved ? kExitOk : kExitStateNotSaved;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (auto exit = parse(argc, argv, o)) return *exit;
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvik-sim: %s\n", e.what());
        return kExitUsage;
    }
}

// The whole badge in simulation: the firmware image on the CPU core, the microcontroller
// blocks and the board wiring (BadgeHardware), and the API that tests and the command line use.
//
//     zsim::Badge badge(TAG7_FW_DIR "/zorvik-tag7-debug.elf");
//     ASSERT_EQ(badge.runUntilConsole("Power On\r\n", zsim::ms(100)), zsim::StopReason::Condition)
//         << badge.describeProblems();
//     badge.pressNow(zsim::Key::SW1, zsim::ms(80));   // SW1 held for 80 ms, from now
//     badge.runFor(zsim::ms(300));
//     badge.screenshot("page.png", 2);                  // what the LCD shows, 256 x 320
//     EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
//
// All times are simulated time (SimTime, ticks of 1/480 MHz; zsim::ms(), zsim::us()).
// Run limits are durations counted from the moment of the call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/badge_hardware.hpp"
#include "board/usb_host.hpp"
#include "core/machine.hpp"

namespace zsim {

// How the badge is powered on. The clock chip runs on its own battery: what it holds at
// power-on is set here, e.g. running from a date, or stopped, with a name in its EEPROM:
//
//     zsim::BadgeOptions o;
//     o.clock.time = zsim::parseClockTime("2019-12-31 23:59:58");  // weekday from the date
//     o.clock.running = true;           // false: the oscillator stopped at that time
//     o.clock.eeprom = {'Z', 'o', 'r', 'v', 'i', 'k'};  // from address 0, the rest erased
//     zsim::Badge badge(TAG7_FW_DIR "/zorvik-tag7-debug.elf", o);
//
// Without a time the chip is as after its first power-up: stopped at 00:00:00 on 2000-01-01
// (weekday 1), EEPROM erased (0xFF).
//
// The hardware options (the clock chip, the sensors, what the output trace records) are those
// of BadgeHardwareOptions, which the badge's blocks and chips are built from; the fields here
// are the machine's.
struct BadgeOptions : BadgeHardwareOptions {
    uint64_t calibrationWord = 0;       // factory word at 0x00800080 (ADC calibration)
    double wallClockLimitSeconds = 60;  // every run stops after this much real time
    bool idleSkip = true;               // let the core skip time in polling loops
};

enum class Key : uint8_t { SW1, SW2, SW3 };  // PA00, PA01, PB00

// Contact bounce of a key: before the contact settles, at the press and again at the release,
// it changes `edges` times (an even number: it has to come back each time), each level lasting
// `width`. The first change is at the moment of the press (or release).
struct KeyBounce {
    int edges = 0;
    SimTime width = us(200);
};

// A picture of the LCD asked for at a time (Badge::screenshotAt).
struct Screenshot {
    SimTime due = 0;
    std::string path;
    int scale = 1;
    bool taken = false;  // the run has passed `due`
    std::string error;   // why the file could not be written; empty when it was
};

// The whole machine at one moment (Badge::snapshot): the CPU's registers, RAM and flash, every
// block's registers and inner state, the board chips, the buses and the USB host with its
// drivers, the scheduler's events and the time, and the traces and problems as long as they
// were then. Only the badge it was taken of can go back to it, and only until its next reset().
class BadgeSnapshot {
public:
    BadgeSnapshot(BadgeSnapshot&&) noexcept;
    BadgeSnapshot& operator=(BadgeSnapshot&&) noexcept;
    ~BadgeSnapshot();
    // The simulated time it was taken at.
    SimTime time() const;

private:
    friend class Badge;
    struct Saved;
    explicit BadgeSnapshot(std::unique_ptr<Saved> saved);
    std::unique_ptr<Saved> saved_;
};

class Badge {
public:
    // Loads the ELF (throws std::runtime_error when it cannot) and powers the badge on.
    explicit Badge(const std::string& elfPath, BadgeOptions options = {});
    ~Badge();
    Badge(const Badge&) = delete;
    Badge& operator=(const Badge&) = delete;

    // Power-on: a new CPU, new blocks, new board chips (the clock chip as BadgeOptions::clock
    // gives it), time 0, traces and problems cleared, board inputs released. Scheduled pin
    // drives, key presses and screenshots are dropped.
    void reset();

    // ---- snapshots ---------------------------------------------------------------------
    // The whole machine now, between runs; restore() puts it back, as often as asked, and the
    // run from there goes on exactly as it did from the snapshot: same instructions, same
    // events at the same times, same traces. What a test holds outside the badge stays as it
    // is, except the enumerators and HID hosts on its USB host, which go back too. A capture
    // file (captureUsb) keeps what it has written. restore() throws std::logic_error for a
    // snapshot of another badge or of this one before its last reset().
    //
    //     const zsim::BadgeSnapshot idle = badge.snapshot();   // enumerated and idle
    //     for (const auto& stimulus : cases) {
    //         badge.restore(idle);
    //         ...
    //     }
    BadgeSnapshot snapshot();
    void restore(const BadgeSnapshot& snapshot);

    // ---- running -----------------------------------------------------------------------
    StopReason runFor(SimTime dt);
    StopReason runUntil(SimTime t);  // absolute time
    // Until the PC reaches the first instruction of `symbol` (StopReason::Symbol).
    StopReason runUntilSymbol(const std::string& symbol, SimTime limit);
    // Until `text` appears in console output sent after this call started
    // (StopReason::Condition).
    StopReason runUntilConsole(const std::string& text, SimTime limit);
    // Calls a firmware function; its r0 when it returned, nothing otherwise (see lastStop()).
    std::optional<uint32_t> call(const std::string& symbol, const std::vector<uint32_t>& args = {},
                                 SimTime limit = ms(1000));
    SimTime now() const;
    StopReason lastStop() const;

    // ---- pins --------------------------------------------------------------------------
    // Pins by value (pins::PA00, board::kKeySw1) or by name ("PA00"; a bad name throws
    // std::invalid_argument).
    static Pin pin(std::string_view name);
    static Pin keyPin(Key key);
    // A strong external drive, as a test probe or a closed key would apply it.
    void drive(Pin pin, bool high);
    void drive(std::string_view name, bool high) { drive(pin(name), high); }
    void release(Pin pin);
    void release(std::string_view name) { release(pin(name)); }
    // The level on the wire.
    PinLevel level(Pin pin) const;
    PinLevel level(std::string_view name) const { return level(pin(name)); }
    // Drives (true/false) or releases (nullopt) a pin at absolute simulated time `at`.
    void drivePinAt(Pin pin, std::optional<bool> level, SimTime at);
    void drivePinAt(std::string_view name, std::optional<bool> level, SimTime at) {
        drivePinAt(pin(name), level, at);
    }
    // One entry per change of a pin the port drives as an output, from the moment it becomes
    // one (the start-up pin set-up gives the first entries). The LCD select (PA20) and
    // data/command (PA15) lines are recorded only with BadgeOptions::traceLcdFramePins; the LCD
    // reset line (PA14) always is.
    const std::vector<PinChange>& outputTrace() const;

    // ---- keys (SW1 PA00, SW2 PA01, SW3 PB00) -------------------------------------------
    // The keys are active low: a closed contact pulls its pin to ground, the board's pull-up
    // holds it high when open. press() closes the contact of `key` at absolute time `at` and
    // opens it at `at + duration`; with bounce, each of the two transitions starts with
    // `bounce.edges` changes of `bounce.width` each (the first at `at`, or at the release), so
    // the pin settles `edges * width` later:
    //
    //     press(Key::SW1, ms(5), ms(1), {4, us(200)}): PA00 low at 1.0 ms, high 1.2, low 1.4,
    //     high 1.6, low 1.8 (settled); high at 6.0 ms, low 6.2, high 6.4, low 6.6, high 6.8.
    //
    // Every change is a scheduled pin drive (as drivePinAt() makes them); at any moment the pin
    // has the level of the last change that took effect, so with overlapping drives of one pin
    // the later one wins: the release of a press ends a second press of the same key that is
    // still held, and a drivePinAt() between the two transitions of a press overrides it until
    // the press's next change. A pin released by a press goes back to its pull-up.
    // Throws std::invalid_argument for `at` in the past, a zero duration, an odd or negative
    // number of edges, a zero width with edges, or a bounce that does not settle before the
    // release (edges * width >= duration).
    using Bounce = KeyBounce;
    void press(Key key, SimTime duration, SimTime at, Bounce bounce = {});
    // The same from now.
    void pressNow(Key key, SimTime duration, Bounce bounce = {});

    // ---- console (SERCOM0 transmit) ----------------------------------------------------
    const std::vector<SerialByte>& consoleBytes() const;
    std::string consoleText() const { return consoleText(0); }
    // Text of the bytes from index `first` on.
    std::string consoleText(size_t first) const;
    // The distinct line settings the bytes went out with, in order of first use: "115219 8N1".
    std::vector<std::string> consoleFormats() const;

    // ---- buzzer (TCC1 on PB11) ---------------------------------------------------------
    const std::vector<ToneEvent>& buzzerTimeline() const;

    // ---- LCD (SERCOM5) and I2C buses ---------------------------------------------------
    // The board's chips. They live across a reset of the microcontroller (the picture stays, a
    // chip keeps its registers and may still hold SDA low); reset() builds new ones, so the
    // references are valid until then, and chips a test added are gone with it.
    LcdController& lcd();
    // Bus 1, SERCOM2 on PA12 (SDA) / PA13 (SCL): clock chip, its EEPROM, accelerometer.
    I2cBus& bus1();
    // The clock chip on bus 1 (0x6F, EEPROM 0x57), its output on PB07 (EIC line 7). A reset
    // of the microcontroller leaves it running; reset() (power-on) builds it again from
    // BadgeOptions::clock. Its state() and restore() carry it over a power cycle:
    //
    //     const zsim::ClockChipState kept = badge.clockChip().state();
    //     badge.reset();
    //     badge.clockChip().restore(kept);   // goes on from where it was
    ClockChip& clockChip();
    // The sensors and the touch panel (valid until reset()).
    TouchPanel& touchPanel();
    TemperatureSensor& thermometer();
    Accelerometer& accelerometer();
    const ClockChip& clockChip() const;
    // Bus 2, SERCOM3 on PA22 (SDA) / PA23 (SCL): temperature sensor.
    I2cBus& bus2();

    // ---- USB ----------------------------------------------------------------------------
    // The USB cable: plugged, it supplies VBUS (PA27 high) and puts the host on the connector's
    // data lines; unplugged (the state at power-on), PA27 falls to its pull-down and the host is
    // gone. The host resets the device it sees connect (after debounce) and runs frames; tests
    // and tools queue transfers on it.
    void plugUsb(bool plugged);
    // The same at absolute time `at`.
    void plugUsbAt(SimTime at, bool plugged);
    UsbController& usb();
    UsbHost& usbHost();
    // Writes the host's transfers from now on to a usbmon capture file (see UsbPcapWriter);
    // false when the file cannot be written. reset() ends the capture.
    bool captureUsb(const std::string& pcapPath);

    // ---- screenshots -------------------------------------------------------------------
    // What the panel shows now (black while the display is off) as a PNG of 128 x 160 pixels,
    // each `scale` x `scale` (1 to kMaxScreenshotScale). Throws std::invalid_argument for a bad
    // scale, std::runtime_error when the file cannot be written.
    static constexpr int kMaxScreenshotScale = 16;
    void screenshot(const std::string& pngPath, int scale = 1);
    // The same at absolute time `t`, taken when a run passes it (at once for t == now()). A
    // file that cannot be written is recorded in screenshots(), not thrown. Throws
    // std::invalid_argument for a bad scale or `t` in the past. reset() drops the pending ones.
    void screenshotAt(SimTime t, const std::string& pngPath, int scale = 1);
    // Every screenshotAt() since power-on, in the order asked for.
    const std::vector<Screenshot>& screenshots() const;

    // ---- problems ----------------------------------------------------------------------
    // Everything reported through Diagnostics (unclaimed accesses, model complaints), then the
    // fault report if the run faulted.
    std::vector<std::string> problems() const;
    bool faulted() const;
    // All of it as one text for a test failure message ("no problems" when there are none).
    std::string describeProblems() const;

    // ---- inspection --------------------------------------------------------------------
    // Reads memory (RAM, flash) or a modelled peripheral register. A register reads as the CPU
    // would see it (status computed; a FIFO register is popped), without reports.
    uint32_t read32(uint32_t addr) { return read(addr, 4); }
    uint16_t read16(uint32_t addr) { return uint16_t(read(addr, 2)); }
    uint8_t read8(uint32_t addr) { return uint8_t(read(addr, 1)); }
    uint32_t read(uint32_t addr, unsigned size);
    Machine& machine();
    BadgeHardware& hardware();
    const ElfImage& image() const { return image_; }

private:
    struct Parts;
    ElfImage image_;
    BadgeOptions options_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace zsim

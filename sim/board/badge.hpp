// The whole badge in simulation: the firmware image on the CPU core, the microcontroller
// blocks and the board wiring (BadgeHardware), and the API that tests and the command line use.
//
//     zsim::Badge badge(TAG7_FW_DIR "/zorvik-tag7-debug.elf");
//     ASSERT_EQ(badge.runUntilConsole("Power On\r\n", zsim::ms(100)), zsim::StopReason::Condition)
//         << badge.describeProblems();
//     badge.drivePinAt("PA00", false, badge.now() + zsim::ms(10));   // press SW1 ...
//     badge.drivePinAt("PA00", std::nullopt, badge.now() + zsim::ms(90));  // ... and let go
//     badge.runFor(zsim::ms(300));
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
#include "core/machine.hpp"

namespace zsim {

struct BadgeOptions {
    uint64_t calibrationWord = 0;       // factory word at 0x00800080 (ADC calibration)
    double wallClockLimitSeconds = 60;  // every run stops after this much real time
    bool idleSkip = true;               // let the core skip time in polling loops
};

enum class Key : uint8_t { SW1, SW2, SW3 };

class Badge {
public:
    // Loads the ELF (throws std::runtime_error when it cannot) and powers the badge on.
    explicit Badge(const std::string& elfPath, BadgeOptions options = {});
    ~Badge();
    Badge(const Badge&) = delete;
    Badge& operator=(const Badge&) = delete;

    // Power-on: a new CPU, new blocks, time 0, traces and problems cleared, board inputs
    // released. Scheduled pin drives are dropped.
    void reset();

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
    // one (the start-up pin set-up gives the first entries).
    const std::vector<PinChange>& outputTrace() const;

    // ---- console (SERCOM0 transmit) ----------------------------------------------------
    const std::vector<SerialByte>& consoleBytes() const;
    std::string consoleText() const { return consoleText(0); }
    // Text of the bytes from index `first` on.
    std::string consoleText(size_t first) const;
    // The distinct line settings the bytes went out with, in order of first use: "115219 8N1".
    std::vector<std::string> consoleFormats() const;

    // ---- buzzer (TCC1 on PB11) ---------------------------------------------------------
    const std::vector<ToneEvent>& buzzerTimeline() const;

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

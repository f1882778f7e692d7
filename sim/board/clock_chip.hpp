// The badge's clock and calendar chip on I2C bus 1 (SERCOM2), with its EEPROM.
//
// One chip, two I2C addresses: 0x6F for the time-keeping registers, 0x57 for the EEPROM.
//
// Time-keeping registers (packed BCD, tens in the high bits), behind an auto-incrementing
// pointer set by the first byte written after the address:
//   0 seconds   bit 7 ST (oscillator start/enable), 6:4 tens, 3:0 units
//   1 minutes   6:4, 3:0 (bit 7 reads 0)
//   2 hours     bit 6 = 1 selects the 12-hour form (then bit 5 = PM, 4:0 hour 01-12),
//               otherwise 5:4, 3:0 hour 00-23 (bit 7 reads 0)
//   3 weekday   2:0 weekday 1-7 (1 follows 7), bit 3 battery-backup enable, bit 4 power-fail
//               flag (writing 0 clears it, writing 1 leaves it), bit 5 oscillator running
//               (read only), bits 7:6 read 0
//   4 date      5:4, 3:0 (01-31)
//   5 month     bit 5 leap year (read only: set while the year register is a multiple of 4,
//               the years 2000-2099), 4, 3:0 (01-12), bits 7:6 read 0
//   6 year      two BCD digits 00-99
//   7 control   bit 7 OUT (the pin's level while the square wave is off), bit 6 square-wave
//               enable, bits 1:0 square-wave rate (0: 1 Hz, 1: 4096 Hz, 2: 8192 Hz,
//               3: 32768 Hz); bits 5:2 are kept but do nothing (no alarms, no trimming).
//               Power-on value 0x80: the pin is released.
// Registers above 7 are not modelled: an access to one is reported to the diagnostics and
// reads 0.
//
// Time keeping. Writing ST = 1 starts the oscillator; the oscillator-running bit follows after
// kOscillatorStartup (2 ms) and the clock counts from that moment. Writing ST = 0 stops the
// oscillator at once: the running bit clears and the time stands still. While running, the
// seconds count once per simulated second and carry into minutes, hours, date (month lengths,
// 29 February in leap years), month and year (99 -> 00); the weekday steps 1..7 at midnight.
// Register contents are computed from the time base at the moment of each access. A read
// takes a copy of all eight registers at its (repeated) start condition and serves the whole
// burst from it, so a multi-byte read never tears across a second.
// Writes while running take effect at once, the count goes on from the written values.
// Writing the seconds register restarts the sub-second divider: the next second follows one
// full second after that write. Out-of-range BCD values count on to the next BCD value and
// roll over at the first value at or above the field's last one (seconds 0x5A -> 0x00).
//
// Multi-function pin (open drain; the board needs a pull-up): with the square wave enabled and
// the oscillator running it is pulled low for the first half of every period and released for
// the second; the periods are aligned to the sub-second divider, so at 1 Hz every falling edge
// coincides with a seconds increment. The edges are scheduled events. With the square wave
// enabled and the oscillator stopped the pin is released; with the square wave off it follows
// OUT (0 = pulled low).
//
// EEPROM: kEepromSize (128) bytes, erased value 0xFF, 8-byte pages, one address byte (its bit
// 7 is ignored). A write (S, 0x57+W, address, data..., P) collects up to a page of bytes; the
// address counter wraps inside the page, so a ninth byte overwrites the first. The stop
// condition stores the bytes and starts a write cycle of kEepromWriteCycle (5 ms) during which
// the chip does not acknowledge 0x57; a write sent then is lost. An address with no data sets
// the read address only and starts no cycle; a repeated start after data bytes drops them (no
// cycle). Reads (after a write of the address, or at the current address) return successive
// bytes across pages and wrap at the end of the array. The time-keeping registers at 0x6F stay
// available during an EEPROM write cycle.
//
// The bus cannot tell the chip a stop condition from a transfer ended by a bus error or a lost
// arbitration: both end a page write the same way, with the bytes received so far stored.
//
// Power loss (stateAtPowerLoss). The time keeping runs on the battery; the EEPROM's page buffer
// and its write cycle run on the supply. The bytes of a page write latched before its stop
// condition are lost with the supply: nothing of that write is stored. A supply lost during a
// write cycle leaves each byte of that cycle undefined: it may keep its old value, hold the new
// one, or read erased (0xFF) -- the caller says which for each byte (TornByte). Bytes outside
// the cycle's page are not touched.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/i2c_bus.hpp"
#include "core/interfaces.hpp"
#include "core/scheduler.hpp"
#include "core/timer.hpp"
#include "periph/port.hpp"

namespace zsim {

// A calendar date and time of day, as a person reads it (24-hour form).
struct ClockTime {
    int year = 2000;  // 2000..2099
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 1..7, 1 = Sunday; 0 = the weekday of the date
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// The Gregorian weekday of a date, 1 = Sunday ... 7 = Saturday.
int weekdayOf(int year, int month, int day);
// "2019-12-31 23:59:58" (the seconds may be left out); nothing for anything else or a date
// outside 2000..2099 or the month.
std::optional<ClockTime> parseClockTime(std::string_view text);
// "2019-12-31 23:59:58".
std::string formatClockTime(const ClockTime& t);

// What a power cycle keeps of the chip: its registers, the oscillator and where in the second
// it was, and the EEPROM.
struct ClockChipState {
    enum class Oscillator : uint8_t { Stopped, Starting, Running };
    // The registers as a read returns them (read-only bits included; they are ignored on
    // restore). ST (register 0 bit 7) decides whether the oscillator runs after a restore.
    // The defaults are the chip's first power-up: stopped at 00:00:00 on weekday 1, 01-01-00,
    // control 0x80, EEPROM erased.
    std::array<uint8_t, 8> registers{0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0x80};
    Oscillator oscillator = Oscillator::Stopped;
    SimTime subsecond = 0;  // time since the last seconds increment (Running only)
    SimTime takenAt = 0;    // simulated time of the snapshot (for the record)
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(128, 0xFF);  // from address 0
};

// What a byte of an EEPROM write cycle cut short by a power loss holds afterwards.
enum class TornByte : uint8_t { Old, New, Erased };

// One write that reached the chip: a register written over the bus, or an EEPROM byte stored
// at the stop condition of its page write.
struct ClockChipWrite {
    enum class Target : uint8_t { Register, Eeprom };
    SimTime time = 0;
    Target target = Target::Register;
    uint8_t address = 0;  // register number or EEPROM address
    uint8_t value = 0;    // the byte as the master sent it
    friend bool operator==(const ClockChipWrite&, const ClockChipWrite&) = default;
};

// How the chip starts: nothing given is the state after the chip's first power-up
// (oscillator stopped, 00:00:00 on weekday 1, 01-01-00, control 0x80, EEPROM erased).
struct ClockChipOptions {
    // The date and time the chip holds, with the oscillator running (`running` false: stopped
    // at that time). Battery backup is enabled either way.
    std::optional<ClockTime> time;
    bool running = true;
    // EEPROM content from address 0; the rest is erased.
    std::vector<uint8_t> eeprom;
};

class ClockChip : public I2cDevice {
public:
    static constexpr uint8_t kRegisterAddress = 0x6F;
    static constexpr uint8_t kEepromAddress = 0x57;
    static constexpr size_t kRegisters = 8;
    static constexpr size_t kEepromSize = 128;
    static constexpr size_t kEepromPage = 8;
    static constexpr SimTime kOscillatorStartup = 2 * kTicksPerMs;
    static constexpr SimTime kEepromWriteCycle = 5 * kTicksPerMs;

    enum : uint8_t {
        REG_SECONDS = 0,
        REG_MINUTES = 1,
        REG_HOURS = 2,
        REG_WEEKDAY = 3,
        REG_DATE = 4,
        REG_MONTH = 5,
        REG_YEAR = 6,
        REG_CONTROL = 7,
    };
    enum : uint8_t {
        SECONDS_ST = 0x80,
        HOURS_12H = 0x40,
        HOURS_PM = 0x20,
        WEEKDAY_VBATEN = 0x08,
        WEEKDAY_PWRFAIL = 0x10,
        WEEKDAY_OSCRUN = 0x20,
        MONTH_LEAP = 0x20,
        CONTROL_OUT = 0x80,
        CONTROL_SQWEN = 0x40,
        CONTROL_RATE = 0x03,
    };

    explicit ClockChip(SimContext& ctx, const ClockChipOptions& options = {});
    ClockChip(const ClockChip&) = delete;
    ClockChip& operator=(const ClockChip&) = delete;

    // ---- I2cDevice ----
    bool matches(uint8_t addr7) const override {
        return addr7 == kRegisterAddress || addr7 == kEepromAddress;
    }
    bool start(uint16_t address, bool read) override;
    bool writeByte(uint8_t byte) override;
    uint8_t readByte() override;
    void stop() override;

    // ---- Set-up (no bus traffic, nothing recorded) ----
    // Holds `t` from now on, running or stopped; battery backup enabled, power-fail clear.
    void setTime(const ClockTime& t, bool running = true);
    // EEPROM content from `offset` (bytes past the end are dropped).
    void loadEeprom(const std::vector<uint8_t>& bytes, size_t offset = 0);

    // ---- Read-back ----
    // The eight registers as a read over the bus would return them now.
    std::array<uint8_t, kRegisters> timeRegisters() const;
    // The registers decoded (12-hour form turned into 24-hour).
    ClockTime time() const;
    bool oscillatorRunning() const { return osc_ == ClockChipState::Oscillator::Running; }
    const std::array<uint8_t, kEepromSize>& eeprom() const { return eeprom_; }
    // True while the EEPROM is in its write cycle (its address is not acknowledged).
    bool eepromBusy() const { return writeCycleTimer_.pending(); }
    // Times the EEPROM address was refused because of a write cycle.
    unsigned refusedAddresses() const { return refused_; }
    // Every register and EEPROM write, oldest first.
    const std::vector<ClockChipWrite>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }

    // ---- Multi-function pin ----
    // The chip pulls `pin` low (drive low) and releases it (the pull-up makes it high).
    void connectMfp(Port& port, Pin pin);
    // Called with true when the chip pulls the pin low, false when it releases it.
    void onMfpChange(std::function<void(bool low)> listener) { mfpListener_ = std::move(listener); }
    bool mfpLow() const { return mfpLow_; }
    // Square-wave frequency the control register selects (whether enabled or not).
    unsigned squareWaveHz() const;

    // ---- Power cycle ----
    ClockChipState state() const;
    // What the chip keeps when the supply fails now: state(), except that a page write not
    // yet ended by its stop is dropped, and each byte of a write cycle still in progress holds
    // what `torn` says for it (called with the byte's EEPROM address and its old and new
    // values, in the order the bytes were received). Without a write cycle, state() as it is.
    ClockChipState stateAtPowerLoss(
        const std::function<TornByte(uint8_t address, uint8_t before, uint8_t after)>& torn) const;
    // Bytes the EEPROM has acknowledged in write transfers since power-on: its address with
    // the write bit, the word address and each data byte, one count each. A cut at a given
    // count lands between two bytes of the write sequence.
    unsigned eepromBytesTaken() const { return taken_; }
    // The bytes of the write cycle in progress: (address, value before it), in the order
    // received; empty when the EEPROM is not busy.
    const std::vector<std::pair<uint8_t, uint8_t>>& writeCycleBytes() const { return cycle_; }
    // Continues from `s`: a running clock goes on from the saved registers and sub-second
    // phase as though no time had passed while the badge was off, or `offTime` later; a
    // starting oscillator starts again from now; a stopped one stays stopped. An EEPROM write
    // cycle in progress is not resumed.
    void restore(const ClockChipState& s, SimTime offTime = 0);

    void keepState(StateKeeper& k) override {
        k.keep(regs_, applied_, origin_, osc_, startupTimer_, space_, read_, addressNext_,
               regPointer_, readCopy_, eeprom_, eepromPointer_, page_, writeCycleTimer_, refused_,
               cycle_, taken_, mfpLow_, edgeTimer_, writes_);
    }

private:
    enum class Space : uint8_t { None, Registers, Eeprom };

    SimTime now() const { return ctx_.sched.now(); }
    // Brings the registers up to the current time.
    void sync() const;
    void advance(uint64_t seconds) const;
    void tickSecond() const;
    void nextDay() const;
    void writeRegister(uint8_t index, uint8_t value);
    uint8_t readRegisterNow(uint8_t index) const;
    void startOscillator();
    void oscillatorStarted();
    void stopOscillator();
    void restartDivider(SimTime origin);
    // Square wave / OUT level from the current state, with the next edge scheduled.
    void updateOutput();
    void squareWaveEdge(uint64_t index);
    SimTime edgeTime(uint64_t index) const;
    void setMfp(bool low);
    void commitPage();

    SimContext& ctx_;

    // Time keeping. `regs_` hold the time as of `origin_ + applied_` seconds while running.
    mutable std::array<uint8_t, kRegisters> regs_{};
    mutable uint64_t applied_ = 0;
    SimTime origin_ = 0;  // start of the divider's current count
    ClockChipState::Oscillator osc_ = ClockChipState::Oscillator::Stopped;
    Timer startupTimer_{ctx_.sched};

    // Bus interface.
    Space space_ = Space::None;
    bool read_ = false;
    bool addressNext_ = false;  // the next written byte is a register pointer / EEPROM address
    uint8_t regPointer_ = 0;
    std::array<uint8_t, kRegisters> readCopy_{};

    // EEPROM.
    std::array<uint8_t, kEepromSize> eeprom_{};
    uint8_t eepromPointer_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> page_;  // (address, byte) received, in order
    Timer writeCycleTimer_{ctx_.sched};
    unsigned refused_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> cycle_;  // (address, old value) of the cycle
    unsigned taken_ = 0;

    // Multi-function pin.
    Port* port_ = nullptr;
    Pin mfpPin_{};
    bool mfpLow_ = false;
    std::function<void(bool)> mfpListener_;
    Timer edgeTimer_{ctx_.sched};

    std::vector<ClockChipWrite> writes_;
};

}  // namespace zsim

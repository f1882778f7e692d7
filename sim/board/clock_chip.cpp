/*
 * Models a battery-backed clock with BCD registers, an EEPROM and an open-drain output pin,
 * reached through I2C transfers. No timer ticks the registers: sync() works out how many whole
 * seconds have passed since origin_ and counts them in, so register reads and writes call it
 * first. start(), writeByte(), readByte() and stop() share the state of one transfer; register
 * writes act at once, while EEPROM bytes wait in page_ until stop(). After a change to the
 * oscillator, the divider or the control register, updateOutput() must run, because it plans the
 * pin's edges from the same origin_.
 */
#include "clock_chip.hpp"

#include <algorithm>
#include <cstdio>

namespace zsim {

namespace {

constexpr uint64_t kSecondsPerDay = 86400;

// Negative values become 0 and larger ones keep their last two digits, so the result is valid BCD:
// 59 gives 0x59, 123 gives 0x23.
uint8_t toBcd(int v) {
    if (v < 0) v = 0;
    v %= 100;
    return uint8_t(((v / 10) << 4) | (v % 10));
}

// Does not check the digits: 0x1F gives 10 + 15 = 25. Use bcdValid where that matters.
int fromBcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0F);
}

// The next BCD value: units 9 (or a units digit above 9) carry into the tens.
uint8_t bcdNext(uint8_t v) {
    return (v & 0x0F) >= 9 ? uint8_t((v & 0xF0) + 0x10) : uint8_t(v + 1);
}

// The tens digit needs no test of its own: 0xA0 decodes to 100, which is above each upper limit
// used here.
bool bcdValid(uint8_t v, int lo, int hi) {
    return (v & 0x0F) <= 9 && fromBcd(v) >= lo && fromBcd(v) <= hi;
}

bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month register can hold values that are no month; they count as 31 days and keep the
    // table index in range.
    if (month < 1 || month > 12) return 31;
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306,
    // doe = 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// Takes exactly the given number of digits, without a sign. On failure pos and out stay as they
// were.
bool parseInt(std::string_view s, size_t& pos, size_t digits, int& out) {
    if (pos + digits > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += digits;
    out = v;
    return true;
}

// Accepts any one character out of chars, so " T" allows either separator between date and time.
bool expect(std::string_view s, size_t& pos, std::string_view chars) {
    if (pos >= s.size() || chars.find(s[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

}  // namespace

int weekdayOf(int year, int month, int day) {
    const int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    // The second modulo keeps dates before 1970 in range, where % gives a negative remainder. The
    // result runs from 1 for Sunday to 7 for Saturday.
    return int(((days + 4) % 7 + 7) % 7) + 1;  // 1970-01-01 was a Thursday (5)
}

std::optional<ClockTime> parseClockTime(std::string_view s) {
    ClockTime t;
    size_t pos = 0;
    if (!parseInt(s, pos, 4, t.year) || !expect(s, pos, "-") || !parseInt(s, pos, 2, t.month) ||
        !expect(s, pos, "-") || !parseInt(s, pos, 2, t.day) || !expect(s, pos, " T") ||
        !parseInt(s, pos, 2, t.hour) || !expect(s, pos, ":") || !parseInt(s, pos, 2, t.minute))
        return std::nullopt;
    // The seconds may be left out, but a started seconds part must be complete.
    if (pos < s.size() && (!expect(s, pos, ":") || !parseInt(s, pos, 2, t.second)))
        return std::nullopt;
    if (pos != s.size()) return std::nullopt;
    // The year register holds two digits and counts from 2000, hence the limits. The month is
    // tested before daysInMonth uses it.
    if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > daysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

std::string formatClockTime(const ClockTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// ---------------------------------------------------------------------------------------------

ClockChip::ClockChip(SimContext& ctx, const ClockChipOptions& options) : ctx_(ctx) {
    regs_ = ClockChipState{}.registers;  // first power-up
    eeprom_.fill(0xFF);
    // options.running matters only together with a time; without one the clock keeps its power-up
    // registers.
    if (options.time) setTime(*options.time, options.running);
    loadEeprom(options.eeprom);
}

// ---- Set-up -----------------------------------------------------------------------------------

void ClockChip::setTime(const ClockTime& t, bool running) {
    // A start-up still pending would later set the oscillator running and restart the divider,
    // even if the clock is set as stopped here.
    startupTimer_.cancel();
    // A weekday outside 1..7 counts as not given and is worked out from the date.
    const int wd = t.weekday >= 1 && t.weekday <= 7 ? t.weekday : weekdayOf(t.year, t.month, t.day);
    regs_[REG_SECONDS] = uint8_t(toBcd(t.second) | (running ? SECONDS_ST : 0));
    regs_[REG_MINUTES] = toBcd(t.minute);
    // The mask leaves the 12-hour flag clear, so the time is stored in 24-hour form.
    regs_[REG_HOURS] = toBcd(t.hour) & 0x3F;
    regs_[REG_WEEKDAY] = uint8_t(wd | WEEKDAY_VBATEN);
    regs_[REG_DATE] = toBcd(t.day) & 0x3F;
    regs_[REG_MONTH] = toBcd(t.month) & 0x1F;
    regs_[REG_YEAR] = toBcd(t.year % 100);
    if (running) {
        // Goes straight to running, without the start-up delay that a register write goes through.
        osc_ = ClockChipState::Oscillator::Running;
        restartDivider(now());
    } else {
        osc_ = ClockChipState::Oscillator::Stopped;
    }
    updateOutput();
}

void ClockChip::loadEeprom(const std::vector<uint8_t>& bytes, size_t offset) {
    // Bytes past the end of the EEPROM are dropped without a report.
    for (size_t i = 0; i < bytes.size() && offset + i < kEepromSize; ++i)
        eeprom_[offset + i] = bytes[i];
}

// ---- Time keeping -----------------------------------------------------------------------------

void ClockChip::restartDivider(SimTime origin) {
    // Signed, because restore() may place the origin before simulated time zero.
    origin_ = int64_t(origin);
    // applied_ counts the whole seconds since origin_ that are already in the registers. The two
    // belong together and are reset as a pair.
    applied_ = 0;
}

void ClockChip::sync() const {
    if (osc_ != ClockChipState::Oscillator::Running) return;
    // With 3.4 seconds since the origin and applied_ at 1, total is 3 and two seconds are added.
    // The remaining 0.4 stays in the divider, as origin_ does not move.
    const uint64_t total = uint64_t(int64_t(now()) - origin_) / kTicksPerSecond;
    if (total > applied_) {
        advance(total - applied_);
        applied_ = total;
    }
}

void ClockChip::advance(uint64_t seconds) const {
    // Whole days at once while the time of day is a proper one (a day of counting then ends
    // at the same time on the next date).
    const bool h12 = regs_[REG_HOURS] & HOURS_12H;
    // Registers can hold values that are no time of day, such as seconds 0x5F. These do not return
    // to the same value after 86400 ticks, so they are stepped second by second.
    const bool timeValid =
        bcdValid(regs_[REG_SECONDS] & 0x7F, 0, 59) && bcdValid(regs_[REG_MINUTES], 0, 59) &&
        (h12 ? bcdValid(regs_[REG_HOURS] & 0x1F, 1, 12) : bcdValid(regs_[REG_HOURS] & 0x3F, 0, 23));
    if (timeValid) {
        // 100000 seconds become one nextDay() and 13600 single ticks, so a long gap costs one step
        // a day.
        for (; seconds >= kSecondsPerDay; seconds -= kSecondsPerDay) nextDay();
    }
    for (; seconds > 0; --seconds) tickSecond();
}

void ClockChip::tickSecond() const {
    const uint8_t s = regs_[REG_SECONDS] & 0x7F;
    const uint8_t st = regs_[REG_SECONDS] & SECONDS_ST;
    // Valid BCD values sort like the numbers they stand for, so they are compared without
    // decoding. Anything from 0x59 up, valid or not, rolls over to 0.
    if (s < 0x59) {
        regs_[REG_SECONDS] = st | bcdNext(s);
        return;
    }
    // The start bit shares this register and has to survive the rollover, or the clock would read
    // as stopped.
    regs_[REG_SECONDS] = st;

    const uint8_t m = regs_[REG_MINUTES];
    if (m < 0x59) {
        regs_[REG_MINUTES] = bcdNext(m);
        return;
    }
    regs_[REG_MINUTES] = 0;

    if (regs_[REG_HOURS] & HOURS_12H) {
        uint8_t h = regs_[REG_HOURS] & 0x1F;
        uint8_t pm = regs_[REG_HOURS] & HOURS_PM;
        bool newDay = false;
        if (h == 0x11) {
            // 11 -> 12 changes AM/PM; 11:59:59 PM -> 12:00:00 AM is midnight.
            h = 0x12;
            newDay = pm != 0;
            pm ^= HOURS_PM;
        } else if (h >= 0x12) {
            // 12 goes to 01 within the same half of the day, so AM/PM stays as it is.
            h = 0x01;
        } else {
            h = bcdNext(h);
        }
        regs_[REG_HOURS] = HOURS_12H | pm | h;
        if (newDay) nextDay();
        return;
    }
    const uint8_t h = regs_[REG_HOURS] & 0x3F;
    if (h < 0x23) {
        regs_[REG_HOURS] = bcdNext(h);
        return;
    }
    regs_[REG_HOURS] = 0;
    nextDay();
}

void ClockChip::nextDay() const {
    const uint8_t wd = regs_[REG_WEEKDAY] & 0x07;
    // The weekday counts on its own, without looking at the date. 7 goes to 1, and the flags in
    // the upper bits are kept.
    regs_[REG_WEEKDAY] = uint8_t((regs_[REG_WEEKDAY] & ~0x07) | (wd >= 7 ? 1 : wd + 1));

    const int year = 2000 + fromBcd(regs_[REG_YEAR]);
    // Converted to BCD so that it compares directly with the date register. For February 2025 it
    // is 0x28, so the 28th is followed by 1 March.
    const uint8_t last = toBcd(daysInMonth(year, fromBcd(regs_[REG_MONTH] & 0x1F)));
    const uint8_t d = regs_[REG_DATE] & 0x3F;
    if (d < last) {
        regs_[REG_DATE] = bcdNext(d);
        return;
    }
    regs_[REG_DATE] = 0x01;

    const uint8_t mo = regs_[REG_MONTH] & 0x1F;
    if (mo < 0x12) {
        regs_[REG_MONTH] = bcdNext(mo);
        return;
    }
    regs_[REG_MONTH] = 0x01;

    const uint8_t y = regs_[REG_YEAR];
    // After 99 the year starts again at 00, which reads as 2000.
    regs_[REG_YEAR] = y < 0x99 ? bcdNext(y) : 0x00;
}

// Adds the running and leap-year bits, which are worked out on reading and not stored. It does not
// sync, so the caller must do that first.
uint8_t ClockChip::readRegisterNow(uint8_t index) const {
    switch (index) {
        case REG_WEEKDAY:
            return uint8_t(regs_[REG_WEEKDAY] |
                           (osc_ == ClockChipState::Oscillator::Running ? WEEKDAY_OSCRUN : 0));
        case REG_MONTH:
            // Dividing by 4 is enough for 2000 to 2099, since 2000 itself is a leap year.
            return uint8_t(regs_[REG_MONTH] | (fromBcd(regs_[REG_YEAR]) % 4 == 0 ? MONTH_LEAP : 0));
        default:
            return regs_[index];
    }
}

void ClockChip::writeRegister(uint8_t index, uint8_t value) {
    // Time up to now belongs to the old values. Without this step a later sync would add those
    // seconds to the value just written.
    sync();
    // The log keeps the byte as it was sent, before the masks below are applied.
    writes_.push_back({now(), ClockChipWrite::Target::Register, index, value});
    switch (index) {
        case REG_SECONDS:
            regs_[REG_SECONDS] = value;
            // A write with the start bit set while the oscillator is still starting changes only
            // the register; the pending start-up runs on.
            if (!(value & SECONDS_ST))
                stopOscillator();
            else if (osc_ == ClockChipState::Oscillator::Running)
                restartDivider(now());  // writing the seconds restarts the sub-second divider
            else if (osc_ == ClockChipState::Oscillator::Stopped)
                startOscillator();
            updateOutput();
            break;
        case REG_MINUTES:
            regs_[REG_MINUTES] = value & 0x7F;
            break;
        case REG_HOURS:
            regs_[REG_HOURS] = value & 0x7F;
            break;
        case REG_WEEKDAY: {
            // The power-fail flag can only be cleared; the running bit is read only.
            const uint8_t pwrfail =
                (value & WEEKDAY_PWRFAIL) ? regs_[REG_WEEKDAY] & WEEKDAY_PWRFAIL : 0;
            regs_[REG_WEEKDAY] = uint8_t((value & 0x0F) | pwrfail);
            break;
        }
        case REG_DATE:
            regs_[REG_DATE] = value & 0x3F;
            break;
        case REG_MONTH:
            regs_[REG_MONTH] = value & 0x1F;
            break;
        case REG_YEAR:
            regs_[REG_YEAR] = value;
            break;
        case REG_CONTROL:
            regs_[REG_CONTROL] = value;
            // The control register selects between a fixed level and the square wave, and the
            // wave's rate, so the pin is worked out again.
            updateOutput();
            break;
        default:
            break;
    }
}

void ClockChip::startOscillator() {
    // While starting, sync() adds nothing. Both callers run updateOutput() afterwards, so this
    // method leaves the pin alone.
    osc_ = ClockChipState::Oscillator::Starting;
    startupTimer_.after(kOscillatorStartup, [this] { oscillatorStarted(); });
}

void ClockChip::oscillatorStarted() {
    osc_ = ClockChipState::Oscillator::Running;
    // Counting begins here, so the start-up delay is not added to the time.
    restartDivider(now());
    updateOutput();
}

void ClockChip::stopOscillator() {
    // Otherwise a start-up begun earlier would set the clock running again after it was stopped.
    startupTimer_.cancel();
    osc_ = ClockChipState::Oscillator::Stopped;
}

// ---- Read-back --------------------------------------------------------------------------------

std::array<uint8_t, ClockChip::kRegisters> ClockChip::timeRegisters() const {
    // One sync for all registers, so the copy shows a single moment.
    sync();
    std::array<uint8_t, kRegisters> r{};
    for (uint8_t i = 0; i < kRegisters; ++i) r[i] = readRegisterNow(i);
    return r;
}

ClockTime ClockChip::time() const {
    const auto r = timeRegisters();
    ClockTime t;
    t.year = 2000 + fromBcd(r[REG_YEAR]);
    t.month = fromBcd(r[REG_MONTH] & 0x1F);
    t.day = fromBcd(r[REG_DATE] & 0x3F);
    // Twelve counts as 0 before the PM offset is added: 12 AM gives 0, 12 PM gives 12 and 11 PM
    // gives 23.
    if (r[REG_HOURS] & HOURS_12H)
        t.hour = fromBcd(r[REG_HOURS] & 0x1F) % 12 + ((r[REG_HOURS] & HOURS_PM) ? 12 : 0);
    else
        t.hour = fromBcd(r[REG_HOURS] & 0x3F);
    t.minute = fromBcd(r[REG_MINUTES] & 0x7F);
    t.second = fromBcd(r[REG_SECONDS] & 0x7F);
    t.weekday = r[REG_WEEKDAY] & 0x07;
    return t;
}

// ---- Multi-function pin -----------------------------------------------------------------------

unsigned ClockChip::squareWaveHz() const {
    static constexpr unsigned kRates[4] = {1, 4096, 8192, 32768};
    return kRates[regs_[REG_CONTROL] & CONTROL_RATE];
}

void ClockChip::connectMfp(Port& port, Pin pin) {
    // Only the address is kept, so the port must outlive its use by this chip.
    port_ = &port;
    mfpPin_ = pin;
    // The present level is applied at once, because setMfp() skips a level that has not changed.
    if (mfpLow_)
        port.drive(pin, false);
    else
        port.release(pin);
}

void ClockChip::setMfp(bool low) {
    // The port and the listener hear of real changes only.
    if (low == mfpLow_) return;
    mfpLow_ = low;
    if (port_) {
        // An open-drain output pulls low or lets go; the high level comes from the pull-up.
        if (low)
            port_->drive(mfpPin_, false);
        else
            port_->release(mfpPin_);
    }
    if (mfpListener_) mfpListener_(low);
}

// Edge n of the square wave: half-period n begins n half-periods after the divider's origin.
// Even half-periods pull the pin low, odd ones release it.
SimTime ClockChip::edgeTime(uint64_t index) const {
    // Each edge is computed from the origin, so rounding does not add up from edge to edge. The
    // 128-bit product cannot overflow at large indexes. At 1 Hz, edge 3 lies one and a half
    // seconds after the origin.
    const unsigned __int128 rel =
        (unsigned __int128)index * kTicksPerSecond / (2u * uint64_t(squareWaveHz()));
    return SimTime(origin_ + int64_t(rel));
}

void ClockChip::updateOutput() {
    // Drops the edge planned under the old settings, which would otherwise go on toggling the pin.
    edgeTimer_.cancel();
    const uint8_t ctrl = regs_[REG_CONTROL];
    if (!(ctrl & CONTROL_SQWEN)) {
        // Without the square wave the OUT bit sets the level: set releases the pin, clear pulls it
        // low.
        setMfp(!(ctrl & CONTROL_OUT));
        return;
    }
    if (osc_ != ClockChipState::Oscillator::Running) {
        // The square wave needs a running divider; until then the pin is released.
        setMfp(false);
        return;
    }
    // The half-period the divider is in now.
    const SimTime t = now();
    const uint64_t dt = uint64_t(int64_t(t) - origin_);
    // A first estimate, which the loops correct because edgeTime() rounds down. With 10 ticks a
    // second and 4 half-periods, edge 1 falls on tick 2, yet 2 * 4 / 10 gives 0; the first loop
    // moves k to 1.
    uint64_t k =
        uint64_t((unsigned __int128)dt * (2u * uint64_t(squareWaveHz())) / kTicksPerSecond);
    while (edgeTime(k + 1) <= t) ++k;
    while (k > 0 && edgeTime(k) > t) --k;
    squareWaveEdge(k);
}

void ClockChip::squareWaveEdge(uint64_t index) {
    setMfp(index % 2 == 0);
    // Each edge plans the next one, until updateOutput() cancels the chain. Passing the index on
    // keeps low and high in step.
    edgeTimer_.at(edgeTime(index + 1), [this, index] { squareWaveEdge(index + 1); });
}

// ---- I2C --------------------------------------------------------------------------------------

bool ClockChip::start(uint16_t address, bool read) {
    // A repeated start after data bytes of a page write ends it without a write cycle.
    page_.clear();
    // Stays None for an address that is not ours or a refused one, so later bytes of that transfer
    // have no effect.
    space_ = Space::None;
    if (address == kEepromAddress) {
        // During a write cycle the EEPROM does not acknowledge its address, for reads as well as
        // writes. Firmware can poll for the end of the cycle this way.
        if (writeCycleTimer_.pending()) {
            ++refused_;
            return false;
        }
        space_ = Space::Eeprom;
        if (!read) ++taken_;
    } else if (address == kRegisterAddress) {
        space_ = Space::Registers;
        // The registers are copied once per read transfer. A read that crosses 23:59:59 therefore
        // cannot mix old seconds with a new hour.
        if (read) readCopy_ = timeRegisters();
    } else {
        return false;
    }
    read_ = read;
    // The first byte of a write sets the pointer. A read has no such byte and goes on from where
    // the pointer stands.
    addressNext_ = !read;
    return true;
}

bool ClockChip::writeByte(uint8_t byte) {
    if (space_ == Space::None || read_) return false;
    if (space_ == Space::Eeprom) {
        ++taken_;
        if (addressNext_) {
            eepromPointer_ = byte & (kEepromSize - 1);
            addressNext_ = false;
            return true;
        }
        // Only collected here; the EEPROM is unchanged until stop() commits the page.
        page_.emplace_back(eepromPointer_, byte);
        const uint8_t pageStart = eepromPointer_ & ~uint8_t(kEepromPage - 1);
        // Only the address bits within the page count up, so the byte after the last one of a page
        // goes to the start of the same page.
        eepromPointer_ = uint8_t(pageStart | ((eepromPointer_ + 1) & (kEepromPage - 1)));
        return true;
    }
    if (addressNext_) {
        regPointer_ = byte;
        addressNext_ = false;
        return true;
    }
    // Each register byte takes effect as it arrives, without waiting for the stop. A register that
    // is not modelled is reported, yet the byte is acknowledged and the pointer moves on.
    if (regPointer_ < kRegisters) {
        writeRegister(regPointer_, byte);
    } else {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "clock chip: write of 0x%02X to register 0x%02X, which is not modelled", byte,
                      regPointer_);
        ctx_.diag.report(ProblemKind::Unmodelled, buf);
    }
    ++regPointer_;
    return true;
}

uint8_t ClockChip::readByte() {
    if (space_ == Space::Eeprom) {
        const uint8_t v = eeprom_[eepromPointer_];
        // Reading runs through the whole EEPROM and then starts again at 0; page limits apply to
        // writes only.
        eepromPointer_ = uint8_t((eepromPointer_ + 1) % kEepromSize);
        return v;
    }
    if (space_ != Space::Registers) return 0xFF;
    uint8_t v = 0;
    if (regPointer_ < kRegisters) {
        // Comes from the copy made in start(), so time passing during the transfer does not show.
        v = readCopy_[regPointer_];
    } else {
        char buf[80];
        std::snprintf(buf, sizeof buf, "clock chip: read of register 0x%02X, which is not modelled",
                      regPointer_);
        ctx_.diag.report(ProblemKind::Unmodelled, buf);
    }
    ++regPointer_;
    return v;
}

void ClockChip::stop() {
    // A write that only set the pointer has an empty page and starts no write cycle.
    if (space_ == Space::Eeprom && !read_ && !page_.empty()) commitPage();
    page_.clear();
    space_ = Space::None;
    addressNext_ = false;
}

void ClockChip::commitPage() {
    // A byte received twice for one address (more than a page sent) keeps the later value.
    cycle_.clear();
    for (size_t i = 0; i < page_.size(); ++i) {
        const auto [addr, value] = page_[i];
        const bool overwritten = std::any_of(page_.begin() + long(i) + 1, page_.end(),
                                             [a = addr](const auto& e) { return e.first == a; });
        if (overwritten) continue;
        // Keeps the old value for stateAtPowerLoss(). The new one goes into eeprom_ at once, but
        // start() refuses access until the cycle is over.
        cycle_.emplace_back(addr, eeprom_[addr]);
        eeprom_[addr] = value;
        writes_.push_back({now(), ClockChipWrite::Target::Eeprom, addr, value});
    }
    page_.clear();
    writeCycleTimer_.after(kEepromWriteCycle, [this] { cycle_.clear(); });  // busy until then
}

// ---- Power cycle ------------------------------------------------------------------------------

ClockChipState ClockChip::state() const {
    ClockChipState s;
    // Must come before the sub-second calculation: it syncs, which brings applied_ up to date and
    // leaves less than one second over.
    s.registers = timeRegisters();
    s.oscillator = osc_;
    if (osc_ == ClockChipState::Oscillator::Running)
        s.subsecond = SimTime(int64_t(now()) - origin_) - applied_ * kTicksPerSecond;
    s.takenAt = now();
    s.eeprom.assign(eeprom_.begin(), eeprom_.end());
    return s;
}

ClockChipState ClockChip::stateAtPowerLoss(
    const std::function<TornByte(uint8_t, uint8_t, uint8_t)>& torn) const {
    ClockChipState s = state();
    // cycle_ has entries only while a write cycle runs, and one per address. Otherwise nothing is
    // torn and the result equals state().
    for (const auto& [addr, before] : cycle_) {
        const uint8_t after = eeprom_[addr];
        switch (torn(addr, before, after)) {
            case TornByte::Old:
                s.eeprom[addr] = before;
                break;
            case TornByte::New:
                s.eeprom[addr] = after;
                break;
            case TornByte::Erased:
                s.eeprom[addr] = 0xFF;
                break;
        }
    }
    return s;
}

void ClockChip::restore(const ClockChipState& s, SimTime offTime) {
    // Timers from before the power cycle must not act on the restored state.
    startupTimer_.cancel();
    writeCycleTimer_.cancel();
    cycle_.clear();
    page_.clear();
    space_ = Space::None;
    addressNext_ = false;

    // The masks drop bit 5 of the weekday and month registers, which readRegisterNow() works out
    // afresh. Unlike a bus write, this can also bring the power-fail flag back.
    const auto& r = s.registers;
    regs_[REG_SECONDS] = r[REG_SECONDS];
    regs_[REG_MINUTES] = r[REG_MINUTES] & 0x7F;
    regs_[REG_HOURS] = r[REG_HOURS] & 0x7F;
    regs_[REG_WEEKDAY] = r[REG_WEEKDAY] & 0x1F;
    regs_[REG_DATE] = r[REG_DATE] & 0x3F;
    regs_[REG_MONTH] = r[REG_MONTH] & 0x1F;
    regs_[REG_YEAR] = r[REG_YEAR];
    regs_[REG_CONTROL] = r[REG_CONTROL];

    // A saved image shorter than the EEPROM leaves the rest erased.
    eeprom_.fill(0xFF);
    loadEeprom(s.eeprom);

    // The start bit decides first: if it is clear, the clock stays stopped whatever oscillator
    // state was saved, and offTime is not counted.
    if (!(regs_[REG_SECONDS] & SECONDS_ST)) {
        osc_ = ClockChipState::Oscillator::Stopped;
    } else if (s.oscillator == ClockChipState::Oscillator::Running) {
        const SimTime total = s.subsecond + offTime;
        osc_ = ClockChipState::Oscillator::Running;
        // Saved at 0.75 seconds and off for 2.5, the total is 3.25: the origin goes a quarter
        // second back and advance() adds 3 seconds.
        origin_ = int64_t(now()) - int64_t(total % kTicksPerSecond);
        applied_ = 0;
        advance(total / kTicksPerSecond);
    } else {
        // ST set but not yet running (or a state that says stopped with ST set): the
        // oscillator starts up again.
        startOscillator();
    }
    // Comes last, because the edges depend on the origin, the oscillator state and the control
    // register set above.
    updateOutput();
}

}  // namespace zsim

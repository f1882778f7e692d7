// Power cuts while the badge stores a name. A report with a name makes the firmware write its
// 15 bytes into the clock chip's EEPROM, one transfer and one write cycle per byte. A case cuts
// the supply at one point of that sequence: after the EEPROM has acknowledged its address, the
// word address or the data byte of write k (the byte is latched but not stored: nothing of it
// survives), inside the write cycle of write k (the byte comes out old, new or erased), or just
// after that cycle (stored). The clock chip and its EEPROM keep what the cut left (the chip runs
// on its battery); the microcontroller starts from nothing. After power-on the badge must:
//   - start: the banner on the console, the main loop, enumeration;
//   - hold in its name text exactly the EEPROM bytes the cut left, or the default name when byte
//     0 says none is stored (0xFF or 0x00), nothing else;
//   - show that name on its clock screen: the name row must be the one a clean badge draws for
//     a name of just the visible bytes (zeros after its end; the default name stored as text),
//     so a name drawn past its terminator or an unrecognised empty store shows up;
//   - take the next name report: the EEPROM then holds it and the screen shows it.
//
// The case index picks the image (even: debug, odd: production) and the cut point; the case
// seed picks the stored name, the new one (sometimes with bytes after its terminator, which the
// firmware stores as well, or bytes outside the font), the report kind (a name report, or a date
// report with the name at offset 32) and, from the fourth round on, the fate of the torn byte.
// Over rounds 0, 1 and 2 every point sees its torn byte old, new and erased.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "battery.hpp"
#include "rig.hpp"

namespace tag7fuzz {
namespace {

using zsim::ClockChipState;
using zsim::ClockChipWrite;
using zsim::ms;
using zsim::SimTime;
using zsim::TornByte;
using Bytes = std::vector<uint8_t>;

constexpr unsigned kNameLength = 15;  // EEPROM bytes 0..14
constexpr unsigned kPointsPerWrite = 5;
constexpr unsigned kPoints = kNameLength * kPointsPerWrite;
constexpr uint64_t kRound = 2 * kPoints;  // every point on both images
constexpr uint8_t kShowTimeUpdate = 25;   // lcd_sm: the clock screen is up
constexpr unsigned kNameRowY = 120, kNameRowHeight = 16;
constexpr const char* kBanner = "Power On\r\nStart to Init ZORVIK-TAG7..\r\n";
constexpr const char* kDefaultName = "ZORVIK-TAG7";

enum class Point : uint8_t { AddressTaken, WordAddressTaken, DataLatched, InCycle, AfterCycle };
const char* const kPointNames[] = {"after the EEPROM address", "after the word address",
                                   "after the data byte, before the stop", "inside the write cycle",
                                   "after the write cycle"};
const char* const kTornNames[] = {"old", "new", "erased"};

std::string quoted(const Bytes& b) {
    std::string s = "\"";
    for (uint8_t c : b) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            s += char(c);
        else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return s + "\"";
}

// A name of 1..15 bytes, zeros after it, as the firmware stores it.
Bytes randomName(Random& rng, bool oddBytes) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -_.!#";
    Bytes n(kNameLength, 0);
    const unsigned len = 1 + rng.below(kNameLength);
    for (unsigned i = 0; i < len; ++i) n[i] = uint8_t(kLetters[rng.below(sizeof kLetters - 1)]);
    if (oddBytes) {
        // A byte outside the font somewhere, and bytes after the terminator.
        static const uint8_t kOutsideFont[] = {0x01, 0x7F, 0x80, 0xC3, 0xFE, 0xFF};
        n[rng.below(len)] = rng.pick(kOutsideFont);
        for (unsigned i = len + 1; i < kNameLength; ++i)
            if (rng.chance(50)) n[i] = uint8_t(kLetters[rng.below(sizeof kLetters - 1)]);
    }
    return n;
}

// What the firmware's name text (16 bytes) must hold after a start-up with `eeprom`: bytes
// 0..14 as stored, or the default name when byte 0 says none is stored.
Bytes expectedNameText(const Bytes& eeprom) {
    Bytes t(16, 0);
    if (eeprom[0] == 0xFF || eeprom[0] == 0x00)
        std::copy_n(kDefaultName, std::strlen(kDefaultName), t.begin());
    else
        std::copy_n(eeprom.begin(), kNameLength, t.begin());
    return t;
}

// The visible name of a name text: up to its first zero, zeros after (what a clean badge is
// given to draw the reference picture).
Bytes visible(const Bytes& text) {
    Bytes v(kNameLength, 0);
    for (unsigned i = 0; i < kNameLength && text[i] != 0; ++i) v[i] = text[i];
    return v;
}

using Row = std::vector<uint16_t>;

Row nameRow(zsim::Badge& b) {
    Row r;
    for (unsigned y = kNameRowY; y < kNameRowY + kNameRowHeight; ++y)
        for (unsigned x = 0; x < zsim::LcdController::kWidth; ++x) r.push_back(b.lcd().pixel(x, y));
    return r;
}

std::string rowDifference(const Row& got, const Row& want) {
    size_t n = 0, first = got.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            ++n;
            if (first == got.size()) first = i;
        }
    if (n == 0) return "";
    const unsigned w = zsim::LcdController::kWidth;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "%zu pixels of the name row differ, the first at (%zu, %zu): 0x%04X instead of "
                  "0x%04X",
                  n, first % w, kNameRowY + first / w, got[first], want[first]);
    return buf;
}

zsim::BadgeOptions optionsWith(const Bytes& eeprom) {
    zsim::BadgeOptions o;
    o.clock.time = zsim::parseClockTime("2026-02-27 10:15:30");
    o.clock.running = true;
    o.clock.eeprom = eeprom;
    return o;
}

// Until the clock screen has been drawn whole (the clear and the logo strip take a while).
bool runToClockScreen(zsim::Badge& b) {
    const uint32_t sm = b.image().address("lcd_sm");
    b.machine().runUntilCondition([&] { return b.read8(sm) == kShowTimeUpdate; }, ms(4000));
    if (b.read8(sm) != kShowTimeUpdate) return false;
    b.runFor(ms(400));
    return true;
}

// The name row a clean badge draws for a stored name `name` (15 bytes). Kept per process: it
// depends on the image and the name alone.
const Row* referenceRow(const RunOptions& o, const std::string& variant, const Bytes& name,
                        std::string& why) {
    static std::map<std::pair<std::string, Bytes>, Row> cache;
    const auto key = std::make_pair(variant, name);
    if (auto it = cache.find(key); it != cache.end()) return &it->second;
    zsim::Badge clean(o.image(variant), optionsWith(name));
    if (!runToClockScreen(clean)) {
        why = "a clean badge with the name " + quoted(name) +
              " showed no clock screen: " + clean.describeProblems();
        return nullptr;
    }
    return &cache.emplace(key, nameRow(clean)).first->second;
}

Bytes eepromBytes(const zsim::ClockChip& chip) {
    return Bytes(chip.eeprom().begin(), chip.eeprom().end());
}

size_t eepromWritesSince(const zsim::ClockChip& chip, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < chip.writes().size(); ++i)
        if (chip.writes()[i].target == ClockChipWrite::Target::Eeprom) ++n;
    return n;
}

// A report carrying `name` (15 bytes): a name report, or a date report with it at 32.
Bytes reportWith(const Bytes& name, bool dateReport) {
    std::tm at{};  // Mar 14 2027, 15:09:26
    at.tm_year = 127;
    at.tm_mon = 2;
    at.tm_mday = 14;
    at.tm_hour = 15;
    at.tm_min = 9;
    at.tm_sec = 26;
    Bytes r = dateReport ? zsim::badgeDateReport(at) : zsim::badgeNameReport("");
    std::copy(name.begin(), name.end(), r.begin() + (dateReport ? 32 : 2));
    return r;
}

struct Case {
    std::string variant;
    unsigned write = 0;  // 0..14
    Point point = Point::AddressTaken;
    Bytes oldEeprom;  // all 128 bytes before the report
    Bytes name;       // the 15 bytes the report carries
    bool dateReport = false;
    int tornRule = -1;  // 0 old, 1 new, 2 erased; -1: per byte from the seed
    uint64_t tornSeed = 0;
    SimTime intoCycle = 0;
    SimTime offTime = 0;
    Bytes nextName;

    TornByte torn(uint8_t address) const {
        static constexpr TornByte kRules[3] = {TornByte::Old, TornByte::New, TornByte::Erased};
        if (tornRule >= 0) return kRules[tornRule];
        return kRules[Random(tornSeed + address).below(3)];
    }
    std::string describe() const {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s image, cut %s of EEPROM write %u (%s), torn byte %s",
                      variant.c_str(), kPointNames[unsigned(point)], write,
                      dateReport ? "date report, name at 32" : "name report",
                      tornRule >= 0 ? kTornNames[tornRule] : "per byte from the seed");
        return std::string(buf) + "; stored before " +
               quoted(Bytes(oldEeprom.begin(), oldEeprom.begin() + kNameLength)) +
               ", report name " + quoted(name) + ", next name " + quoted(nextName);
    }
};

Case makeCase(const RunOptions& o, uint64_t i) {
    Random rng(caseSeed(o.seed, i));
    Case c;
    c.variant = i % 2 ? "production" : "debug";
    // Spread over the points so that a short run sees every kind of point, over the writes
    // from the first to the last (16 and 75 have no common divisor: a round sees each once).
    const uint64_t q = (i / 2) % kPoints, round = i / kRound;
    const unsigned p = unsigned(q * 16 % kPoints);
    c.write = p / kPointsPerWrite;
    c.point = Point(p % kPointsPerWrite);
    // Each point on each image sees the three rules over rounds 0..2.
    c.tornRule = round < 3 ? int((q + round + i % 2) % 3) : -1;
    c.tornSeed = rng.next();
    c.oldEeprom.assign(zsim::ClockChip::kEepromSize, 0xFF);
    // Every fifth point, and some others, on an EEPROM never written (the default name shown
    // before the report); the rest with a name stored.
    if (q % 5 != 0 && !rng.chance(15)) {
        const Bytes old = randomName(rng, rng.chance(25));
        std::copy(old.begin(), old.end(), c.oldEeprom.begin());
    }
    c.name = randomName(rng, rng.chance(30));
    if (rng.chance(5)) c.name[0] = 0xFF;  // stored, but read back as "no name stored"
    c.dateReport = rng.chance(30);
    c.intoCycle = SimTime(rng.below(uint32_t(zsim::ClockChip::kEepromWriteCycle * 9 / 10)));
    c.offTime = ms(1 + rng.below(5000));
    // The next report's name from a few: the reference picture of each is drawn once per
    // process.
    static const char* const kNextNames[] = {"Grace Hopper", "Ada", "Next badge 2027"};
    const char* next = rng.pick(kNextNames);
    c.nextName.assign(kNameLength, 0);
    std::copy(next, next + std::strlen(next), c.nextName.begin());
    return c;
}

// Runs one case; "" when the badge did everything, otherwise what it did instead.
std::string runCase(const RunOptions& o, const Case& c, Failure& kind) {
    kind = Failure::Check;
    std::string why;
    // ---- The badge running, a report with a name arriving.
    Rig before(o.image(c.variant), optionsWith(c.oldEeprom));
    if (!before.bootAndEnumerate(why)) {
        kind = Failure::Hang;
        return "before the cut: " + why;
    }
    zsim::ClockChip& chip = before.badge().clockChip();
    const unsigned taken0 = chip.eepromBytesTaken();
    const size_t writes0 = chip.writes().size();
    before.hid().sendReport(reportWith(c.name, c.dateReport),
                            [](const zsim::UsbTransferResult&) {});

    const unsigned target = taken0 + 3 * c.write + std::min(unsigned(c.point), 2u) + 1;
    std::function<bool()> reached;
    switch (c.point) {
        case Point::AddressTaken:
        case Point::WordAddressTaken:
        case Point::DataLatched:
            reached = [&] { return chip.eepromBytesTaken() >= target; };
            break;
        case Point::InCycle:
            reached = [&] { return eepromWritesSince(chip, writes0) > c.write; };
            break;
        case Point::AfterCycle:
            reached = [&] {
                return eepromWritesSince(chip, writes0) > c.write && !chip.eepromBusy();
            };
            break;
    }
    before.badge().machine().runUntilCondition(reached, ms(1000));
    if (!reached()) {
        kind = Failure::Hang;
        return "the badge never came to the point of the cut: " +
               std::to_string(chip.eepromBytesTaken() - taken0) + " EEPROM bytes taken, " +
               std::to_string(eepromWritesSince(chip, writes0)) + " stored; " + before.problems();
    }
    if (c.point == Point::InCycle) before.badge().runFor(c.intoCycle);
    // The cut must land where it was meant to: between two bytes, or inside the cycle.
    const size_t stored = eepromWritesSince(chip, writes0);
    const bool inCycle = chip.eepromBusy() && chip.writeCycleBytes().size() == 1 &&
                         chip.writeCycleBytes()[0].first == c.write;
    if ((c.point <= Point::DataLatched &&
         (chip.eepromBytesTaken() != target || stored != c.write)) ||
        (c.point == Point::InCycle && (!inCycle || stored != c.write + 1)) ||
        (c.point == Point::AfterCycle && (stored != c.write + 1 || chip.eepromBusy())))
        return "the cut missed its point: " + std::to_string(chip.eepromBytesTaken() - taken0) +
               " EEPROM bytes taken, " + std::to_string(stored) + " stored, write cycle " +
               (chip.eepromBusy() ? "running" : "over");
    if (const std::string p = before.problems(); !p.empty()) {
        kind = Failure::Fault;
        return "before the cut: " + p;
    }

    // ---- The cut: the chip keeps what its EEPROM holds, every byte of an unfinished cycle
    // as the case's rule says. What that must be, from the cut point alone:
    const ClockChipState kept =
        chip.stateAtPowerLoss([&c](uint8_t address, uint8_t, uint8_t) { return c.torn(address); });
    Bytes expect = c.oldEeprom;
    for (unsigned j = 0; j < c.write; ++j) expect[j] = c.name[j];
    const uint8_t oldByte = c.oldEeprom[c.write], newByte = c.name[c.write];
    if (c.point == Point::AfterCycle) expect[c.write] = newByte;
    if (c.point == Point::InCycle) {
        const TornByte t = c.torn(uint8_t(c.write));
        expect[c.write] = t == TornByte::Old ? oldByte : t == TornByte::New ? newByte : 0xFF;
    }
    if (kept.eeprom != expect)
        return "the EEPROM after the cut holds " +
               quoted(Bytes(kept.eeprom.begin(), kept.eeprom.begin() + 16)) + ", not " +
               quoted(Bytes(expect.begin(), expect.begin() + 16));

    // ---- Power on again.
    Rig after(o.image(c.variant), optionsWith({}));
    after.badge().clockChip().restore(kept, c.offTime);
    if (!after.bootAndEnumerate(why)) {
        kind = Failure::Hang;
        return "after the cut: " + why;
    }
    zsim::Badge& badge = after.badge();
    if (badge.consoleText().rfind(kBanner, 0) != 0) {
        kind = Failure::Hang;
        return "after the cut the console shows " +
               quoted(Bytes(badge.consoleText().begin(), badge.consoleText().end())) +
               " instead of the banner";
    }
    if (!runToClockScreen(badge)) {
        kind = Failure::Hang;
        return "after the cut no clock screen within 4 s: " + after.problems();
    }
    const uint32_t showText = badge.image().address("show_text");
    const auto nameText = [&] {
        Bytes t(16);
        for (unsigned j = 0; j < 16; ++j) t[j] = badge.read8(showText + j);
        return t;
    };
    const Bytes wantText = expectedNameText(expect);
    if (nameText() != wantText)
        return "after the cut the name text is " + quoted(nameText()) + " instead of " +
               quoted(wantText) + " (EEPROM " + quoted(Bytes(expect.begin(), expect.begin() + 15)) +
               ")";
    const Row* want = referenceRow(o, c.variant, visible(wantText), why);
    if (!want) return why;
    if (const std::string d = rowDifference(nameRow(badge), *want); !d.empty())
        return "after the cut the clock screen does not show " + quoted(visible(wantText)) + ": " +
               d;
    if (const std::string p = after.problems(); !p.empty()) {
        kind = Failure::Fault;
        return "after the cut: " + p;
    }

    // ---- The next report is taken, stored and shown.
    const size_t writes1 = badge.clockChip().writes().size();
    const auto sent = after.sendReport(reportWith(c.nextName, false));
    if (!sent || sent->status != zsim::kUsbOk) {
        kind = Failure::Hang;
        return "after the cut the next report was not taken: " +
               (sent ? "status " + std::to_string(int(sent->status)) : std::string("no answer"));
    }
    badge.runFor(ms(800));
    const Bytes ee = eepromBytes(badge.clockChip());
    if (!std::equal(c.nextName.begin(), c.nextName.end(), ee.begin()) ||
        eepromWritesSince(badge.clockChip(), writes1) != kNameLength)
        return "after the next report the EEPROM holds " +
               quoted(Bytes(ee.begin(), ee.begin() + 15)) + " (" +
               std::to_string(eepromWritesSince(badge.clockChip(), writes1)) + " bytes written)";
    Bytes nextText(c.nextName);
    nextText.push_back(0);
    if (nameText() != nextText)
        return "after the next report the name text is " + quoted(nameText());
    const Row* wantNext = referenceRow(o, c.variant, visible(nextText), why);
    if (!wantNext) return why;
    if (const std::string d = rowDifference(nameRow(badge), *wantNext); !d.empty())
        return "after the next report the clock screen does not show " + quoted(c.nextName) + ": " +
               d;
    if (const std::string p = after.problems(); !p.empty()) {
        kind = Failure::Fault;
        return "after the next report: " + p;
    }
    if (const std::string d = after.deviceDescriptorAnswers(Rig::kAddress); !d.empty()) {
        kind = Failure::Hang;
        return "after the next report: " + d;
    }
    return "";
}

void runPowerCuts(const RunOptions& o, Tally& t) {
    for (uint64_t i = o.worker; i < o.cases; i += o.workers) {
        const Case c = makeCase(o, i);
        Failure kind = Failure::Check;
        std::string what;
        try {
            what = runCase(o, c, kind);
        } catch (const std::exception& e) {
            kind = Failure::Fault;
            what = std::string("the simulation threw: ") + e.what();
        }
        t.cases++;
        if (o.verbose)
            std::printf("case %llu: %s: %s\n", (unsigned long long)i, c.describe().c_str(),
                        what.empty() ? "ok" : what.c_str());
        if (!what.empty()) t.fail(kind, o, i, what + "\n  " + c.describe());
    }
}

// Short: 10 cases, every kind of point on both images, writes 0 to 12, the three tear rules.
// Full: three rounds of every point on both images, one per tear rule.
const Register kPower{
    {"power", "power cuts at each byte of a name's EEPROM writes", 10, 3 * kRound, runPowerCuts}};

}  // namespace
}  // namespace tag7fuzz

// I2C faults at every transfer of a main-loop pass, on both buses, on both images.
//
// A case is (image, bus, address phase of the pass, fault, how long it lasts). The pass is the
// first one after 200 ms (the logo is up) in which the accelerometer has new axes, so that bus 1
// carries every kind of transfer of the loop: the accelerometer's status poll and its six axis
// reads, then the clock chip's seven register reads; bus 2 carries the temperature reading.
// Every transfer is a write of the register pointer, then a read after a repeated start: two
// address phases. Each worker boots each image once, to the start of that pass, and keeps a
// snapshot there; each case restores it, sets the fault on the chosen address phase and checks:
//   - no firmware fault or unclaimed register access;
//   - the main loop keeps passing (the fault cannot hold it longer than its bounded waits);
//   - no register of the clock chip and no EEPROM byte written (no report was sent);
//   - for a fault that ends: the bus is read again and the firmware holds the chips' values
//     (clock registers, temperature, the axes), and the name it showed is still there;
//   - SW1 shows the next picture page with its beep, the same frame a clean run shows.
// A fault held for good leaves the bus failing: only the keys and the screens are checked then,
// and that the other bus went on.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "battery.hpp"
#include "rig.hpp"

namespace tag7fuzz {
namespace {

using zsim::I2cBus;
using zsim::I2cLine;
using zsim::I2cTransaction;
using zsim::ms;
using zsim::SimTime;
using zsim::StopReason;
using zsim::us;
using Fault = I2cBus::PhaseFault;

constexpr const char* kImages[] = {"debug", "production"};
constexpr unsigned kBus1Phases = 28;  // accelerometer 2 + 12, clock chip 14
constexpr unsigned kBus2Phases = 2;   // temperature sensor

enum class Kind : uint8_t {
    AddressNack,
    DataNack,            // the register pointer (phases in write direction only)
    BusErrorAtAddress,
    BusErrorAtByte,      // the register pointer, or the first byte read
    ArbitrationLost,
    SdaLow,
    SclLow,
};
constexpr const char* kKindNames[] = {"no acknowledge at the address",
                                      "no acknowledge at the register pointer",
                                      "bus error at the address",
                                      "bus error at the first byte",
                                      "arbitration lost at the address",
                                      "SDA held low",
                                      "SCL held low"};

enum class Span : uint8_t {
    Once,     // one address phase (a line: held briefly, 0.3 ms, within one bus wait)
    AWhile,   // a line held 30 ms (longer than a bus wait); other faults: 6 phases in a row
    ForGood,  // every phase from there on / the line never let go
    UntilClocked,  // SDA only: a chip caught mid-byte holds it until SCL is clocked by hand
};
constexpr const char* kSpanNames[] = {"once", "for a while", "for good",
                                      "until clocked by hand (9 pulses)"};

struct Case {
    unsigned image;  // index into kImages
    int bus;         // 1 or 2
    unsigned phase;  // address phase of the pass on that bus
    Kind kind;
    Span span;
};

bool applies(const Case& c) {
    if (c.span == Span::UntilClocked && c.kind != Kind::SdaLow) return false;
    return c.kind != Kind::DataNack || c.phase % 2 == 0;  // even phases: register pointer writes
}

bool operator==(const Case& a, const Case& b) {
    return a.image == b.image && a.bus == b.bus && a.phase == b.phase && a.kind == b.kind &&
           a.span == b.span;
}

// Every combination. The first kShortCases entries are the short run: every kind and span on
// both buses, twice, at a few transfers (bus 1: the accelerometer's poll, its first and last axis
// reads, the clock chip's month, seconds and weekday reads; bus 2: both phases), the images
// taking turns.
constexpr uint64_t kShortCases = 2 * 2 * (7 * 3 + 1);

std::vector<Case> allCases() {
    std::vector<Case> all;
    const unsigned bus1[] = {0, 1, 13, 16, 26, 27, 25, 2};
    const unsigned bus2[] = {0, 1};
    unsigned turn = 0;
    for (unsigned round = 0; round < 2; ++round)
        for (int bus = 1; bus <= 2; ++bus)
            for (unsigned k = 0; k <= unsigned(Kind::SclLow); ++k)
                for (unsigned s = 0; s <= unsigned(Span::UntilClocked); ++s) {
                    Case c{(turn + round) % 2, bus, 0, Kind(k), Span(s)};
                    if (c.span == Span::UntilClocked && c.kind != Kind::SdaLow) continue;
                    ++turn;
                    for (unsigned i = 0;; ++i) {
                        c.phase = bus == 1 ? bus1[(turn + i) % 8] : bus2[(turn + i) % 2];
                        if (applies(c)) break;
                    }
                    all.push_back(c);
                }
    for (unsigned image = 0; image < 2; ++image)
        for (int bus = 1; bus <= 2; ++bus)
            for (unsigned phase = 0; phase < (bus == 1 ? kBus1Phases : kBus2Phases); ++phase)
                for (unsigned k = 0; k <= unsigned(Kind::SclLow); ++k)
                    for (unsigned s = 0; s <= unsigned(Span::UntilClocked); ++s) {
                        const Case c{image, bus, phase, Kind(k), Span(s)};
                        if (!applies(c)) continue;
                        bool inShort = false;
                        for (size_t i = 0; i < kShortCases; ++i) inShort |= all[i] == c;
                        if (!inShort) all.push_back(c);
                    }
    return all;
}

std::string describe(const Case& c) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s image, bus %d (%s), address phase %u of the pass, %s, %s",
                  kImages[c.image], c.bus, c.bus == 1 ? "SERCOM2" : "SERCOM3", c.phase,
                  kKindNames[unsigned(c.kind)], kSpanNames[unsigned(c.span)]);
    return buf;
}

zsim::BadgeOptions options() {
    zsim::BadgeOptions o;
    o.clock.time = zsim::parseClockTime("2024-06-18 14:37:10");
    o.clock.running = true;
    o.clock.eeprom = {'A', 'l', 'i', 'c', 'e', 0};
    return o;
}

constexpr SimTime kSettled = ms(200);  // the main loop runs, the accelerometer is set up
constexpr uint8_t kLcdIdle = 23;  // a picture page drawn

struct Badge7 {
    Rig rig;
    explicit Badge7(const std::string& elf) : rig(elf, options()) {}
    zsim::Badge& b() { return rig.badge(); }
    uint32_t at(const char* symbol) { return b().image().address(symbol); }
    uint8_t u8(const char* symbol) { return b().read8(at(symbol)); }
    I2cBus& bus(int n) { return n == 1 ? b().bus1() : b().bus2(); }

    // Off a stop at SYS_Tasks and on to the next one: one main-loop pass.
    bool nextPass(SimTime limit) {
        b().runFor(us(5));
        return b().runUntilSymbol("SYS_Tasks", limit) == StopReason::Symbol;
    }
    // To the start of the first pass after the clock screen is up in which the axes are read.
    bool toThePass(std::string& why) {
        b().runUntil(kSettled);
        if (!b().problems().empty()) {
            why = "start-up: " + b().describeProblems();
            return false;
        }
        for (int i = 0; i < 2000; ++i) {
            if (!nextPass(ms(100))) {
                why = "no main-loop pass after the start-up";
                return false;
            }
            if (b().accelerometer().at(zsim::Accelerometer::INT_SOURCE1) & 0x10) return true;
        }
        why = "the accelerometer never had new axes";
        return false;
    }
    size_t beepsSince(SimTime since) {
        size_t n = 0;
        for (const auto& e : b().buzzerTimeline()) n += e.time >= since && e.on;
        return n;
    }
    uint64_t frameHash() {
        uint64_t h = 1469598103934665603ull;
        for (unsigned y = 0; y < zsim::LcdController::kHeight; ++y)
            for (unsigned x = 0; x < zsim::LcdController::kWidth; ++x) {
                const auto p = b().lcd().screenPixel(x, y);
                h = (h ^ (uint64_t(p.r) << 16 | uint64_t(p.g) << 8 | p.b)) * 1099511628211ull;
            }
        return h;
    }
    // The clock's date and hour, the temperature and the Z axis as the chips hold them ("" when
    // so; the case runs within one minute of the clock, flat and still at 25 degrees).
    std::string wrongReadings() {
        std::string s;
        if (u8("hr") != 0x14 || u8("dat") != 0x18 || u8("mon") != 0x06 || u8("yr") != 0x24) {
            char buf[120];
            std::snprintf(buf, sizeof buf,
                          "the clock reads %02X-%02X-%02X %02X h instead of 24-06-18 14 h; ",
                          u8("yr"), u8("mon"), u8("dat"), u8("hr"));
            s += buf;
        }
        const int16_t z = int16_t(b().read16(at("Z_axis")));
        if (z != -256) s += "Z axis " + std::to_string(z) + " instead of -256; ";
        if (u8("THERMIK_Result") != 25)
            s += "temperature " + std::to_string(u8("THERMIK_Result")) + " instead of 25; ";
        return s;
    }
    // SW1: the next picture page, drawn, with its beep. "" when so.
    std::string sw1ShowsThePage(uint64_t expectedFrame) {
        const uint8_t before = u8("course_table_idx");
        const SimTime pressed = b().now();
        b().pressNow(zsim::Key::SW1, ms(60));
        const uint32_t idx = at("course_table_idx"), sm = at("lcd_sm");
        b().machine().runUntilCondition(
            [&] { return b().read8(idx) != before && b().read8(sm) == kLcdIdle; }, ms(400));
        b().runFor(ms(50));  // the beep
        std::string why;
        if (u8("course_table_idx") != uint8_t(before + 1))
            why += "SW1 not served (page " + std::to_string(u8("course_table_idx")) + "); ";
        if (u8("lcd_sm") != kLcdIdle)
            why += "page not drawn (display state " + std::to_string(u8("lcd_sm")) + "); ";
        if (beepsSince(pressed) != 1)
            why += std::to_string(beepsSince(pressed)) + " beeps for SW1; ";
        if (expectedFrame && frameHash() != expectedFrame)
            why += "the page's frame differs from a clean run's; ";
        return why;
    }
};

// A booted badge of one image and a snapshot of it at the start of the pass every case begins
// with; and what a clean run from there shows: the address phases of the pass and the frame of
// the next page.
struct Reference {
    std::unique_ptr<Badge7> badge;
    std::optional<zsim::BadgeSnapshot> atThePass;
    bool ok = false;
    std::string why;
    std::vector<std::string> phases[2];
    uint64_t pageFrame = 0;
};

std::unique_ptr<Reference> reference(const std::string& elf) {
    auto ref = std::make_unique<Reference>();
    Reference& r = *ref;
    r.badge = std::make_unique<Badge7>(elf);
    Badge7& t = *r.badge;
    if (!t.toThePass(r.why)) return ref;
    r.atThePass = t.b().snapshot();
    const SimTime start = t.b().now();
    if (const std::string wrong = t.wrongReadings(); !wrong.empty()) {
        r.why = "clean run: " + wrong;
        return ref;
    }
    if (!t.nextPass(ms(100))) {
        r.why = "clean run: the pass did not end";
        return ref;
    }
    for (int n = 1; n <= 2; ++n)
        for (const I2cTransaction& e : t.bus(n).trace())
            if (e.time >= start) r.phases[n - 1].push_back(e.summary());
    if (r.phases[0].size() != kBus1Phases || r.phases[1].size() != kBus2Phases) {
        r.why = "clean run: the pass has " + std::to_string(r.phases[0].size()) +
                " address phases on bus 1 and " + std::to_string(r.phases[1].size()) +
                " on bus 2, the battery expects " + std::to_string(kBus1Phases) + " and " +
                std::to_string(kBus2Phases);
        return ref;
    }
    t.b().runFor(ms(300));
    r.pageFrame = 0;
    if (std::string why = t.sw1ShowsThePage(0); !why.empty()) {
        r.why = "clean run: " + why;
        return ref;
    }
    r.pageFrame = t.frameHash();
    r.ok = true;
    return ref;
}

// Address phases on bus `b` from `since` to `address` that ended with a stop.
size_t completed(I2cBus& b, SimTime since, uint16_t address) {
    size_t n = 0;
    for (const I2cTransaction& t : b.trace())
        n += t.time >= since && t.address == address && t.end == I2cTransaction::End::Stop;
    return n;
}

std::string lastTrace(I2cBus& b, SimTime since, size_t max = 8) {
    std::string s;
    size_t n = 0;
    for (const I2cTransaction& t : b.trace())
        if (t.time >= since && n++ < max) s += "\n      " + t.text();
    return s;
}

void runCase(const Case& c, Reference& ref, const RunOptions& o, uint64_t index, Tally& t) {
    t.cases++;
    const std::string what = describe(c);
    Badge7& x = *ref.badge;
    x.b().restore(*ref.atThePass);
    x.b().clockChip().clearWrites();
    I2cBus& bus = x.bus(c.bus);
    const SimTime armed = x.b().now();
    const unsigned times = c.span == Span::Once ? 1 : c.span == Span::AWhile ? 6
                                                                             : I2cBus::kEveryPhase;
    switch (c.kind) {
        case Kind::AddressNack:
            bus.faultAtPhase(Fault::AddressNack, c.phase, times);
            break;
        case Kind::DataNack:
            bus.faultAtPhase(Fault::DataNack, c.phase, times, 0u);
            break;
        case Kind::BusErrorAtAddress:
            bus.faultAtPhase(Fault::BusError, c.phase, times);
            break;
        case Kind::BusErrorAtByte:
            bus.faultAtPhase(Fault::BusError, c.phase, times, 0u);
            break;
        case Kind::ArbitrationLost:
            bus.faultAtPhase(Fault::ArbitrationLost, c.phase, times);
            break;
        case Kind::SdaLow:
        case Kind::SclLow: {
            const I2cLine line = c.kind == Kind::SdaLow ? I2cLine::Sda : I2cLine::Scl;
            if (c.span == Span::UntilClocked)
                bus.holdSdaUntilClockedAtPhase(c.phase, 9);
            else if (c.span == Span::ForGood)
                bus.holdLowAtPhase(line, c.phase);
            else
                bus.holdLowAtPhase(line, c.phase, c.span == Span::Once ? us(300) : ms(30));
            break;
        }
    }
    const uint64_t phasesAtArm = bus.phasesSeen();

    // The main loop keeps passing (each pass ends within its bounded bus waits) while the fault
    // comes and, when it ends, goes; then a few passes more.
    const bool ends = c.span != Span::ForGood;
    const bool hold = c.kind == Kind::SdaLow || c.kind == Kind::SclLow;
    const uint64_t hitPhase = phasesAtArm + c.phase;
    std::optional<SimTime> hitAt;
    SimTime after = 0;  // the fault is over
    int passesAfter = 0;
    for (int pass = 0;; ++pass) {
        if (pass >= 40) {
            t.fail(Failure::Check, o, index,
                   what + (hitAt ? ": the fault did not end within 40 passes (SDA held: " +
                                       std::string(bus.sdaHeldLow() ? "yes" : "no") + ")"
                                 : ": the fault's address phase did not come within 40 passes") +
                       lastTrace(bus, armed));
            return;
        }
        if (!x.nextPass(ms(200))) {
            t.fail(Failure::Hang, o, index,
                   what + ": main loop stuck, no pass within 200 ms (pass " +
                       std::to_string(pass) + " after the fault was set; " +
                       x.b().describeProblems() + ")" + lastTrace(bus, armed));
            return;
        }
        // A failed read keeps what the last good one gave: never a value the chip did not
        // send.
        if (const std::string wrong = x.wrongReadings(); !wrong.empty()) {
            t.fail(Failure::Check, o, index,
                   what + ": after pass " + std::to_string(pass) + " " + wrong +
                       lastTrace(bus, armed));
            return;
        }
        if (!hitAt && bus.phasesSeen() > hitPhase) hitAt = x.b().now();
        if (!after && hitAt) {
            const bool over = !ends                         ? true
                              : c.span == Span::UntilClocked ? !bus.sdaHeldLow()
                              : hold                         ? x.b().now() >= *hitAt + ms(31)
                                     : bus.phasesSeen() > hitPhase + times;
            if (over) after = x.b().now();
        }
        if (after && ++passesAfter > 3) break;
    }

    std::string bad;
    // The fault went over the wires as it should.
    std::optional<I2cTransaction::End> seen;
    switch (c.kind) {
        case Kind::AddressNack:
        case Kind::DataNack: seen = I2cTransaction::End::Nack; break;
        case Kind::BusErrorAtAddress:
        case Kind::BusErrorAtByte: seen = I2cTransaction::End::BusError; break;
        case Kind::ArbitrationLost:
        case Kind::SdaLow: seen = I2cTransaction::End::ArbitrationLost; break;
        case Kind::SclLow: break;  // a stall, no end of its own
    }
    if (seen) {
        bool found = false;
        for (const I2cTransaction& e : bus.trace()) found |= e.time >= armed && e.end == *seen;
        if (!found) bad += std::string("no ") + zsim::toString(*seen) + " on the bus; ";
    }
    const std::string problems = x.rig.problems();
    if (!problems.empty()) {
        t.fail(Failure::Fault, o, index, what + ": " + problems + lastTrace(bus, armed));
        return;
    }
    if (!x.b().clockChip().writes().empty()) {
        const auto& w = x.b().clockChip().writes().front();
        char buf[120];
        std::snprintf(buf, sizeof buf, ": %zu clock-chip writes, the first at %.3f ms",
                      x.b().clockChip().writes().size(), zsim::toMs(w.time));
        t.fail(Failure::StrayWrite, o, index, what + buf + lastTrace(bus, armed));
        return;
    }
    // The other bus went on all along.
    const int other = c.bus == 1 ? 2 : 1;
    if (completed(x.bus(other), armed, other == 1 ? 0x6F : 0x18) < 3)
        bad += "the other bus stopped; ";
    if (ends) {
        // Read again, and the values are the chips' again.
        if (c.bus == 1) {
            if (completed(bus, after, 0x6F) < 14) bad += "the clock chip is not read again; ";
            if (completed(bus, after, 0x0E) < 2) bad += "the accelerometer is not read again; ";
        } else {
            if (completed(bus, after, 0x18) < 2) bad += "the sensor is not read again; ";
        }
        bad += x.wrongReadings();
        char name[16] = {};
        for (unsigned i = 0; i < 15; ++i) name[i] = char(x.b().read8(x.at("show_text") + i));
        if (std::strcmp(name, "Alice") != 0)
            bad += std::string("name \"") + name + "\" instead of \"Alice\"; ";
    }
    bad += x.sw1ShowsThePage(ref.pageFrame);
    if (!bad.empty()) t.fail(Failure::Check, o, index, what + ": " + bad + lastTrace(bus, armed));
}

// 2 images x (bus 1: 28 phases, bus 2: 2 phases) x (7 kinds x 3 spans + SDA until clocked),
// without the register pointer's NACK on the 15 read phases.
constexpr uint64_t kAllCases = 2 * (kBus1Phases + kBus2Phases) * (7 * 3 + 1) - 2 * 15 * 3;

void runI2c(const RunOptions& o, Tally& t) {
    const std::vector<Case> cases = allCases();
    if (cases.size() != kAllCases) {
        t.cases++;
        t.fail(Failure::Check, o, 0, "the table has " + std::to_string(cases.size()) +
                                         " cases, not " + std::to_string(kAllCases));
        return;
    }
    std::unique_ptr<Reference> refs[2];
    for (uint64_t i = o.worker; i < o.cases; i += o.workers) {
        const Case& c = cases[i % cases.size()];
        if (!refs[c.image]) refs[c.image] = reference(o.image(kImages[c.image]));
        if (!refs[c.image]->ok) {
            t.cases++;
            t.fail(Failure::Check, o, i, refs[c.image]->why);
            continue;
        }
        runCase(c, *refs[c.image], o, i, t);
        if (o.verbose) std::printf("case %llu: %s\n", (unsigned long long)i, describe(c).c_str());
    }
}

const Register kI2c{{"i2c", "I2C faults at every transfer of a main-loop pass, both buses",
                     kShortCases, kAllCases, runI2c}};

}  // namespace
}  // namespace tag7fuzz

// Output reports on endpoint 0x01 against both images, configured with the report receive
// armed: lengths 0 to 128 (a report longer than 64 bytes goes as more than one packet), random
// bytes, name and date reports as a host tool sends them and mutated (bytes changed, digits out
// of range, no terminator, wrong month names, a year that does not begin "20"), and the wire's
// faults: wrong toggles, bad CRC, zero-length, short and oversize packets, packets split and
// repeated.
//
// Which packet the badge took is read from the wire: the first OUT data packet it acknowledged
// with the toggle it expected. The writes that report must make to the clock chip and its
// EEPROM follow from the report format alone; the badge must make exactly those, and none when
// it took no packet or a report that is neither a name nor a date report. After each case: no
// firmware fault, no controller write into RAM outside the buffers lent to it, no second
// packet taken while no receive is armed, and the device descriptor answered within 50 ms.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "usb_case.hpp"

namespace tag7fuzz {
namespace {

using zsim::hexBytes;
using zsim::HidOutFault;
using zsim::ms;
using zsim::SimTime;
using zsim::us;
using zsim::UsbHandshake;
using zsim::UsbPacketFault;
using zsim::UsbToken;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kEeprom = 0x57, kClock = 0x6F;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- what a report must write ---------------------------------------------------------------

// The C library's reading of a decimal number: white space, a sign, digits.
int decimal(const uint8_t* text, size_t n) {
    size_t i = 0;
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int v = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
    return negative ? -v : v;
}
uint8_t bcd(int v) {
    return uint8_t(((v / 10) << 4) | (v % 10));
}
uint8_t digits(const uint8_t* t) {
    return uint8_t((uint8_t(t[0] - '0') << 4) | uint8_t(t[1] - '0'));
}
// Weekday 1 (Sunday) to 7 by the century and month offsets.
int weekday(int year, int month, int day) {
    static const int kMonthOffset[] = {0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 12};
    const int yy = year % 100;
    int d = (3 - (year / 100) % 4) * 2 + yy / 12 + yy % 12 + (yy % 12) / 4 +
            kMonthOffset[month - 1] + day;
    const bool leap = (yy != 0 && yy % 4 == 0) || year % 400 == 0;
    if ((month == 1 || month == 2) && leap) d -= 1;
    return d % 7 + 1;
}

// The name's 15 bytes go to EEPROM bytes 0 to 14, unless the first is 0 (the default name).
void nameWrites(const uint8_t* name, std::vector<ChipWrite>& out) {
    if (name[0] == 0) return;
    for (uint8_t i = 0; i < 15; ++i) out.push_back({kEeprom, i, name[i]});
}

// The writes of a received 64-byte report. A name report ("##"): its name. A date report
// ('2', '0' at 7): its name, then the clock registers year, month, date, hours, minutes,
// weekday, seconds; a month that matches no abbreviation makes it no report at all.
std::vector<ChipWrite> expectedWrites(const Bytes& r) {
    std::vector<ChipWrite> w;
    if (r[0] == '#' && r[1] == '#') {
        nameWrites(&r[2], w);
        return w;
    }
    if (r[7] != '2' || r[8] != '0') return w;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (std::memcmp(&r[0], kMonths[m], 3) == 0) month = m + 1;
    if (month == 0) return w;
    nameWrites(&r[32], w);
    const int year = decimal(&r[7], 4);
    const int day = decimal(&r[4], 2);
    const uint8_t regs[][2] = {
        {6, bcd(year % 100)},
        {5, uint8_t(bcd(month) & 0x1F)},
        {4, uint8_t(bcd(day) & 0x3F)},
        {2, uint8_t(digits(&r[16]) & 0x3F)},
        {1, uint8_t(digits(&r[19]) & 0x7F)},
        {3, uint8_t((weekday(year, month, day) & 0x07) | 0x08)},
        {0, uint8_t(digits(&r[22]) | 0x80)},
    };
    for (const auto& reg : regs) w.push_back({kClock, reg[0], reg[1]});
    return w;
}

// ---- reports --------------------------------------------------------------------------------

void put(Bytes& r, size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), r.begin() + at);
}
std::string someName(Random& rng) {
    std::string n;
    for (unsigned k = rng.below(16); k; --k)
        n += char(rng.chance(80) ? 'A' + rng.below(26) : 1 + rng.below(255));
    return n;
}
Bytes nameReport(Random& rng) {
    Bytes r(64, 0);
    put(r, 0, "##");
    put(r, 2, someName(rng));
    return r;
}
Bytes dateReport(Random& rng) {
    Bytes r(64, 0);
    char date[16], time[16];
    const unsigned day = 1 + rng.below(31);
    std::snprintf(date, sizeof date, rng.chance(80) ? "%s %2u %04u" : "%s %02u %04u",
                  rng.pick(kMonths), day, 2000 + rng.below(100));
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", rng.below(24), rng.below(60), rng.below(60));
    put(r, 0, date);
    put(r, 16, time);
    if (rng.chance(60)) put(r, 32, someName(rng));
    return r;
}

constexpr unsigned kMutations = 8;
void mutate(Random& rng, Bytes& r, unsigned kind) {
    const size_t digitsAt[] = {4, 5, 9, 10, 16, 17, 19, 20, 22, 23};
    switch (kind) {
        case 0:  // bytes changed
            for (unsigned k = 1 + rng.below(4); k; --k) r[rng.below(48)] = rng.byte();
            break;
        case 1:  // bits flipped
            for (unsigned k = 1 + rng.below(3); k; --k)
                r[rng.below(48)] ^= uint8_t(1u << rng.below(8));
            break;
        case 2: {  // a digit out of range
            const char odd[] = {':', '/', 'A', '9', ' ', '\0', '\t', '-', '+'};
            r[rng.pick(digitsAt)] = rng.chance(70) ? uint8_t(rng.pick(odd)) : rng.byte();
            break;
        }
        case 3: {  // no terminator: the name and what follows it all set
            const size_t at = r[0] == '#' ? 2 : 32;
            for (size_t i = at; i < std::min<size_t>(at + 15 + rng.below(16), 64); ++i)
                r[i] = uint8_t('a' + rng.below(26));
            break;
        }
        case 4: {  // the month's letters
            const char* const wrong[] = {"jan", "JAN", "Jam", "Dez",  "Mai",  "Okt",
                                         "Ja",  "   ", "Fe",  "\0ec", "Sep\0"};
            put(r, 0, std::string(rng.pick(wrong), 3));
            break;
        }
        case 5: {  // the year's start
            const char* const years[] = {"19", "21", "02", "2 ", " 2", "2O"};
            put(r, 7, rng.pick(years));
            break;
        }
        case 6:  // one '#' only, or both on a date report
            if (rng.chance(50))
                r[rng.below(2)] = rng.byte();
            else
                put(r, 0, "##");
            break;
        default: {  // days and times at their edges
            const char* const edges[] = {" 0", "00", "32", "99", "60", "24", "  ", "-1"};
            put(r, rng.chance(50) ? 4 : 16 + 3 * rng.below(3), rng.pick(edges));
            break;
        }
    }
}

// The kind of report follows the case index, so that every kind comes up in a short run too:
// random bytes, a name report, a date report, and each with each mutation; then a few more
// mutations at random, and sometimes another length.
Bytes makeReport(Random& rng, uint64_t index) {
    constexpr unsigned kShapes = 3 + 2 * kMutations;
    const unsigned shape = unsigned(index / kImages % kShapes);
    Bytes r = shape == 0                     ? rng.bytes(64)
              : shape == 1 || shape % 2 == 1 ? nameReport(rng)
                                             : dateReport(rng);
    if (shape >= 3) {
        mutate(rng, r, (shape - 3) / 2);
        if (rng.chance(20))
            for (unsigned n = 1 + rng.below(3); n; --n) mutate(rng, r, rng.below(kMutations));
    }
    if (rng.chance(35)) {  // another length: cut, or more bytes behind it
        const size_t n = rng.below(129);
        const size_t had = r.size();
        r.resize(n);
        for (size_t i = had; i < n; ++i) r[i] = rng.chance(50) ? 0 : rng.byte();
    }
    return r;
}

// ---- how the report goes over the wire ------------------------------------------------------

enum class Way : uint8_t { Host, Faulty, Raw };

struct Packet {
    Bytes data;
    bool data1 = false;
    bool crcError = false;
};

struct Sending {
    Way way = Way::Host;
    HidOutFault fault = HidOutFault::None;
    size_t shortLength = 10;
    std::vector<Packet> packets;  // Raw
    std::string text(const Bytes& report) const {
        std::string s;
        switch (way) {
            case Way::Host:
                s = "report as the host sends it";
                break;
            case Way::Faulty:
                s = std::string("report with fault ") + zsim::toString(fault);
                if (fault == HidOutFault::Short) s += " " + std::to_string(shortLength);
                break;
            case Way::Raw:
                s = "packets";
                break;
        }
        s += " (" + std::to_string(report.size()) + " bytes): " + hexBytes(report);
        for (const Packet& p : packets)
            s += std::string("\n    OUT ") + (p.data1 ? "DATA1" : "DATA0") +
                 (p.crcError ? " bad CRC" : "") + " [" + hexBytes(p.data) + "]";
        return s;
    }
};

Sending makeSending(Random& rng, const Bytes& report) {
    Sending s;
    const unsigned w = rng.below(100);
    if (w < 40) return s;
    if (w < 65) {
        s.way = Way::Faulty;
        const HidOutFault faults[] = {HidOutFault::ZeroLength, HidOutFault::Short,
                                      HidOutFault::Oversize, HidOutFault::WrongToggle,
                                      HidOutFault::CrcError};
        s.fault = rng.pick(faults);
        s.shortLength = rng.below(65);
        return s;
    }
    s.way = Way::Raw;
    // Split into pieces, some repeated, some with the wrong toggle or a bad CRC.
    bool toggle = false;
    size_t at = 0;
    do {
        const size_t n =
            std::min(report.size() - at, rng.chance(60) ? size_t(64) : size_t(rng.below(80)));
        Packet p{Bytes(report.begin() + at, report.begin() + at + n), toggle, false};
        at += n;
        if (rng.chance(15)) {  // the toggle of the packet before: a repeat to the device
            Packet wrong = p;
            wrong.data1 = !toggle;
            s.packets.push_back(wrong);
        }
        if (rng.chance(10)) {
            Packet bad = p;
            bad.crcError = true;
            s.packets.push_back(bad);
        }
        s.packets.push_back(p);
        if (rng.chance(15)) s.packets.push_back(p);  // sent again: its ACK was lost
        toggle = !toggle;
    } while (at < report.size() && s.packets.size() < 8);
    return s;
}

void send(Rig& rig, const Sending& s, const Bytes& report) {
    const SimTime limit = ms(20);  // a report the badge NAKs is left there
    switch (s.way) {
        case Way::Host:
            rig.sendReport(report, limit);
            return;
        case Way::Faulty: {
            bool done = false;
            rig.hid().sendFaultyReport(
                s.fault, report, [&done](const zsim::UsbTransferResult&) { done = true; },
                s.shortLength);
            rig.badge().machine().runUntilCondition([&done] { return done; }, limit);
            if (!done) rig.host().cancelTransfers();
            return;
        }
        case Way::Raw:
            for (const Packet& p : s.packets) {
                zsim::UsbHost::Transaction t{
                    UsbToken::Out,
                    Rig::kAddress,
                    1,
                    p.data1,
                    p.data,
                    p.crcError ? UsbPacketFault::CrcError : UsbPacketFault::None};
                for (int tries = 0; tries < 3; ++tries) {
                    const auto e = runTransaction(rig, t);
                    if (!e || e->handshake != UsbHandshake::Nak) break;
                    rig.badge().runFor(us(200));
                }
            }
            return;
    }
}

// The OUT data packets the badge acknowledged with the toggle it expected, in order: the first
// is the report it took.
std::vector<Bytes> taken(const std::vector<zsim::UsbLogEntry>& log) {
    std::vector<Bytes> out;
    bool expected = false;  // DATA0 after the configuration
    for (const auto& e : log) {
        if (e.kind != zsim::UsbLogEntry::Kind::Transaction || e.token != UsbToken::Out ||
            e.address != Rig::kAddress || e.endpoint != 1 || e.handshake != UsbHandshake::Ack ||
            e.fault != UsbPacketFault::None || e.data1 != expected || e.data.size() > 64)
            continue;
        out.push_back(e.data);
        expected = !expected;
    }
    return out;
}

void runReportsFuzz(const RunOptions& o, Tally& total) {
    Starts starts(o);
    for (uint64_t i = o.worker; i < o.cases; i += o.workers) {
        Random rng(caseSeed(o.seed, i));
        const unsigned image = unsigned(i % kImages);
        const Bytes report = makeReport(rng, i);
        const Sending sending = makeSending(rng, report);
        const std::string what = std::string(imageName(image)) + ": " + sending.text(report);

        total.add(starts.run(
            image, DeviceState::Configured, o, i, [&](Rig& rig, CaseWatch& watch, Tally& t) {
                send(rig, sending, report);
                const auto packets = taken(rig.host().log());
                std::vector<ChipWrite> expected;
                Bytes received(64, 0);
                if (!packets.empty()) {
                    std::copy(packets[0].begin(), packets[0].end(), received.begin());
                    expected = expectedWrites(received);
                }
                // The badge flags a report it took at once; the main loop applies it on its next
                // pass (every 20 ms), after the clock face, and clears the flag after the last
                // write: 15 EEPROM bytes take 75 ms and more.
                auto& machine = rig.badge().machine();
                machine.runUntilCondition([&] { return watch.reportPending(); }, ms(2));
                if (watch.reportPending())
                    machine.runUntilCondition([&] { return !watch.reportPending(); }, ms(500));
                rig.badge().runFor(ms(2));
                const auto writes = watch.chipWrites();
                const std::string answer = rig.deviceDescriptorAnswers(Rig::kAddress, ms(50));
                t.cases++;
                const std::string log = "\n  host log:\n" + rig.host().logText();
                const std::string took =
                    packets.empty()
                        ? "no packet taken"
                        : "took [" + hexBytes(packets[0]) + "], which must write " +
                              describe(expected);
                if (const auto seen = watch.faultOrStray()) {
                    t.fail(seen->kind, o, i, seen->what + "\n  " + what + log);
                } else if (writes != expected) {
                    t.fail(expected.empty() ? Failure::StrayWrite : Failure::Check, o, i,
                           "wrote " + describe(writes) + "; " + took + "\n  " + what + log);
                } else if (packets.size() > 1) {
                    t.fail(Failure::Check, o, i,
                           "acknowledged a second report with no receive armed: [" +
                               hexBytes(packets[1]) + "] (lost)\n  " + what + log);
                } else if (!answer.empty()) {
                    t.fail(Failure::Hang, o, i, answer + "\n  " + what + log);
                }
                if (o.verbose)
                    std::printf("case %llu: %s\n  %s; wrote %s -> %s\n%s\n", (unsigned long long)i,
                                what.c_str(), took.c_str(), describe(writes).c_str(),
                                t.failures() ? "FAILED" : "ok", rig.host().logText().c_str());
            }));
    }
}

const Register kReports{
    {"reports", "output reports on endpoint 0x01", 200, 100000, runReportsFuzz}};

}  // namespace
}  // namespace tag7fuzz

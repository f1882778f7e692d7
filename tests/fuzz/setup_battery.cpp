// Generated control requests on endpoint 0, against both images in the default, addressed and
// configured states: the requests an enumerating host and a HID driver send, mutated (bits
// flipped, fields swapped, boundary lengths, edge values), and random ones; with data stages
// of random length, IN reads cut short, a new SETUP in the middle of a data stage, no status
// stage; one to four requests in a row.
//
// After each case: no firmware fault or unclaimed access, no controller write into RAM outside
// the buffers the firmware lent it, no write to the clock chip or its EEPROM, and the device
// descriptor answered within 50 ms at the address the case left the badge at, asked right
// after the case's last packet.
#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "usb_case.hpp"

namespace tag7fuzz {
namespace {

using zsim::hexBytes;
using zsim::ms;
using zsim::SimTime;
using zsim::us;
using zsim::UsbHandshake;
using zsim::UsbSetup;
using zsim::UsbToken;
using Bytes = std::vector<uint8_t>;

// What a host and the HID driver ask of the badge.
const UsbSetup kValid[] = {
    {0x80, 6, 0x0100, 0, 18},        // device descriptor
    {0x80, 6, 0x0100, 0, 64},        // the first read of a host that does not know the size
    {0x80, 6, 0x0200, 0, 9},         // configuration header
    {0x80, 6, 0x0200, 0, 41},        // the whole configuration
    {0x80, 6, 0x0200, 0, 255},       //
    {0x80, 6, 0x0300, 0, 255},       // language list
    {0x80, 6, 0x0301, 0x0409, 255},  // strings
    {0x80, 6, 0x0302, 0x0409, 255},  //
    {0x80, 6, 0x0303, 0x0409, 255},  //
    {0x80, 6, 0x0304, 0x0409, 2},    // a string that does not exist, its length only
    {0x80, 6, 0x0600, 0, 10},        // device qualifier (a full-speed device stalls it)
    {0x80, 6, 0x0700, 0, 9},         // other-speed configuration
    {0x80, 6, 0x0F00, 0, 5},         // BOS
    {0x80, 6, 0x03EE, 0, 0x12},      // a vendor string some hosts ask for
    {0x81, 6, 0x2100, 0, 9},         // HID descriptor
    {0x81, 6, 0x2200, 0, 28},        // report descriptor
    {0x81, 6, 0x2200, 0, 0x41},      //
    {0x00, 5, Rig::kAddress, 0, 0},  // SET_ADDRESS
    {0x00, 5, 0x15, 0, 0},           //
    {0x00, 9, 1, 0, 0},              // SET_CONFIGURATION
    {0x00, 9, 0, 0, 0},              //
    {0x80, 8, 0, 0, 1},              // GET_CONFIGURATION
    {0x80, 0, 0, 0, 2},              // GET_STATUS device, interface, endpoints
    {0x81, 0, 0, 0, 2},              //
    {0x82, 0, 0, 0x00, 2},           //
    {0x82, 0, 0, 0x81, 2},           //
    {0x82, 0, 0, 0x01, 2},           //
    {0x00, 3, 1, 0, 0},              // SET_FEATURE / CLEAR_FEATURE remote wake-up
    {0x00, 1, 1, 0, 0},              //
    {0x02, 3, 0, 0x81, 0},           // endpoint halt
    {0x02, 1, 0, 0x81, 0},           //
    {0x02, 3, 0, 0x01, 0},           //
    {0x02, 1, 0, 0x01, 0},           //
    {0x81, 10, 0, 0, 1},             // GET_INTERFACE, SET_INTERFACE
    {0x01, 11, 0, 0, 0},             //
    {0x82, 12, 0, 0x81, 2},          // SYNCH_FRAME
    {0x21, 10, 0, 0, 0},             // SET_IDLE, GET_IDLE
    {0x21, 10, 0x7D00, 0, 0},        //
    {0xA1, 2, 0, 0, 1},              //
    {0xA1, 1, 0x0100, 0, 64},        // GET_REPORT, SET_REPORT
    {0x21, 9, 0x0200, 0, 64},        //
    {0xA1, 3, 0, 0, 1},              // GET_PROTOCOL, SET_PROTOCOL
    {0x21, 11, 1, 0, 0},             //
    {0xC0, 1, 0, 0, 4},              // vendor requests
    {0x40, 1, 0, 0, 0},              //
};
const uint16_t kLengths[] = {0, 1, 7, 8, 9, 63, 64, 65, 255, 0xFFFF};
const uint16_t kEdges[] = {0x0000, 0x0001, 0x0002, 0x007F, 0x0080, 0x00FF, 0x0100,
                           0x01FF, 0x0200, 0x0300, 0x03FF, 0x0409, 0x2100, 0x2200,
                           0x7F00, 0x8000, 0x8081, 0xFF00, 0xFFFE, 0xFFFF};

// How a request's data and status stages go.
enum class Plan : uint8_t {
    Host,      // the host's control transfer as it runs it
    Whole,     // every stage by hand, as a host runs it
    CutShort,  // the data stage stops early, then the status stage
    NewSetup,  // the data stage stops early and the next SETUP follows
    NoStatus,  // the whole data stage, no status stage
};
const char* toString(Plan p) {
    switch (p) {
        case Plan::Host:
            return "host transfer";
        case Plan::Whole:
            return "by hand";
        case Plan::CutShort:
            return "data cut short";
        case Plan::NewSetup:
            return "new SETUP in the data stage";
        case Plan::NoStatus:
            return "no status stage";
    }
    return "?";
}

struct Request {
    UsbSetup setup;
    Plan plan = Plan::Host;
    Bytes out;                   // OUT data stage
    std::vector<size_t> chunks;  // OUT packet sizes
    bool repeatChunk = false;    // one OUT packet goes twice with the same toggle
    unsigned inPackets = 0;      // CutShort / NewSetup: IN packets read
    bool deviceToHost() const { return setup.bmRequestType & 0x80; }
    bool setAddress() const { return setup.bRequest == 5 && (setup.bmRequestType & 0x60) == 0; }
    std::string text() const {
        const auto b = setup.bytes();
        std::string s = "[" + hexBytes(Bytes(b.begin(), b.end())) + "] " + toString(plan);
        if (plan == Plan::CutShort || plan == Plan::NewSetup)
            s += " after " + std::to_string(deviceToHost() ? inPackets : chunks.size()) +
                 (deviceToHost() ? " IN" : " OUT");
        if (!deviceToHost() && !out.empty()) {
            s += ", OUT " + std::to_string(out.size()) + " bytes";
            if (plan != Plan::Host) {
                s += " in";
                for (size_t c : chunks) s += " " + std::to_string(c);
            }
            if (repeatChunk) s += ", one packet repeated";
            s += ": " + hexBytes(out);
        }
        return s;
    }
};

uint16_t mutateField(Random& rng, uint16_t v) {
    switch (rng.below(4)) {
        case 0:
            return rng.pick(kEdges);
        case 1:
            return uint16_t(v ^ (1u << rng.below(16)));
        case 2:
            return uint16_t(v + (rng.chance(50) ? 1 : -1));
        default:
            return uint16_t(rng.next());
    }
}

UsbSetup makeSetup(Random& rng) {
    UsbSetup s = rng.pick(kValid);
    const unsigned kind = rng.below(100);
    if (kind < 25) return s;  // as a host sends it
    if (kind < 40) {          // a boundary length
        s.wLength = rng.pick(kLengths);
        return s;
    }
    if (kind < 85) {  // mutated
        for (unsigned n = 1 + rng.below(3); n; --n) {
            switch (rng.below(9)) {
                case 0: {  // bits flipped anywhere
                    auto b = s.bytes();
                    for (unsigned k = 1 + rng.below(3); k; --k)
                        b[rng.below(8)] ^= uint8_t(1u << rng.below(8));
                    s = {b[0], b[1], uint16_t(b[2] | b[3] << 8), uint16_t(b[4] | b[5] << 8),
                         uint16_t(b[6] | b[7] << 8)};
                    break;
                }
                case 1:
                    std::swap(s.wValue, s.wIndex);
                    break;
                case 2:
                    std::swap(s.wValue, s.wLength);
                    break;
                case 3:
                    s.wValue = uint16_t(s.wValue << 8 | s.wValue >> 8);
                    break;
                case 4:
                    s.wLength = rng.pick(kLengths);
                    break;
                case 5:
                    s.wValue = mutateField(rng, s.wValue);
                    break;
                case 6:
                    s.wIndex = mutateField(rng, s.wIndex);
                    break;
                case 7:
                    s.bmRequestType = rng.chance(50) ? uint8_t(s.bmRequestType ^ 0x80) : rng.byte();
                    break;
                default:
                    s.bRequest = rng.chance(50) ? uint8_t(rng.below(16)) : rng.byte();
                    break;
            }
        }
        return s;
    }
    // Random.
    return {rng.byte(), rng.chance(70) ? uint8_t(rng.below(16)) : rng.byte(), uint16_t(rng.next()),
            uint16_t(rng.next()), rng.chance(50) ? rng.pick(kLengths) : uint16_t(rng.below(300))};
}

Request makeRequest(Random& rng) {
    Request r;
    r.setup = makeSetup(rng);
    const unsigned p = rng.below(100);
    r.plan = p < 40   ? Plan::Host
             : p < 60 ? Plan::Whole
             : p < 75 ? Plan::CutShort
             : p < 88 ? Plan::NewSetup
                      : Plan::NoStatus;
    if (r.deviceToHost()) {
        r.inPackets = rng.below(3);
    } else {
        const size_t n = r.setup.wLength && rng.chance(60) ? std::min<size_t>(r.setup.wLength, 300)
                         : rng.chance(50)                  ? 0
                                                           : rng.below(200);
        r.out = rng.bytes(n);
        for (size_t left = n; left;) {
            const size_t c =
                std::min(left, rng.chance(80) ? size_t(64) : size_t(1 + rng.below(64)));
            r.chunks.push_back(c);
            left -= c;
        }
        r.repeatChunk = !r.chunks.empty() && rng.chance(10);
        if (r.plan == Plan::CutShort || r.plan == Plan::NewSetup)
            r.chunks.resize(std::min<size_t>(r.chunks.size(), rng.below(3)));
    }
    return r;
}

// Runs requests as the case plans them, and notes where the badge may now answer.
class Driver {
public:
    Driver(Rig& rig, uint8_t address) : rig_(rig), address_(address) {}
    uint8_t address() const { return address_; }
    std::string trouble;  // a transaction that did not end

    void run(const Request& r) {
        if (r.plan == Plan::Host) {
            const auto res = rig_.control(address_, r.setup, r.out, ms(100));
            if (!res) return note("the control transfer did not end within 100 ms");
            if (r.setAddress() && res->status == zsim::kUsbOk) moveTo(r.setup.wValue);
            return;
        }
        const auto b = r.setup.bytes();
        const auto setup = once({UsbToken::Setup, address_, 0, false, Bytes(b.begin(), b.end())});
        if (!setup || setup->handshake != UsbHandshake::Ack) return;
        bool toggle = true;
        bool stalled = false;
        if (r.deviceToHost()) {
            size_t got = 0;
            for (unsigned n = 0;; ++n) {
                if ((r.plan == Plan::CutShort || r.plan == Plan::NewSetup) && n >= r.inPackets)
                    break;
                if (got >= r.setup.wLength || n >= 20) break;
                const auto e = once({UsbToken::In, address_, 0, toggle, {}});
                if (!e || e->handshake != UsbHandshake::Ack) {
                    stalled = true;
                    break;
                }
                if (e->data1 != toggle) continue;  // a repeat
                toggle = !toggle;
                got += e->data.size();
                if (e->data.size() < 64) break;
            }
        } else {
            size_t at = 0;
            for (size_t i = 0; i < r.chunks.size() && !stalled; ++i) {
                const Bytes data(r.out.begin() + at, r.out.begin() + at + r.chunks[i]);
                for (int k = 0; k < (r.repeatChunk && i == 0 ? 2 : 1); ++k) {
                    const auto e = once({UsbToken::Out, address_, 0, toggle, data});
                    if (!e || e->handshake != UsbHandshake::Ack) stalled = true;
                }
                toggle = !toggle;
                at += r.chunks[i];
            }
        }
        if (stalled || r.plan == Plan::NewSetup || r.plan == Plan::NoStatus) return;
        // The status stage: a zero-length packet against the data stage's direction.
        const auto e = r.deviceToHost() ? once({UsbToken::Out, address_, 0, true, {}})
                                        : once({UsbToken::In, address_, 0, true, {}});
        if (e && e->handshake == UsbHandshake::Ack && r.setAddress() && !r.deviceToHost() &&
            e->data.empty())
            moveTo(r.setup.wValue);
    }

private:
    // One transaction, with a NAK tried again for up to 3 ms as a host would.
    std::optional<zsim::UsbLogEntry> once(zsim::UsbHost::Transaction t) {
        for (int tries = 0;; ++tries) {
            const auto e = runTransaction(rig_, t);
            if (!e) {
                note("a transaction did not end within 20 ms");
                return e;
            }
            if (e->handshake == UsbHandshake::None && tries < 2) continue;
            if (e->handshake != UsbHandshake::Nak || tries >= 30) return e;
            rig_.badge().runFor(us(100));
        }
    }
    void moveTo(uint16_t wValue) { address_ = uint8_t(wValue & 0x7F); }
    void note(const std::string& what) {
        if (trouble.empty()) trouble = what;
    }
    Rig& rig_;
    uint8_t address_;
};

void runSetupFuzz(const RunOptions& o, Tally& total) {
    Starts starts(o);
    for (uint64_t i = o.worker; i < o.cases; i += o.workers) {
        Random rng(caseSeed(o.seed, i));
        const unsigned image = unsigned(i % kImages);
        const DeviceState state = DeviceState(rng.below(3));
        std::vector<Request> requests;
        for (unsigned n = rng.chance(75) ? 1 : 2 + rng.below(3); n; --n)
            requests.push_back(makeRequest(rng));

        std::string what = std::string(imageName(image)) + ", " + toString(state) + ":";
        for (const Request& r : requests) what += "\n    " + r.text();

        total.add(starts.run(image, state, o, i, [&](Rig& rig, CaseWatch& watch, Tally& t) {
            const uint8_t start = Starts::address(state);
            Driver d(rig, start);
            for (const Request& r : requests) d.run(r);
            // Where the badge may answer now: where the host believes it is, where it started,
            // and at every address a SET_ADDRESS of the case named.
            std::vector<uint8_t> where = {d.address(), start};
            for (const Request& r : requests)
                if (r.setAddress()) where.push_back(uint8_t(r.setup.wValue & 0x7F));
            std::string answer = "no address tried";
            std::set<uint8_t> tried;
            for (uint8_t a : where) {
                if (!tried.insert(a).second) continue;
                const std::string why = rig.deviceDescriptorAnswers(a, ms(50));
                if (why.empty()) {
                    answer.clear();
                    break;
                }
                answer = (tried.size() == 1 ? "" : answer + "; ") + "at address " +
                         std::to_string(a) + ": " + why;
            }
            t.cases++;
            const auto chip = watch.chipWrites();
            const std::string log = "\n  host log:\n" + rig.host().logText();
            if (const auto seen = watch.faultOrStray()) {
                t.fail(seen->kind, o, i, seen->what + "\n  " + what + log);
            } else if (!chip.empty() || watch.reportPending()) {
                t.fail(Failure::StrayWrite, o, i,
                       "clock chip written without a report: " + describe(chip) +
                           (watch.reportPending() ? "; a report flagged received" : "") + "\n  " +
                           what);
            } else if (!answer.empty()) {
                t.fail(Failure::Hang, o, i,
                       answer + (d.trouble.empty() ? "" : " (" + d.trouble + ")") + "\n  " + what +
                           log);
            }
            if (o.verbose) {
                std::printf("case %llu: %s -> %s\n", (unsigned long long)i, what.c_str(),
                            t.failures() ? "FAILED" : "ok");
                std::printf("%s\n", rig.host().logText().c_str());
            }
        }));
    }
}

const Register kSetup{
    {"setup", "generated control requests in each device state", 3000, 1000000, runSetupFuzz}};

}  // namespace
}  // namespace tag7fuzz

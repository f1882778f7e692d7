// Chapter 9 of USB 2.0 as a conformance tool checks it, against the real images on the simulated
// host: descriptor sanity, the standard requests in the Default, Address and Configured states,
// endpoint halt, unknown requests and requests naming things that do not exist, reconfiguration,
// enumerations in a row, suspend and resume, and a bus reset in every stage of a control
// transfer. With N checks, case i runs check i % N on the debug image when i / N is even, on
// the production image otherwise. The short run's cases are fixed; at full size (four rounds)
// every case draws variations (orders, addresses, lengths, pauses, host styles) from its seed
// and the lists of values cover every value. After every case: no firmware fault, no unclaimed
// register access, and the device descriptor answered within 50 ms.
//
// Where chapter 9 leaves the answer open (most requests in the Default state) the check takes
// what the badge documents for itself; remote wakeup, which the configuration does not
// announce, may be refused or taken, as long as GET_STATUS reports it as set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "battery.hpp"
#include "rig.hpp"

namespace tag7fuzz {
namespace {

using zsim::hexBytes;
using zsim::kUsbEpipe;
using zsim::kUsbEproto;
using zsim::kUsbOk;
using zsim::ms;
using zsim::SimTime;
using zsim::UsbHandshake;
using zsim::UsbHost;
using zsim::UsbLogEntry;
using zsim::UsbSetup;
using zsim::UsbToken;
using zsim::UsbTransferResult;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAddr = Rig::kAddress;

std::string setupText(const UsbSetup& s) {
    const auto b = s.bytes();
    return "setup [" + hexBytes(Bytes(b.begin(), b.end())) + "]";
}

// One acceptable answer: a status and, when given, the exact data.
struct Answer {
    int status;
    std::optional<Bytes> data;
};
const Answer kStall{kUsbEpipe, std::nullopt};
const Answer kZlp{kUsbOk, Bytes{}};
const Answer kAny{kUsbOk, std::nullopt};  // any data
Answer data(Bytes b) {
    return {kUsbOk, std::move(b)};
}
std::string answerText(const Answer& a) {
    if (a.status == kUsbEpipe) return "STALL";
    if (a.status != kUsbOk) return "status " + std::to_string(a.status);
    if (!a.data) return "an answer";
    if (a.data->empty()) return "zero-length status";
    return std::to_string(a.data->size()) + " bytes: " + hexBytes(*a.data);
}

// A case's badge and what went wrong in it.
class Ctx {
public:
    Ctx(const RunOptions& o, Random& rng, const std::string& image)
        : opts(o), rng(rng), rig_(o.image(image)), image_(image) {}

    const RunOptions& opts;
    Random& rng;
    uint8_t at = kAddr;  // where the device answers when the check is done
    Rig& rig() { return rig_; }
    zsim::Badge& badge() { return rig_.badge(); }
    UsbHost& host() { return rig_.host(); }
    const std::string& image() const { return image_; }

    // Collected failures; the first one names the step.
    void fail(const std::string& what) {
        if (failures_.size() < 6) failures_.push_back(what);
        ++failureCount_;
    }
    bool failed() const { return failureCount_ != 0; }
    std::string failureText() const {
        std::string s;
        for (const auto& f : failures_) s += (s.empty() ? "" : "\n  ") + f;
        if (failureCount_ > failures_.size())
            s += "\n  (" + std::to_string(failureCount_ - failures_.size()) + " more)";
        return s;
    }
    // A hang found on the way (the badge stopped answering): the case ends as a hang.
    void hang(const std::string& what) {
        fail(what);
        hung_ = true;
    }
    bool hung() const { return hung_; }

    void runFor(SimTime t) { badge().runFor(t); }

    // A control transfer; a time-out of 500 ms counts as an answer with status -2.
    UsbTransferResult control(uint8_t address, const UsbSetup& s, Bytes out = {}) {
        const auto r = rig_.control(address, s, std::move(out), ms(500));
        if (r && r->status != zsim::kUsbEshutdown) return *r;  // else cancelled at the limit
        UsbTransferResult t;
        t.status = zsim::kUsbEnoent;
        t.submitted = badge().now() - ms(500);
        t.completed = badge().now();
        return t;
    }
    // The request's answer must be one of `ok`; a STALL must leave the device answering.
    bool expect(const std::string& what, uint8_t address, const UsbSetup& s,
                std::vector<Answer> ok, Bytes out = {}) {
        const auto r = control(address, s, out);
        bool good = false;
        for (const auto& a : ok)
            if (r.status == a.status && (!a.data || r.data == *a.data)) good = true;
        if (!good) {
            std::string want;
            for (const auto& a : ok) want += (want.empty() ? "" : " or ") + answerText(a);
            fail(what + " (" + setupText(s) + " at address " + std::to_string(address) +
                 "): wanted " + want + ", the badge gave " + zsim::describeOutcome(s, r) +
                 (opts.verbose ? "\n" + recentWire() : std::string()));
        }
        if (r.status != kUsbOk) keepsAnswering(what, address);
        return good;
    }
    bool expect(const std::string& what, uint8_t address, const UsbSetup& s, Answer ok,
                Bytes out = {}) {
        return expect(what, address, s, std::vector<Answer>{ok}, std::move(out));
    }
    // The device descriptor answered within 50 ms after `what`.
    bool keepsAnswering(const std::string& what, uint8_t address) {
        const std::string why = rig_.deviceDescriptorAnswers(address);
        if (why.empty()) return true;
        hang("after " + what + ": " + why);
        return false;
    }

    // The host's last transactions, for a failure seen with -v.
    std::string recentWire() {
        const auto& log = rig_.badge().usbHost().log();
        std::string s;
        for (size_t i = log.size() > 16 ? log.size() - 16 : 0; i < log.size(); ++i)
            s += "    " + log[i].text() + "\n";
        return s;
    }

    // A port reset and 10 ms of recovery: the device in the Default state.
    void busReset() {
        bool done = false;
        host().busReset([&done] { done = true; });
        badge().machine().runUntilCondition([&done] { return done; }, ms(100));
        runFor(ms(10));
    }
    // One raw transaction; its log entry (none when it never ran). An IN or OUT the device
    // NAKs is tried again, as a host does, for up to 5 ms.
    std::optional<UsbLogEntry> transaction(UsbHost::Transaction t) {
        const SimTime end = badge().now() + ms(5);
        for (;;) {
            std::optional<UsbLogEntry> e;
            host().transaction(t, [&e](const UsbLogEntry& x) { e = x; });
            badge().machine().runUntilCondition([&e] { return e.has_value(); }, ms(20));
            if (!e || t.token == UsbToken::Setup || e->handshake != UsbHandshake::Nak ||
                badge().now() >= end)
                return e;
        }
    }
    std::optional<UsbLogEntry> setupOnly(uint8_t address, const UsbSetup& s) {
        const auto b = s.bytes();
        return transaction({UsbToken::Setup, address, 0, false, Bytes(b.begin(), b.end())});
    }

    bool reenumerate(const std::string& after, zsim::UsbEnumerationPolicy policy = {},
                     zsim::UsbEnumeration* out = nullptr) {
        std::string why;
        at = policy.address ? policy.address : kAddr;
        if (rig_.reenumerate(why, policy, out)) return true;
        hang("enumeration after " + after + " failed: " + why);
        return false;
    }
    // Brings the configured badge to the Default state (address 0) or the Address state
    // (address kAddr, not configured).
    bool toDefault() {
        busReset();
        at = 0;
        return true;
    }
    bool toAddressed() {
        zsim::UsbEnumerationPolicy p;
        p.configuration = 0;
        p.readStrings = false;
        return reenumerate("a port reset", p);
    }

    // A name report on 0x01 with the host's toggle as it stands: acknowledged, and applied by
    // the main loop (the name reaches the EEPROM) within 300 ms.
    bool reportTaken(const std::string& what, const std::string& name) {
        const auto r = rig_.sendReport(zsim::badgeNameReport(name), ms(300));
        if (!r || r->status != kUsbOk) {
            fail(what + ": a name report on 0x01 was not acknowledged: " +
                 (r ? zsim::describeOutcome(UsbSetup{}, *r) : std::string("NAK for 300 ms")));
            return false;
        }
        badge().machine().runUntilCondition([&] { return eepromName() == name; }, ms(300));
        if (eepromName() != name) {
            fail(what + ": a name report \"" + name +
                 "\" was acknowledged but never applied (EEPROM name \"" + eepromName() +
                 "\"): the device dropped it (a toggle it did not expect, or no receive armed)");
            return false;
        }
        return true;
    }
    std::string eepromName() {
        const auto& e = badge().clockChip().eeprom();
        return std::string(e.begin(), std::find(e.begin(), e.begin() + 15, 0));
    }
    // SW3 arms the next report receive (the badge takes one report per arming).
    void armReceive() {
        badge().pressNow(zsim::Key::SW3, ms(80));
        runFor(ms(200));
    }

private:
    Rig rig_;
    std::string image_;
    std::vector<std::string> failures_;
    size_t failureCount_ = 0;
    bool hung_ = false;
};

// ---- The descriptors ---------------------------------------------------------------------------

struct Descriptors {
    Bytes device, configuration, report;
    std::vector<std::pair<uint8_t, Bytes>> strings;  // index 0 first
    std::vector<uint16_t> languages;
};

// GET_DESCRIPTOR(type, index) with wLength 255, to the device or (recipient 1) interface 0.
UsbSetup getDescriptor(uint8_t type, uint8_t index, uint16_t length, uint16_t wIndex = 0,
                       uint8_t recipient = 0) {
    return UsbSetup{uint8_t(0x80 | recipient), 6, uint16_t(type << 8 | index), wIndex, length};
}

bool readAll(Ctx& c, Descriptors& d) {
    auto read = [&](const char* what, const UsbSetup& s, Bytes& out) {
        const auto r = c.control(kAddr, s);
        if (r.status != kUsbOk || r.data.empty()) {
            c.fail(std::string(what) + " (" + setupText(s) + "): " + zsim::describeOutcome(s, r));
            return false;
        }
        out = r.data;
        return true;
    };
    if (!read("device descriptor", getDescriptor(1, 0, 255), d.device)) return false;
    if (!read("configuration descriptor", getDescriptor(2, 0, 255), d.configuration)) return false;
    Bytes s0;
    if (!read("string 0", getDescriptor(3, 0, 255), s0)) return false;
    d.strings.push_back({0, s0});
    for (size_t i = 2; i + 1 < s0.size(); i += 2) d.languages.push_back(s0[i] | s0[i + 1] << 8);
    const uint16_t lang = d.languages.empty() ? 0x0409 : d.languages[0];
    std::vector<uint8_t> indices;
    if (d.device.size() >= 18)
        for (uint8_t i : {d.device[14], d.device[15], d.device[16]})
            if (i) indices.push_back(i);
    if (d.configuration.size() >= 9 && d.configuration[6]) indices.push_back(d.configuration[6]);
    if (d.configuration.size() >= 18 && d.configuration[17]) indices.push_back(d.configuration[17]);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (uint8_t i : indices) {
        Bytes s;
        if (!read(("string " + std::to_string(i)).c_str(), getDescriptor(3, i, 255, lang), s))
            return false;
        d.strings.push_back({i, s});
    }
    return read("report descriptor", getDescriptor(0x22, 0, 255, 0, 1), d.report);
}

// Descriptor sanity: every field a conformance tool checks, and the configuration as a chain of
// descriptors whose lengths add up to what was sent.
void checkDescriptors(Ctx& c) {
    Descriptors d;
    if (!readAll(c, d)) return;
    auto check = [&](bool good, const std::string& what, const Bytes& bytes) {
        if (!good) c.fail(what + "; the badge sent " + hexBytes(bytes));
    };
    const Bytes& dev = d.device;
    check(dev.size() == 18 && dev[0] == 18 && dev[1] == 1,
          "device descriptor: bLength 18, bDescriptorType 1, 18 bytes sent", dev);
    if (dev.size() < 18) return;
    const uint16_t bcdUSB = dev[2] | dev[3] << 8;
    check(bcdUSB == 0x0200 || bcdUSB == 0x0110, "device descriptor: bcdUSB 2.00 or 1.10", dev);
    check(dev[7] == 8 || dev[7] == 16 || dev[7] == 32 || dev[7] == 64,
          "device descriptor: bMaxPacketSize0 of 8, 16, 32 or 64", dev);
    check(dev[4] == 0 || dev[4] == 0xEF || dev[4] == 0xFF || dev[4] == 2 || dev[4] == 9,
          "device descriptor: bDeviceClass 0 (per interface) or a device class", dev);
    check(dev[4] != 0 || (dev[5] == 0 && dev[6] == 0),
          "device descriptor: bDeviceSubClass and bDeviceProtocol 0 with bDeviceClass 0", dev);
    check(dev[17] == 1, "device descriptor: bNumConfigurations 1 (one configuration answers)",
          dev);

    const Bytes& cfg = d.configuration;
    check(cfg.size() >= 9 && cfg[0] == 9 && cfg[1] == 2,
          "configuration descriptor: bLength 9, bDescriptorType 2", cfg);
    if (cfg.size() < 9) return;
    const uint16_t total = cfg[2] | cfg[3] << 8;
    check(total == cfg.size(), "configuration: wTotalLength " + std::to_string(total) +
                                   " equals the " + std::to_string(cfg.size()) +
                                   " bytes sent for wLength 255", cfg);
    check(cfg[5] != 0, "configuration: bConfigurationValue not 0", cfg);
    check((cfg[7] & 0x9F) == 0x80, "configuration: bmAttributes bit 7 set, bits 4..0 clear", cfg);
    check(cfg[8] <= 250, "configuration: bMaxPower at most 500 mA", cfg);
    // The chain: interface, HID (after its interface, before the endpoints), endpoints.
    size_t at = 9, interfaces = 0;
    int endpointsLeft = 0, endpointsOfInterface = 0;
    bool hidSeen = false, inInterface = false;
    std::vector<uint8_t> endpointAddresses;
    uint16_t reportLength = 0;
    while (at < cfg.size()) {
        const uint8_t len = cfg[at], type = at + 1 < cfg.size() ? cfg[at + 1] : 0;
        if (len < 2 || at + len > cfg.size()) {
            c.fail("configuration: descriptor at offset " + std::to_string(at) + " of bLength " +
                   std::to_string(len) + " does not fit in the " + std::to_string(cfg.size()) +
                   " bytes; the badge sent " + hexBytes(cfg));
            return;
        }
        const Bytes one(cfg.begin() + long(at), cfg.begin() + long(at + len));
        if (type == 4) {
            check(endpointsLeft == 0, "interface: the previous one's bNumEndpoints endpoints", cfg);
            check(len == 9, "interface descriptor: bLength 9", one);
            check(one[2] == interfaces, "interface: bInterfaceNumber counts from 0", one);
            check(one[3] == 0, "interface: alternate setting 0 (no other is offered)", one);
            check(one[5] != 3 || (one[6] <= 1 && one[7] <= 2),
                  "HID interface: subclass 0/1, protocol 0..2", one);
            endpointsLeft = endpointsOfInterface = one[4];
            hidSeen = false;
            inInterface = true;
            ++interfaces;
        } else if (type == 0x21) {
            check(inInterface && endpointsLeft == endpointsOfInterface && !hidSeen,
                  "HID descriptor: right after its interface, before the endpoints", cfg);
            check(len >= 9 && len == 6 + 3 * one[5] && one[5] >= 1,
                  "HID descriptor: bLength 6 + 3 bNumDescriptors", one);
            if (len >= 9) {
                check(one[6] == 0x22, "HID descriptor: the first class descriptor a report", one);
                reportLength = one[7] | one[8] << 8;
            }
            hidSeen = true;
        } else if (type == 5) {
            check(len == 7, "endpoint descriptor: bLength 7", one);
            check(inInterface && endpointsLeft > 0, "endpoint: within its interface's count", cfg);
            --endpointsLeft;
            const uint8_t address = one[2], attributes = one[3];
            const uint16_t maxPacket = one[4] | one[5] << 8;
            check((address & 0x70) == 0 && (address & 0x0F) != 0,
                  "endpoint: bEndpointAddress number 1..15, bits 6..4 clear", one);
            check(std::find(endpointAddresses.begin(), endpointAddresses.end(), address) ==
                      endpointAddresses.end(),
                  "endpoint: each address once", cfg);
            endpointAddresses.push_back(address);
            check((attributes & 3) == 3 && (attributes & 0xFC) == 0,
                  "endpoint: interrupt, bmAttributes bits 7..2 clear", one);
            check(maxPacket >= 1 && maxPacket <= 64 && (maxPacket & 0xF800) == 0,
                  "endpoint: wMaxPacketSize 1..64 at full speed", one);
            check(one[6] >= 1, "endpoint: interrupt bInterval 1..255", one);
        } else {
            check(type != 1 && type != 2 && type != 3,
                  "configuration: no device, configuration or string descriptor inside", cfg);
        }
        at += len;
    }
    check(endpointsLeft == 0, "interface: as many endpoints as bNumEndpoints", cfg);
    check(interfaces == cfg[4], "configuration: bNumInterfaces equals the interfaces", cfg);
    check(reportLength == d.report.size(),
          "HID descriptor: wDescriptorLength " + std::to_string(reportLength) +
              " equals the report descriptor's " + std::to_string(d.report.size()) + " bytes",
          d.report);
    // Self-powered as the configuration says, as GET_STATUS(device) reports.
    const auto status = c.control(kAddr, UsbSetup{0x80, 0, 0, 0, 2});
    if (status.data.size() != 2 || bool(status.data[0] & 1) != bool(cfg[7] & 0x40))
        c.fail("GET_STATUS(device) self-powered bit as bmAttributes " + hexBytes({cfg[7]}) +
               " announces: the badge gave " + zsim::describeOutcome({0x80, 0, 0, 0, 2}, status));

    // Strings: string 0 a list of language IDs, every string bLength even and as sent.
    for (const auto& [index, s] : d.strings) {
        const std::string what = "string " + std::to_string(index);
        check(s.size() >= 2 && s[0] == s.size() && s[1] == 3 && s[0] % 2 == 0,
              what + ": bLength even and equal to the bytes sent, bDescriptorType 3", s);
        if (index == 0) check(s.size() >= 4, "string 0: at least one language", s);
    }
    check(!d.languages.empty() && d.languages[0] != 0, "string 0: a language ID", d.strings[0].second);
    // The report descriptor's items are well formed and its collections balanced.
    int depth = 0;
    for (size_t i = 0; i < d.report.size();) {
        const uint8_t prefix = d.report[i];
        const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        if (prefix == 0xFE || i + 1 + size > d.report.size()) {
            c.fail("report descriptor: item at " + std::to_string(i) + " runs past its end: " +
                   hexBytes(d.report));
            return;
        }
        if ((prefix & 0xFC) == 0xA0) ++depth;
        if ((prefix & 0xFC) == 0xC0 && --depth < 0) break;
        i += 1 + size;
    }
    check(depth == 0, "report descriptor: collections balanced", d.report);
}

// Every descriptor read with every wLength from 1 to past its size: the first wLength bytes
// (all of it when longer), and wLength 0 a zero-length status.
void checkShortReads(Ctx& c) {
    Descriptors d;
    if (!readAll(c, d)) return;
    const uint16_t lang = d.languages.empty() ? 0x0409 : d.languages[0];
    struct Read {
        std::string what;
        UsbSetup setup;
        Bytes full;
    };
    std::vector<Read> reads = {
        {"device descriptor", getDescriptor(1, 0, 0), d.device},
        {"configuration descriptor", getDescriptor(2, 0, 0), d.configuration},
        {"report descriptor", getDescriptor(0x22, 0, 0, 0, 1), d.report},
    };
    if (d.configuration.size() >= 27)
        reads.push_back({"HID descriptor", getDescriptor(0x21, 0, 0, 0, 1),
                         Bytes(d.configuration.begin() + 18, d.configuration.begin() + 27)});
    for (const auto& [index, s] : d.strings)
        reads.push_back({"string " + std::to_string(index),
                         getDescriptor(3, index, 0, index ? lang : 0), s});
    for (const auto& r : reads) {
        UsbSetup s = r.setup;
        const size_t n = r.full.size();
        std::vector<uint16_t> lengths;
        for (uint16_t l = 0; l <= n + 1; ++l) lengths.push_back(l);
        lengths.push_back(255);
        lengths.push_back(0xFFFF);
        if (c.opts.full) lengths.push_back(uint16_t(n + 2 + c.rng.below(300)));
        for (uint16_t l : lengths) {
            s.wLength = l;
            const Bytes want(r.full.begin(), r.full.begin() + long(std::min<size_t>(l, n)));
            if (!c.expect(r.what + " with wLength " + std::to_string(l), kAddr, s,
                          l ? data(want) : kZlp))
                break;  // one per descriptor is enough to tell
        }
    }
}

// ---- Standard requests in each state -----------------------------------------------------------

enum State : uint8_t { Default, Addressed, Configured };
const char* stateName(State s) {
    return s == Default ? "Default" : s == Addressed ? "Address" : "Configured";
}

struct Row {
    const char* what;
    UsbSetup setup;
    Bytes out;
    std::vector<Answer> inDefault, inAddressed, inConfigured;
    const std::vector<Answer>& in(uint8_t state) const {
        return state == 0 ? inDefault : state == 1 ? inAddressed : inConfigured;
    }
};

// The requests that leave the state as it is, with the answer in each state. Chapter 9 leaves
// most of the Default state open: there the badge's documented answers stand.
std::vector<Row> steadyRows() {
    return {
        {"GET_STATUS(device)", {0x80, 0, 0, 0, 2}, {}, {data({1, 0})}, {data({1, 0})}, {data({1, 0})}},
        {"GET_STATUS(interface 0)", {0x81, 0, 0, 0, 2}, {}, {kStall}, {kStall}, {data({0, 0})}},
        {"GET_STATUS(endpoint 0)", {0x82, 0, 0, 0, 2}, {}, {data({0, 0})}, {data({0, 0})}, {data({0, 0})}},
        {"GET_STATUS(endpoint 0x81)", {0x82, 0, 0, 0x81, 2}, {}, {kStall}, {kStall}, {data({0, 0})}},
        {"GET_STATUS(endpoint 0x01)", {0x82, 0, 0, 0x01, 2}, {}, {kStall}, {kStall}, {data({0, 0})}},
        {"CLEAR_FEATURE(DEVICE_REMOTE_WAKEUP)", {0x00, 1, 1, 0, 0}, {}, {kZlp}, {kZlp}, {kZlp}},
        {"CLEAR_FEATURE(ENDPOINT_HALT, 0)", {0x02, 1, 0, 0, 0}, {}, {kZlp}, {kZlp}, {kZlp}},
        {"CLEAR_FEATURE(ENDPOINT_HALT, 0x81)", {0x02, 1, 0, 0x81, 0}, {}, {kStall}, {kStall}, {kZlp}},
        {"CLEAR_FEATURE(ENDPOINT_HALT, 0x01)", {0x02, 1, 0, 0x01, 0}, {}, {kStall}, {kStall}, {kZlp}},
        {"CLEAR_FEATURE(interface 0)", {0x01, 1, 0, 0, 0}, {}, {kStall}, {kStall}, {kStall}},
        {"SET_FEATURE(TEST_MODE) at full speed", {0x00, 3, 2, 0x0400, 0}, {}, {kStall}, {kStall}, {kStall}},
        {"GET_DESCRIPTOR(DEVICE)", {0x80, 6, 0x0100, 0, 18}, {}, {kAny}, {kAny}, {kAny}},
        {"SET_DESCRIPTOR (not supported)", {0x00, 7, 0x0100, 0, 18}, Bytes(18, 0), {kStall}, {kStall}, {kStall}},
        {"GET_CONFIGURATION", {0x80, 8, 0, 0, 1}, {}, {data({0})}, {data({0})}, {data({1})}},
        {"GET_INTERFACE(0)", {0x81, 10, 0, 0, 1}, {}, {kStall}, {kStall}, {data({0})}},
        {"SET_INTERFACE(0, 0)", {0x01, 11, 0, 0, 0}, {}, {kStall, kZlp}, {kStall}, {kZlp}},
        {"SYNCH_FRAME(0x81), not isochronous", {0x82, 12, 0, 0x81, 2}, {}, {kStall}, {kStall}, {kStall}},
        {"SYNCH_FRAME(0x01), not isochronous", {0x82, 12, 0, 0x01, 2}, {}, {kStall}, {kStall}, {kStall}},
        {"SYNCH_FRAME(endpoint 0)", {0x82, 12, 0, 0, 2}, {}, {kStall}, {kStall}, {kStall}},
        {"GET_DESCRIPTOR(HID) of interface 0", {0x81, 6, 0x2100, 0, 9}, {}, {kStall}, {kStall}, {kAny}},
    };
}

uint8_t stateAddress(State s) {
    return s == Default ? 0 : kAddr;
}

bool toState(Ctx& c, State s) {
    if (s == Default) return c.toDefault();
    if (s == Addressed) return c.toAddressed();
    return c.reenumerate("a port reset");
}

// The steady requests of the state, each answered as chapter 9 wants, then the requests that
// move the device on: SET_ADDRESS, SET_CONFIGURATION and the remote wakeup feature.
void checkState(Ctx& c, State state) {
    if (!toState(c, state)) return;
    const uint8_t a = stateAddress(state);
    auto rows = steadyRows();
    // Later rounds take the rows in an order of the seed's.
    if (c.opts.full)
        for (size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[c.rng.below(uint32_t(i))]);
    for (const auto& r : rows)
        c.expect(std::string(stateName(state)) + " state: " + r.what, a, r.setup,
                 r.in(state), r.out);
    if (c.hung()) return;

    // Remote wakeup: not announced in the configuration, so it may be refused; taken, it shows
    // in GET_STATUS and CLEAR_FEATURE clears it.
    const std::string in = std::string(stateName(state)) + " state: ";
    const auto set = c.control(a, UsbSetup{0x00, 3, 1, 0, 0});
    if (set.status == kUsbOk) {
        c.expect(in + "GET_STATUS(device) after SET_FEATURE(DEVICE_REMOTE_WAKEUP)", a,
                 UsbSetup{0x80, 0, 0, 0, 2}, data({3, 0}));
        c.expect(in + "CLEAR_FEATURE(DEVICE_REMOTE_WAKEUP)", a, UsbSetup{0x00, 1, 1, 0, 0}, kZlp);
    } else if (set.status != kUsbEpipe) {
        c.fail(in + "SET_FEATURE(DEVICE_REMOTE_WAKEUP): " +
               zsim::describeOutcome({0x00, 3, 1, 0, 0}, set));
    }
    c.expect(in + "GET_STATUS(device) with remote wakeup clear", a, UsbSetup{0x80, 0, 0, 0, 2},
             data({1, 0}));

    if (state == Default) {
        // SET_ADDRESS moves the device to the Address state at the new address.
        const uint8_t to = c.opts.full ? uint8_t(1 + c.rng.below(127)) : 42;
        c.expect("Default state: SET_ADDRESS(" + std::to_string(to) + ")", 0,
                 UsbSetup{0x00, 5, to, 0, 0}, kZlp);
        c.runFor(ms(2));
        c.expect("Address state after SET_ADDRESS: GET_CONFIGURATION at the new address", to,
                 UsbSetup{0x80, 8, 0, 0, 1}, data({0}));
        const auto old = c.control(0, UsbSetup{0x80, 6, 0x0100, 0, 18});
        if (old.status != kUsbEproto)
            c.fail("after SET_ADDRESS(" + std::to_string(to) +
                   ") the device still answered at address 0: " +
                   zsim::describeOutcome({0x80, 6, 0x0100, 0, 18}, old));
        c.keepsAnswering("SET_ADDRESS", to);
        c.at = to;
    } else if (state == Addressed) {
        // SET_CONFIGURATION 0 stays in the Address state; another address; 0 back to Default;
        // then SET_CONFIGURATION 1 in the Address state configures.
        c.expect("Address state: SET_CONFIGURATION(0)", kAddr, UsbSetup{0x00, 9, 0, 0, 0}, kZlp);
        c.expect("Address state: GET_CONFIGURATION after SET_CONFIGURATION(0)", kAddr,
                 UsbSetup{0x80, 8, 0, 0, 1}, data({0}));
        c.expect("Address state: SET_ADDRESS(9)", kAddr, UsbSetup{0x00, 5, 9, 0, 0}, kZlp);
        c.runFor(ms(2));
        c.expect("Address state: GET_STATUS(device) at the address set next", 9,
                 UsbSetup{0x80, 0, 0, 0, 2}, data({1, 0}));
        c.expect("Address state: SET_ADDRESS(0)", 9, UsbSetup{0x00, 5, 0, 0, 0}, kZlp);
        c.runFor(ms(2));
        c.keepsAnswering("SET_ADDRESS(0) (the Default state)", 0);
        c.expect("Default state again: SET_ADDRESS(7)", 0, UsbSetup{0x00, 5, kAddr, 0, 0}, kZlp);
        c.runFor(ms(2));
        c.expect("Address state: SET_CONFIGURATION(1)", kAddr, UsbSetup{0x00, 9, 1, 0, 0}, kZlp);
        c.expect("Configured state: GET_CONFIGURATION", kAddr, UsbSetup{0x80, 8, 0, 0, 1},
                 data({1}));
        c.rig().runUntilReceiveArmed();
        if (!c.failed()) c.reportTaken("after SET_CONFIGURATION(1) in the Address state", "C9-addr");
    } else {
        // SET_CONFIGURATION with the active value, SET_INTERFACE(0, 0): still configured, the
        // armed receive still takes a report.
        c.expect("Configured state: SET_CONFIGURATION(1) again", kAddr, UsbSetup{0x00, 9, 1, 0, 0},
                 kZlp);
        c.host().resetToggle(kAddr, 0x01);
        c.expect("Configured state: GET_CONFIGURATION", kAddr, UsbSetup{0x80, 8, 0, 0, 1},
                 data({1}));
        // CLEAR_FEATURE(ENDPOINT_HALT, 0x01) above ended the armed receive; SW3 arms another.
        c.armReceive();
        if (!c.failed()) c.reportTaken("Configured state", "C9-conf");
    }
}

// ---- Halt --------------------------------------------------------------------------------------

const UsbSetup kGetDevice{0x80, 6, 0x0100, 0, 18};

UsbSetup getEndpointStatus(uint8_t ep) {
    return {0x82, 0, 0, ep, 2};
}
UsbSetup setHalt(uint8_t ep) {
    return {0x02, 3, 0, ep, 0};
}
UsbSetup clearHalt(uint8_t ep) {
    return {0x02, 1, 0, ep, 0};
}

// OUT 0x01: SET_FEATURE(ENDPOINT_HALT) makes it STALL a report and GET_STATUS show it;
// CLEAR_FEATURE ends it and resets the toggle: the next report, with DATA0, is taken.
void checkHaltOut(Ctx& c) {
    // One report first, so that both toggles stand at DATA1 before the halt.
    if (!c.reportTaken("before the halt", "C9-one")) return;
    if (!c.host().dataToggle(kAddr, 0x01)) {
        c.fail("the host's toggle of 0x01 did not advance with the report");
        return;
    }
    c.armReceive();
    c.expect("SET_FEATURE(ENDPOINT_HALT, 0x01)", kAddr, setHalt(0x01), kZlp);
    c.expect("GET_STATUS(0x01) while halted", kAddr, getEndpointStatus(0x01), data({1, 0}));
    const auto r = c.rig().sendReport(zsim::badgeNameReport("C9-halted"), ms(100));
    if (!r || r->status != kUsbEpipe)
        c.fail("a report to the halted 0x01: wanted STALL, the badge gave " +
               (r ? zsim::describeOutcome(UsbSetup{}, *r) : std::string("NAK for 100 ms")));
    c.runFor(ms(50));
    if (c.eepromName() == "C9-halted") c.fail("the halted 0x01 took a report");
    c.expect("GET_STATUS(0x01) still halted", kAddr, getEndpointStatus(0x01), data({1, 0}));
    c.expect("CLEAR_FEATURE(ENDPOINT_HALT, 0x01)", kAddr, clearHalt(0x01), kZlp);
    c.expect("GET_STATUS(0x01) after the clear", kAddr, getEndpointStatus(0x01), data({0, 0}));
    c.host().resetToggle(kAddr, 0x01);
    c.armReceive();
    c.reportTaken("after CLEAR_FEATURE(ENDPOINT_HALT, 0x01), the report with DATA0", "C9-two");
}

// IN 0x81: halted it STALLs the host's IN; cleared it NAKs again (the badge sends no input
// reports) and its toggle is DATA0 in the controller.
void checkHaltIn(Ctx& c) {
    auto in = [&]() {
        const auto e = c.transaction({UsbToken::In, kAddr, 1, false, {}});
        return e ? e->handshake : UsbHandshake::None;
    };
    auto name = [](UsbHandshake h) {
        return h == UsbHandshake::Stall ? "STALL" : h == UsbHandshake::Nak ? "NAK"
                                                  : h == UsbHandshake::Ack ? "data"
                                                                           : "no handshake";
    };
    if (const auto h = in(); h != UsbHandshake::Nak)
        c.fail(std::string("IN 0x81 before the halt: wanted NAK, the badge gave ") + name(h));
    c.expect("SET_FEATURE(ENDPOINT_HALT, 0x81)", kAddr, setHalt(0x81), kZlp);
    c.expect("GET_STATUS(0x81) while halted", kAddr, getEndpointStatus(0x81), data({1, 0}));
    if (const auto h = in(); h != UsbHandshake::Stall)
        c.fail(std::string("IN 0x81 while halted: wanted STALL, the badge gave ") + name(h));
    c.expect("CLEAR_FEATURE(ENDPOINT_HALT, 0x81)", kAddr, clearHalt(0x81), kZlp);
    c.expect("GET_STATUS(0x81) after the clear", kAddr, getEndpointStatus(0x81), data({0, 0}));
    if (const auto h = in(); h != UsbHandshake::Nak)
        c.fail(std::string("IN 0x81 after the clear: wanted NAK, the badge gave ") + name(h));
    const uint8_t status =
        c.badge().read8(zsim::UsbController::kBase + 0x100 + 0x20 * 1 +
                        zsim::UsbController::EPSTATUS);
    if (status & 0x02)
        c.fail("IN 0x81 after CLEAR_FEATURE(ENDPOINT_HALT): the controller's IN toggle is still "
               "DATA1 (EPSTATUS " + hexBytes({status}) + ")");
    // The OUT endpoint was left alone: it still takes the armed report.
    c.reportTaken("0x01 beside the halt of 0x81", "C9-in");
}

// Endpoint 0: a halt of the default pipe may be taken or refused; either way the next SETUP is
// served and CLEAR_FEATURE leaves it running.
void checkHaltEp0(Ctx& c) {
    for (State s : {Configured, Addressed, Default}) {
        if (s != Configured && !toState(c, s)) return;
        const uint8_t a = stateAddress(s);
        const std::string in = std::string(stateName(s)) + " state: ";
        c.expect(in + "SET_FEATURE(ENDPOINT_HALT, 0)", a, setHalt(0), {kZlp, kStall});
        c.expect(in + "GET_STATUS(endpoint 0) after it", a, getEndpointStatus(0),
                 {data({0, 0}), data({1, 0})});
        c.expect(in + "CLEAR_FEATURE(ENDPOINT_HALT, 0)", a, clearHalt(0), kZlp);
        c.expect(in + "GET_STATUS(endpoint 0) after the clear", a, getEndpointStatus(0),
                 data({0, 0}));
        if (c.hung()) return;
    }
    c.at = 0;
}

// ---- Requests nobody defined, and values that do not exist -------------------------------------

// A request the device does not know: STALL, and the device descriptor read after it.
void expectUnknown(Ctx& c, const std::string& what, uint8_t a, UsbSetup s) {
    Bytes out;
    if (!s.deviceToHost()) out.assign(s.wLength, 0x5A);
    c.expect(what, a, s, kStall, out);
}

bool isStandardRequest(uint8_t r) {
    return r <= 12 && r != 2 && r != 4;
}

// Every undefined bRequest of the standard type, every recipient (reserved ones too) with the
// defined ones, both directions: STALL, and the device answers after each.
void checkUnknownStandard(Ctx& c) {
    const uint8_t a = kAddr;
    const uint32_t round = uint32_t(c.opts.full ? c.rng.next() : 0);
    for (unsigned r = 0; r < 256; ++r) {
        if (isStandardRequest(uint8_t(r))) continue;
        const uint8_t recipient = uint8_t((r + round) % 4);
        const uint8_t dir = ((r + round / 4) & 1) ? 0x80 : 0;
        const UsbSetup s{uint8_t(dir | recipient), uint8_t(r), uint16_t(round), 0,
                         uint16_t(dir ? 2 : 0)};
        expectUnknown(c, "undefined standard request " + std::to_string(r), a, s);
        if (c.hung()) return;
    }
    // Reserved recipients 4..31 with every defined request.
    for (unsigned recipient = 4; recipient < 32; ++recipient)
        for (uint8_t r : {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12}) {
            if (!c.opts.full && (r + recipient) % 4 != 0) continue;
            const bool in = r == 0 || r == 6 || r == 8 || r == 10 || r == 12;
            const UsbSetup s{uint8_t((in ? 0x80 : 0) | recipient), r, 0, 0, uint16_t(in ? 2 : 0)};
            expectUnknown(c, "standard request " + std::to_string(r) + " to reserved recipient " +
                                 std::to_string(recipient), a, s);
            if (c.hung()) return;
        }
    // Device requests sent to the interface or endpoint, and the other way round.
    const UsbSetup misdirected[] = {
        {0x01, 5, 9, 0, 0},       {0x02, 5, 9, 0, 0},       {0x81, 8, 0, 0, 1},
        {0x82, 8, 0, 0, 1},       {0x01, 9, 1, 0, 0},       {0x02, 9, 1, 0, 0},
        {0x80, 10, 0, 0, 1},      {0x00, 11, 0, 0, 0},      {0x80, 12, 0, 0x81, 2},
        {0x83, 0, 0, 0, 2},       {0x03, 1, 0, 0, 0},       {0x03, 3, 0, 0, 0},
        {0x00, 0, 0, 0, 0},       {0x00, 8, 0, 0, 1},       {0x80, 9, 1, 0, 0},
        {0x80, 5, 9, 0, 0},       {0x00, 6, 0x0100, 0, 0},
    };
    for (const auto& s : misdirected) {
        expectUnknown(c, "standard request " + std::to_string(s.bRequest) +
                             " of the wrong recipient or direction", a, s);
        if (c.hung()) return;
    }
    // Still configured after all of it: GET_CONFIGURATION 1, a report taken.
    c.expect("GET_CONFIGURATION after the unknown requests", a, UsbSetup{0x80, 8, 0, 0, 1},
             data({1}));
    if (!c.hung()) c.reportTaken("after the unknown requests", "C9-std");
}

// Class requests the HID function does not know (and every class request to anything but the
// interface), vendor requests and the reserved type, to every recipient.
void checkUnknownTypes(Ctx& c, uint8_t type) {
    const uint8_t a = kAddr;
    const uint32_t round = uint32_t(c.opts.full ? c.rng.next() : 0);
    const char* name = type == 1 ? "class" : type == 2 ? "vendor" : "reserved-type";
    for (unsigned r = 0; r < 256; ++r) {
        uint8_t recipient = uint8_t((r + round) % 5);  // 4: a reserved one, 4..31
        if (recipient == 4) recipient = uint8_t(4 + (r * 7 + round) % 28);
        const bool hidKnows = type == 1 && recipient == 1 &&
                              (r == 1 || r == 2 || r == 3 || r == 9 || r == 10 || r == 11);
        if (hidKnows) recipient = 0;  // to the device instead
        const uint8_t dir = ((r + round / 5) & 1) ? 0x80 : 0;
        const UsbSetup s{uint8_t(dir | type << 5 | recipient), uint8_t(r),
                         uint16_t(round >> 8), uint16_t(recipient == 2 ? 0x81 : 0),
                         uint16_t(dir ? 4 : (r % 3 == 0 ? 8 : 0))};
        expectUnknown(c, std::string(name) + " request " + std::to_string(r) + " to recipient " +
                             std::to_string(recipient), a, s);
        if (c.hung()) return;
    }
    // The HID requests before configuration: the function is not there yet.
    if (type == 1) {
        if (!c.toAddressed()) return;
        for (uint8_t r : {1, 2, 3, 9, 10, 11}) {
            const bool in = r <= 3;
            expectUnknown(c, "HID class request " + std::to_string(r) + " in the Address state", a,
                          UsbSetup{uint8_t(in ? 0xA1 : 0x21), r, 0, 0, uint16_t(in ? 1 : 0)});
            if (c.hung()) return;
        }
        c.reenumerate("the class requests");
    }
    if (!c.hung()) c.reportTaken(std::string("after the ") + name + " requests", "C9-typ");
}

// Requests naming what is not there: descriptor types and indices, a string past the last, a
// language the badge does not have, interface 1 and up, endpoints 0x02, 0x82, 0x8F and others,
// configurations 2 and up, features that do not exist.
void checkNonexistent(Ctx& c) {
    const uint8_t a = kAddr;
    std::vector<std::pair<std::string, UsbSetup>> stalls;
    auto add = [&](std::string what, UsbSetup s) { stalls.push_back({std::move(what), s}); };
    for (unsigned t = 0; t < 256; ++t) {
        if (t == 1 || t == 2 || t == 3) continue;
        if (!c.opts.full && t > 16 && t != 0x21 && t != 0x22 && t != 0x23 && t != 0xFF &&
            t % 37 != 0)
            continue;
        add("GET_DESCRIPTOR of type " + std::to_string(t) + " of the device",
            getDescriptor(uint8_t(t), 0, 64));
    }
    for (unsigned i = 1; i < 256; i += c.opts.full ? 1 : 31)
        add("configuration descriptor " + std::to_string(i), getDescriptor(2, uint8_t(i), 255));
    for (unsigned i = 3; i < 256; i += c.opts.full ? 1 : 23)
        add("string " + std::to_string(i) + " (past the last)", getDescriptor(3, uint8_t(i), 255, 0x0409));
    for (uint16_t lang : {0x0407, 0x0000, 0x0809, 0xFFFF})
        add("string 1 in language " + hexBytes({uint8_t(lang), uint8_t(lang >> 8)}),
            getDescriptor(3, 1, 255, lang));
    for (uint16_t i : {1, 2, 0x80, 0xFF}) {
        const std::string n = " of interface " + std::to_string(i);
        add("GET_STATUS" + n, {0x81, 0, 0, i, 2});
        add("GET_INTERFACE" + n, {0x81, 10, 0, i, 1});
        add("SET_INTERFACE" + n, {0x01, 11, 0, i, 0});
        add("CLEAR_FEATURE" + n, {0x01, 1, 0, i, 0});
        add("HID descriptor" + n, getDescriptor(0x21, 0, 9, i, 1));
        add("report descriptor" + n, getDescriptor(0x22, 0, 255, i, 1));
        add("SET_IDLE" + n, {0x21, 10, 0, i, 0});
        add("GET_IDLE" + n, {0xA1, 2, 0, i, 1});
    }
    add("SET_INTERFACE(0, alternate 1)", {0x01, 11, 1, 0, 0});
    add("HID physical descriptor", getDescriptor(0x23, 0, 255, 0, 1));
    for (uint16_t ep : {0x02, 0x82, 0x8F, 0x0F, 0x80, 0x03, 0x83, 0x1F}) {
        const std::string n = " of endpoint " + hexBytes({uint8_t(ep), uint8_t(ep >> 8)});
        add("GET_STATUS" + n, {0x82, 0, 0, ep, 2});
        add("SET_FEATURE(ENDPOINT_HALT)" + n, {0x02, 3, 0, ep, 0});
        add("CLEAR_FEATURE(ENDPOINT_HALT)" + n, {0x02, 1, 0, ep, 0});
    }
    add("endpoint feature 1 of 0x81", {0x02, 3, 1, 0x81, 0});
    add("endpoint feature 0xFF of 0x01", {0x02, 1, 0xFF, 0x01, 0});
    add("device feature 0 (a halt of the device)", {0x00, 3, 0, 0, 0});
    for (uint16_t f : {3, 4, 5, 0xFF, 0x101})
        add("device feature " + std::to_string(f), {0x00, 3, f, 0, 0});
    add("interface feature 0", {0x01, 3, 0, 0, 0});
    for (unsigned v = 2; v < 256; v += c.opts.full ? 1 : 41)
        add("SET_CONFIGURATION(" + std::to_string(v) + ")", {0x00, 9, uint16_t(v), 0, 0});
    add("SET_ADDRESS(128)", {0x00, 5, 0x80, 0, 0});
    add("SET_ADDRESS(0x107)", {0x00, 5, 0x107, 0, 0});
    if (c.opts.full)
        for (size_t i = stalls.size(); i > 1; --i)
            std::swap(stalls[i - 1], stalls[c.rng.below(uint32_t(i))]);
    for (const auto& [what, s] : stalls) {
        expectUnknown(c, what, a, s);
        if (c.hung()) return;
    }
    // String 0 is the list of languages whatever wIndex asks; the device descriptor with an index
    // that USB does not define is still the device descriptor or a STALL.
    c.expect("string 0 with wIndex 0x1234", a, getDescriptor(3, 0, 255, 0x1234),
             kAny);
    c.expect("device descriptor index 1", a, getDescriptor(1, 1, 18), {kAny, kStall});
    // Nothing of it changed the configuration.
    c.expect("GET_CONFIGURATION after them", a, UsbSetup{0x80, 8, 0, 0, 1}, data({1}));
    c.expect("GET_INTERFACE(0) after them", a, UsbSetup{0x81, 10, 0, 0, 1}, data({0}));
    c.expect("GET_STATUS(0x01) after them", a, getEndpointStatus(0x01), data({0, 0}));
    if (!c.hung()) c.reportTaken("after the requests for what does not exist", "C9-none");
}

// ---- Configuration, enumeration, suspend -------------------------------------------------------

// SET_CONFIGURATION 1 -> 0 -> 1: the endpoints go and come back with toggles DATA0, and the
// application re-arms its receive and takes a report.
void checkReconfigure(Ctx& c) {
    const int rounds = c.opts.full ? 3 : 1;
    for (int n = 0; n < rounds; ++n) {
        const std::string k = std::to_string(n);
        if (n > 0) c.armReceive();  // the report of the round before took the armed receive
        if (!c.reportTaken("configured (" + k + ")", "C9-before" + k)) return;
        c.expect("SET_CONFIGURATION(0)", kAddr, UsbSetup{0x00, 9, 0, 0, 0}, kZlp);
        c.expect("GET_CONFIGURATION after it", kAddr, UsbSetup{0x80, 8, 0, 0, 1}, data({0}));
        c.expect("GET_STATUS(0x01) in the Address state", kAddr, getEndpointStatus(0x01), kStall);
        const auto r = c.rig().sendReport(zsim::badgeNameReport("C9-deconf"), ms(50));
        if (r && r->status == kUsbOk) c.fail("0x01 acknowledged a report in the Address state");
        c.expect("SET_CONFIGURATION(1)", kAddr, UsbSetup{0x00, 9, 1, 0, 0}, kZlp);
        c.host().resetToggle(kAddr, 0x01);
        c.expect("GET_CONFIGURATION after it", kAddr, UsbSetup{0x80, 8, 0, 0, 1}, data({1}));
        if (!c.rig().runUntilReceiveArmed()) c.fail("no receive armed after SET_CONFIGURATION(1)");
        if (!c.reportTaken("after SET_CONFIGURATION 1 -> 0 -> 1 (" + k + "), the report with DATA0",
                           "C9-after" + k))
            return;
    }
}

// Enumerations in a row, each from a port reset, each at its first attempt with the same
// descriptors; a report taken after the last.
void checkEnumerations(Ctx& c) {
    const int count = c.opts.full ? 100 : 5;
    Bytes device, configuration;
    for (int n = 0; n < count; ++n) {
        zsim::UsbEnumerationPolicy p;
        if (c.opts.full && c.rng.chance(30)) p = zsim::UsbEnumerationPolicy::shortFirstRead();
        p.readStrings = c.opts.full ? c.rng.chance(50) : n == 0;
        zsim::UsbEnumeration e;
        const std::string k = "enumeration " + std::to_string(n + 2);
        if (!c.reenumerate(k, p, &e)) return;
        if (e.attempts.size() != 1) c.fail(k + " took more than one attempt: " + e.summary());
        if (!e.notes.empty()) c.fail(k + ": requests failed: " + e.summary());
        if (n == 0) {
            device = e.info.deviceBytes;
            configuration = e.info.configurationBytes;
        } else if (e.info.deviceBytes != device || e.info.configurationBytes != configuration) {
            c.fail(k + ": other descriptors than at the first: device " +
                   hexBytes(e.info.deviceBytes) + ", configuration " +
                   hexBytes(e.info.configurationBytes));
        }
        if (c.failed()) return;
    }
    c.reportTaken("after " + std::to_string(count) + " enumerations", "C9-enum");
}

// Suspend (no frames for 10 ms) and resume: the device answers and takes a report; and a
// suspended device woken by a bus reset enumerates again.
void checkSuspend(Ctx& c, bool resetFromSuspend) {
    const SimTime idle = c.opts.full ? ms(4 + c.rng.below(50)) : ms(10);
    c.host().suspend();
    c.runFor(idle);
    if (resetFromSuspend) {
        if (!c.reenumerate("a bus reset from suspend")) return;
    } else {
        bool resumed = false;
        c.host().resume([&resumed] { resumed = true; });
        c.badge().machine().runUntilCondition([&resumed] { return resumed; }, ms(100));
        c.runFor(ms(10));  // resume recovery
        if (!resumed) {
            c.fail("resume signalling never ended");
            return;
        }
        if (!c.keepsAnswering("suspend and resume", kAddr)) return;
        c.expect("GET_CONFIGURATION after resume", kAddr, UsbSetup{0x80, 8, 0, 0, 1}, data({1}));
    }
    c.reportTaken(resetFromSuspend ? "after a bus reset from suspend" : "after resume",
                  "C9-wake");
}

// ---- A bus reset in every stage of a control transfer ------------------------------------------

enum class Stage : uint8_t {
    AfterSetup,          // SETUP of a read, nothing after it
    InDataUnacked,       // the device's data packet not acknowledged by the host
    InDataBetween,       // one 8-byte packet of a multi-packet read (wLength 18) acknowledged
    OutData,             // the first packet of a two-packet OUT data stage
    BeforeInStatus,      // a read's data acknowledged, no status OUT
    NoDataBeforeStatus,  // SET_ADDRESS at address 0, no status IN
    NoDataConfiguration, // SET_CONFIGURATION(0) while configured, no status IN
};

void checkResetMidTransfer(Ctx& c, Stage stage) {
    const auto bytesOf = [](const UsbSetup& s) {
        const auto b = s.bytes();
        return Bytes(b.begin(), b.end());
    };
    const char* names[] = {"after SETUP", "in an unacknowledged IN data stage",
                           "between an IN data packet and its repeat", "in an OUT data stage",
                           "before the status stage of a read",
                           "before the status stage of SET_ADDRESS",
                           "before the status stage of SET_CONFIGURATION(0)"};
    const std::string what = std::string("a bus reset ") + names[unsigned(stage)];
    uint8_t a = kAddr;
    std::vector<UsbHost::Transaction> script;
    const UsbSetup readConfig = getDescriptor(2, 0, 255);
    switch (stage) {
        case Stage::AfterSetup:
            script = {{UsbToken::Setup, a, 0, false, bytesOf(readConfig)}};
            break;
        case Stage::InDataUnacked:
            script = {{UsbToken::Setup, a, 0, false, bytesOf(readConfig)},
                      {UsbToken::In, a, 0, true, {}, zsim::UsbPacketFault::None, false}};
            break;
        case Stage::InDataBetween:
        case Stage::BeforeInStatus:
            script = {{UsbToken::Setup, a, 0, false, bytesOf(readConfig)},
                      {UsbToken::In, a, 0, true, {}}};
            break;
        case Stage::OutData:
            script = {{UsbToken::Setup, a, 0, false, bytesOf(UsbSetup{0x21, 9, 0x0200, 0, 128})},
                      {UsbToken::Out, a, 0, true, Bytes(64, 0x41)}};
            break;
        case Stage::NoDataBeforeStatus:
            c.busReset();
            a = 0;
            script = {{UsbToken::Setup, 0, 0, false, bytesOf(UsbSetup{0x00, 5, 9, 0, 0})}};
            break;
        case Stage::NoDataConfiguration:
            script = {{UsbToken::Setup, a, 0, false, bytesOf(UsbSetup{0x00, 9, 0, 0, 0})}};
            break;
    }
    // InDataBetween: nothing the badge sends is longer than its 64-byte bMaxPacketSize0, so no
    // read has a second data packet; the nearest is the data packet sent again after the host
    // missed it: the reset comes between the two.
    if (stage == Stage::InDataBetween)
        script = {{UsbToken::Setup, a, 0, false, bytesOf(readConfig)},
                  {UsbToken::In, a, 0, true, {}, zsim::UsbPacketFault::None, false},
                  {UsbToken::In, a, 0, true, {}, zsim::UsbPacketFault::None, false}};
    std::string wire;
    for (auto& t : script) {
        const auto e = c.transaction(t);
        if (!e) {
            c.fail(what + ": the host could not run its transaction");
            return;
        }
        wire += "\n    " + e->text();
        if (t.token == UsbToken::In && e->handshake != UsbHandshake::Ack)
            c.fail(what + ": the data stage's IN got no data packet:" + wire);
    }
    c.busReset();
    if (c.hung()) return;
    // Default state at address 0: nothing of the broken transfer applied. The abandoned
    // SET_ADDRESS stays unapplied through a read and a request with a zero-length status.
    const UsbSetup clearWakeup{0x00, 1, 1, 0, 0};
    for (const UsbSetup& s : {kGetDevice, clearWakeup, kGetDevice}) {
        const auto r = c.control(0, s);
        if (r.status != kUsbOk)
            c.fail(what + ": then " + setupText(s) + " at address 0: " +
                   zsim::describeOutcome(s, r) + "; the broken transfer:" + wire +
                   (c.opts.verbose ? "\n" + c.host().logText() : std::string()));
    }
    c.expect(what + ": GET_CONFIGURATION at address 0", 0, UsbSetup{0x80, 8, 0, 0, 1}, data({0}));
    const auto at9 = c.control(9, kGetDevice);
    if (at9.status != kUsbEproto)
        c.fail(what + ": the device answered at the address of the abandoned SET_ADDRESS(9): " +
               zsim::describeOutcome(kGetDevice, at9));
    if (c.hung()) return;
    if (!c.reenumerate(what)) return;
    c.reportTaken("after " + what + " and a new enumeration", "C9-reset");
}

// A new SETUP instead of the rest of a transfer, at once or a little later: the next transfer
// gets its own answer (not a packet the device made for the one given up), and a SET_ADDRESS
// given up so is never applied.
void checkSetupEndsTransfer(Ctx& c) {
    c.toDefault();
    const auto dev = c.control(0, kGetDevice);
    if (dev.status != kUsbOk || dev.data.size() != 18) {
        c.fail("GET_DESCRIPTOR(DEVICE) at address 0: " + zsim::describeOutcome(kGetDevice, dev));
        return;
    }
    const UsbSetup firsts[] = {{0x00, 5, 9, 0, 0}, getDescriptor(2, 0, 255), {0x80, 0, 0, 0, 2}};
    std::vector<SimTime> gaps = {0, zsim::us(5), zsim::us(20), ms(1)};
    if (c.opts.full) gaps.push_back(zsim::us(c.rng.below(60)));
    for (const auto& first : firsts)
        for (const SimTime gap : gaps) {
            const std::string what = "a new SETUP " + std::to_string(long(zsim::toSeconds(gap) * 1e6 + 0.5)) +
                                     " us after the SETUP of " + setupText(first);
            // The transfer given up starts in a frame of its own (a host gives up a transfer
            // it started, not one it is still finishing).
            c.runFor(ms(1));
            c.setupOnly(0, first);
            c.runFor(gap);
            c.expect(what + ": GET_DESCRIPTOR(DEVICE)", 0, kGetDevice, data(dev.data));
            c.expect(what + ": then GET_STATUS(device)", 0, UsbSetup{0x80, 0, 0, 0, 2},
                     data({1, 0}));
            const auto at9 = c.control(9, kGetDevice);
            if (at9.status != kUsbEproto)
                c.fail(what + ": the device moved to the address of the SET_ADDRESS(9) given up: " +
                       zsim::describeOutcome(kGetDevice, at9));
            if (c.failed()) return;
        }
    if (c.reenumerate("the transfers given up"))
        c.reportTaken("after the transfers given up", "C9-setup");
}

// ---- The battery -------------------------------------------------------------------------------

struct Check {
    const char* name;
    std::function<void(Ctx&)> run;
};

const std::vector<Check>& checks() {
    static const std::vector<Check> list = {
        {"descriptor sanity", checkDescriptors},
        {"short descriptor reads", checkShortReads},
        {"standard requests, Default state", [](Ctx& c) { checkState(c, Default); }},
        {"standard requests, Address state", [](Ctx& c) { checkState(c, Addressed); }},
        {"standard requests, Configured state", [](Ctx& c) { checkState(c, Configured); }},
        {"halt of 0x01", checkHaltOut},
        {"halt of 0x81", checkHaltIn},
        {"halt of endpoint 0", checkHaltEp0},
        {"unknown standard requests", checkUnknownStandard},
        {"unknown class requests", [](Ctx& c) { checkUnknownTypes(c, 1); }},
        {"vendor requests", [](Ctx& c) { checkUnknownTypes(c, 2); }},
        {"reserved-type requests", [](Ctx& c) { checkUnknownTypes(c, 3); }},
        {"values that do not exist", checkNonexistent},
        {"SET_CONFIGURATION 1 -> 0 -> 1", checkReconfigure},
        {"enumerations in a row", checkEnumerations},
        {"suspend and resume", [](Ctx& c) { checkSuspend(c, false); }},
        {"bus reset from suspend", [](Ctx& c) { checkSuspend(c, true); }},
        {"bus reset after SETUP", [](Ctx& c) { checkResetMidTransfer(c, Stage::AfterSetup); }},
        {"bus reset in an IN data stage",
         [](Ctx& c) { checkResetMidTransfer(c, Stage::InDataUnacked); }},
        {"bus reset between an IN data packet and its repeat",
         [](Ctx& c) { checkResetMidTransfer(c, Stage::InDataBetween); }},
        {"bus reset in an OUT data stage", [](Ctx& c) { checkResetMidTransfer(c, Stage::OutData); }},
        {"bus reset before a read's status stage",
         [](Ctx& c) { checkResetMidTransfer(c, Stage::BeforeInStatus); }},
        {"bus reset before SET_ADDRESS's status stage",
         [](Ctx& c) { checkResetMidTransfer(c, Stage::NoDataBeforeStatus); }},
        {"bus reset before SET_CONFIGURATION's status stage",
         [](Ctx& c) { checkResetMidTransfer(c, Stage::NoDataConfiguration); }},
        {"a new SETUP ends a transfer", checkSetupEndsTransfer},
    };
    return list;
}

void runChapter9(const RunOptions& o, Tally& t) {
    const auto& list = checks();
    const uint64_t n = list.size();
    for (uint64_t i = o.worker; i < o.cases; i += o.workers) {
        const Check& check = list[i % n];
        const std::string image = (i / n) % 2 ? "production" : "debug";
        Random rng(caseSeed(o.seed, i));
        const auto start = std::chrono::steady_clock::now();
        Ctx c(o, rng, image);
        std::string why;
        t.cases++;
        if (!c.rig().bootAndEnumerate(why)) {
            t.fail(Failure::Hang, o, i, std::string(check.name) + " (" + image +
                                            "): the badge did not enumerate: " + why);
            continue;
        }
        c.host().clearLog();
        check.run(c);
        const std::string where = std::string(check.name) + " (" + image + " image)";
        if (!c.hung()) c.keepsAnswering(std::string("the end of the check"), c.at);
        const std::string problems = c.rig().problems();
        if (!problems.empty()) {
            t.fail(Failure::Fault, o, i, where + ": " + problems + "\n  " + c.failureText());
        } else if (c.hung()) {
            t.fail(Failure::Hang, o, i, where + ": " + c.failureText());
        } else if (c.failed()) {
            t.fail(Failure::Check, o, i, where + ": " + c.failureText());
        }
        if (o.verbose) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                           start).count();
            std::printf("case %llu: %s: %s (%.2f s wall, %.0f ms simulated)\n",
                        (unsigned long long)i, where.c_str(), c.failed() ? "FAILED" : "ok", s,
                        zsim::toMs(c.badge().now()));
        }
    }
}

// 25 checks on both images; the full size runs each on both images four times, later rounds
// with variations from the seed, and 100 enumerations in a row.
const Register kChapter9{{"chapter9", "USB 2.0 chapter 9 conformance, both images", 50, 200,
                          runChapter9}};

}  // namespace
}  // namespace tag7fuzz

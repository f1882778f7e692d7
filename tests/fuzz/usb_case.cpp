#include "usb_case.hpp"

#include <cstdio>
#include <stdexcept>

namespace tag7fuzz {

using zsim::ms;
using zsim::SimTime;

const char* toString(DeviceState s) {
    switch (s) {
        case DeviceState::Default:
            return "default";
        case DeviceState::Addressed:
            return "addressed";
        case DeviceState::Configured:
            return "configured";
    }
    return "?";
}

const char* imageName(unsigned image) {
    return image == 0 ? "debug" : "production";
}

std::string describe(const std::vector<ChipWrite>& writes) {
    if (writes.empty()) return "none";
    std::string s;
    char b[32];
    for (const ChipWrite& w : writes) {
        std::snprintf(b, sizeof b, "%s%s[%u]=%02X", s.empty() ? "" : " ",
                      w.chip == 0x57 ? "eeprom" : "reg", w.address, w.value);
        s += b;
    }
    return s;
}

// ---- CaseWatch ------------------------------------------------------------------------------

namespace {
uint32_t symbolSize(const zsim::ElfImage& image, const char* name) {
    const auto s = image.find(name);
    return s ? s->size : 0;
}
}  // namespace

CaseWatch::CaseWatch(Rig& rig) : rig_(rig) {
    const zsim::ElfImage& image = rig.badge().image();
    const auto area = [&](const char* what, const char* symbol) {
        return Area{what, image.address(symbol), symbolSize(image, symbol)};
    };
    ep0_ = area("the endpoint-0 receive buffer", "gDrvEP0BufferBank0");
    receive_ = area("the HID receive buffer", "receiveDataBuffer");
    driver_ = area("the driver object", "gDrvUSBObj");  // holds the descriptor table
    // The application's record: state, the device handle, the two buffer pointers, configured,
    // the two transfer handles, the configuration value, then the received flag.
    const uint32_t app = image.address("appData");
    if (rig.badge().read32(app + 8) != receive_.at)
        throw std::runtime_error("appData does not hold the receive buffer's address at 8");
    reportFlag_ = app + 29;
    using Kind = zsim::UsbController::RamWrite;
    rig.badge().usb().onRamWrite([this](uint32_t addr, size_t n, Kind kind, unsigned ep) {
        bool lent = false;
        const char* where = "";
        if (kind == Kind::Data) {
            const Area& a = ep == 0 ? ep0_ : receive_;
            lent = ep <= 1 && a.holds(addr, n);
            where = ep <= 1 ? a.what : "no buffer (the firmware uses endpoints 0 and 1)";
        } else {
            // The firmware's table has the banks of endpoints 0 and 1, at DESCADD.
            const uint32_t table =
                rig_.badge().read32(zsim::UsbController::kBase + zsim::UsbController::DESCADD);
            const Area banks{"the endpoint descriptor table", table, 64};
            lent = ep <= 1 && banks.holds(addr, n) && driver_.holds(table, 64);
            where = banks.what;
        }
        if (lent || strays_.size() >= 8) return;
        char b[200];
        std::snprintf(b, sizeof b, "%s of endpoint %u: %zu bytes at 0x%08X (%s), outside %s",
                      kind == Kind::Data ? "data" : "bank update", ep, n, addr,
                      rig_.badge().image().describe(addr).c_str(), where);
        strays_.push_back(b);
    });
}

void CaseWatch::begin() {
    strays_.clear();
    rig_.badge().bus1().clearTrace();
    rig_.host().clearLog();
    problemsBefore_ = rig_.badge().problems().size();
}

std::string CaseWatch::strayWrites() const {
    std::string s;
    for (const auto& w : strays_) s += (s.empty() ? "" : "; ") + w;
    return s;
}

bool CaseWatch::reportPending() {
    return rig_.badge().read8(reportFlag_) != 0;
}

std::vector<ChipWrite> CaseWatch::chipWrites() const {
    std::vector<ChipWrite> out;
    for (const zsim::I2cTransaction& t : rig_.badge().bus1().trace()) {
        if (t.read || t.tenBit || (t.address != 0x57 && t.address != 0x6F) || !t.addressAck)
            continue;
        // The first byte is the register or EEPROM address, every further one a byte written
        // (the address alone, followed by a repeated start, is a read's set-up).
        for (size_t i = 1; i < t.bytes.size(); ++i)
            out.push_back({uint8_t(t.address), uint8_t(t.bytes[0] + i - 1), t.bytes[i]});
    }
    return out;
}

std::string CaseWatch::newProblems() const {
    const auto all = rig_.badge().problems();
    std::string s;
    for (size_t i = problemsBefore_; i < all.size(); ++i) s += (s.empty() ? "" : "; ") + all[i];
    if (s.empty() && rig_.badge().faulted()) s = rig_.badge().describeProblems();
    return s;
}

std::optional<CaseWatch::Seen> CaseWatch::faultOrStray() const {
    if (std::string p = newProblems(); !p.empty()) return Seen{Failure::Fault, std::move(p)};
    if (std::string s = strayWrites(); !s.empty()) return Seen{Failure::StrayWrite, std::move(s)};
    return std::nullopt;
}

std::optional<zsim::UsbLogEntry> runTransaction(Rig& rig, zsim::UsbHost::Transaction t,
                                                SimTime limit) {
    std::optional<zsim::UsbLogEntry> r;
    rig.host().transaction(std::move(t), [&r](const zsim::UsbLogEntry& e) { r = e; });
    rig.badge().machine().runUntilCondition([&r] { return r.has_value(); }, limit);
    if (!r) rig.host().cancelTransfers();
    return r;
}

// ---- Starts ---------------------------------------------------------------------------------

struct Starts::Start {
    std::unique_ptr<Rig> rig;
    std::unique_ptr<CaseWatch> watch;
    std::vector<zsim::BadgeSnapshot> states;  // by DeviceState
};

Starts::Starts(const RunOptions& o) : options_(o), starts_(kImages) {}
Starts::~Starts() = default;

// Boots and enumerates the image once, and keeps the badge configured and idle; then, from
// there, addressed (SET_CONFIGURATION(0)) and in the default state (a bus reset).
Starts::Start* Starts::get(unsigned image) {
    auto& slot = starts_[image];
    if (slot) return slot.get();
    auto s = std::make_unique<Start>();
    s->rig = std::make_unique<Rig>(options_.image(imageName(image)));
    Rig& rig = *s->rig;
    zsim::Badge& badge = rig.badge();
    const std::string name = imageName(image);
    std::string why;
    if (!rig.bootAndEnumerate(why)) {
        error_ = name + ": " + why;
        return nullptr;
    }
    badge.runFor(ms(5));
    zsim::BadgeSnapshot configured = badge.snapshot();
    const auto r = rig.control(Rig::kAddress, zsim::UsbSetup{0x00, 9, 0, 0, 0});
    if (!r || r->status != zsim::kUsbOk) {
        error_ = name + ": SET_CONFIGURATION(0) not taken";
        return nullptr;
    }
    badge.runFor(ms(5));
    zsim::BadgeSnapshot addressed = badge.snapshot();
    badge.restore(configured);
    bool done = false;
    rig.host().busReset([&done] { done = true; });
    badge.machine().runUntilCondition([&done] { return done; }, ms(100));
    if (!done) {
        error_ = name + ": the bus reset did not end";
        return nullptr;
    }
    badge.runFor(ms(5));
    s->states.push_back(badge.snapshot());
    s->states.push_back(std::move(addressed));
    s->states.push_back(std::move(configured));
    s->watch = std::make_unique<CaseWatch>(rig);
    slot = std::move(s);
    return slot.get();
}

Tally Starts::run(unsigned image, DeviceState state, const RunOptions& o, uint64_t index,
                  const Body& body) {
    Tally t;
    Start* s = get(image);
    if (!s) {
        t.cases = 1;
        t.fail(Failure::Fault, o, index, "no start: " + error_);
        return t;
    }
    // The host and the HID host on it go back with the badge.
    s->rig->badge().restore(s->states[size_t(state)]);
    s->watch->begin();
    body(*s->rig, *s->watch, t);
    return t;
}

}  // namespace tag7fuzz

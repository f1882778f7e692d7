#include "port.hpp"

#include "reg_helpers.hpp"

#include <cctype>
#include <cstdio>

namespace zsim {

std::optional<Pin> Pin::parse(std::string_view name) {
    if (name.size() < 3 || name.size() > 4) return std::nullopt;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'P') return std::nullopt;
    const char g = char(std::toupper(static_cast<unsigned char>(name[1])));
    if (g != 'A' && g != 'B') return std::nullopt;
    unsigned index = 0;
    for (char c : name.substr(2)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        index = index * 10 + unsigned(c - '0');
    }
    if (index > 31) return std::nullopt;
    return Pin{uint8_t(g - 'A'), uint8_t(index)};
}

std::string Pin::name() const {
    char buf[8];
    std::snprintf(buf, sizeof buf, "P%c%02u", char('A' + group), unsigned(index));
    return buf;
}

const char* toString(PinLevel level) {
    switch (level) {
        case PinLevel::Low:
            return "low";
        case PinLevel::High:
            return "high";
        case PinLevel::Floating:
            return "floating";
    }
    return "?";
}

Port::Port(SimContext& ctx) : Peripheral(ctx, "PORT", kBase, kGroups * kGroupStride) {
    for (unsigned g = 0; g < kGroups; ++g) addGroup(g);
    update();
}

void Port::addGroup(unsigned g) {
    const uint32_t b = g * kGroupStride;
    auto changed = [this, g](uint32_t, uint32_t, uint32_t, uint32_t) { update(g); };
    // The set/clear/toggle views read back the register they act on and change only the
    // bits written as 1.
    auto view = [this, g](uint32_t target) {
        return [this, g, target](uint32_t) { return at(g, target); };
    };

    addRegister(regdef(b + DIR, 4, "DIR", 0, Access::ReadWrite, ~0u, {}, changed));
    addRegister(regdef(b + DIRCLR, 4, "DIRCLR", 0, Access::ClearMask, ~0u, view(DIR),
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           at(g, DIR) &= ~v;
                           update(g);
                       }));
    addRegister(regdef(b + DIRSET, 4, "DIRSET", 0, Access::SetMask, ~0u, view(DIR),
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           at(g, DIR) |= v;
                           update(g);
                       }));
    addRegister(regdef(b + DIRTGL, 4, "DIRTGL", 0, Access::Strobe, ~0u, view(DIR),
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           at(g, DIR) ^= v;
                           update(g);
                       }));
    addRegister(regdef(b + OUT, 4, "OUT", 0, Access::ReadWrite, ~0u, {}, changed));
    addRegister(regdef(b + OUTCLR, 4, "OUTCLR", 0, Access::ClearMask, ~0u, view(OUT),
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           at(g, OUT) &= ~v;
                           update(g);
                       }));
    addRegister(regdef(b + OUTSET, 4, "OUTSET", 0, Access::SetMask, ~0u, view(OUT),
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           at(g, OUT) |= v;
                           update(g);
                       }));
    addRegister(regdef(b + OUTTGL, 4, "OUTTGL", 0, Access::Strobe, ~0u, view(OUT),
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           at(g, OUT) ^= v;
                           update(g);
                       }));
    addRegister(regdef(b + IN, 4, "IN", 0, Access::ReadOnly, ~0u,
                       [this, g](uint32_t) { return readIn(g); }, {}));
    addRegister(regdef(b + CTRL, 4, "CTRL", 0, Access::ReadWrite, ~0u, {}, {}));
    addRegister(regdef(b + WRCONFIG, 4, "WRCONFIG", 0, Access::Strobe, ~0u, {},
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) { writeConfig(g, v); }));
    addRegister(regdef(b + EVCTRL, 4, "EVCTRL", 0, Access::ReadWrite, ~0u, {}, {}));
    for (uint32_t k = 0; k < 16; ++k)
        addRegister(
            regdef(b + PMUX + k, 1, regName("PMUX", k), 0, Access::ReadWrite, 0xFF, {}, changed));
    // PINCFG: bit 0 PMUXEN, bit 1 INEN, bit 2 PULLEN, bit 6 DRVSTR.
    for (uint32_t n = 0; n < 32; ++n)
        addRegister(regdef(b + PINCFG + n, 1, regName("PINCFG", n), 0, Access::ReadWrite, 0x47, {},
                           changed));
}

// WRCONFIG sets PINCFG and/or PMUX of up to 16 pins of one half of the group at once:
// bits 15:0 pin mask, 16 PMUXEN, 17 INEN, 18 PULLEN, 22 DRVSTR, 27:24 PMUX,
// 28 WRPMUX, 30 WRPINCFG, 31 HWSEL (upper half).
void Port::writeConfig(unsigned g, uint32_t v) {
    const unsigned first = (v & 0x80000000u) ? 16 : 0;
    const uint8_t cfg = uint8_t(((v >> 16) & 0x07) | ((v >> 16) & 0x40));
    const uint8_t fn = uint8_t((v >> 24) & 0x0F);
    for (unsigned i = 0; i < 16; ++i) {
        if (!(v & (1u << i))) continue;
        const unsigned pin = first + i;
        if (v & (1u << 30)) at(g, PINCFG + pin) = cfg;
        if (v & (1u << 28)) {
            uint32_t& pm = at(g, PMUX + pin / 2);
            pm = (pin & 1) ? ((pm & 0x0F) | uint32_t(fn << 4)) : ((pm & 0xF0) | fn);
        }
    }
    update(g);
}

void Port::reset() {
    Peripheral::reset();
    update();
}

std::optional<uint8_t> Port::muxFunction(Pin p) const {
    if (!(at(p.group, PINCFG + p.index) & PINCFG_PMUXEN)) return std::nullopt;
    const uint32_t pm = at(p.group, PMUX + p.index / 2u);
    return uint8_t((p.index & 1) ? (pm >> 4) & 0x0F : pm & 0x0F);
}

bool Port::inputEnabled(Pin p) const {
    return at(p.group, PINCFG + p.index) & PINCFG_INEN;
}

bool Port::drivenByPort(Pin p) const {
    return !(at(p.group, PINCFG + p.index) & PINCFG_PMUXEN) && (at(p.group, DIR) >> p.index & 1);
}

Port::Resolved Port::resolve(Pin p) const {
    Resolved r;
    const uint32_t cfg = at(p.group, PINCFG + p.index);
    const bool dir = at(p.group, DIR) >> p.index & 1;
    const bool out = at(p.group, OUT) >> p.index & 1;
    const bool mux = cfg & PINCFG_PMUXEN;
    const External& e = external_[slot(p)];
    const uint32_t fn = (at(p.group, PMUX + p.index / 2u) >> ((p.index & 1) * 4)) & 0x0F;
    r.config = (dir ? 0x100u : 0u) | (cfg << 4) | fn;

    auto set = [&](PinDriver d, bool high) {
        r.driver = d;
        r.level = high ? PinLevel::High : PinLevel::Low;
    };
    if (!mux && dir)
        set(PinDriver::Port, out);
    else if (mux && e.peripheral)
        set(PinDriver::Peripheral, *e.peripheral);
    else if (e.drive)
        set(PinDriver::External, *e.drive);
    else if (e.boardPull)
        set(PinDriver::BoardPull, *e.boardPull);
    else if (cfg & PINCFG_PULLEN)
        set(PinDriver::Pull, out);
    return r;
}

PinLevel Port::level(Pin p) const {
    return resolved_[slot(p)].level;
}
PinDriver Port::driver(Pin p) const {
    return resolved_[slot(p)].driver;
}

uint32_t Port::readIn(unsigned g) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < 32; ++i) {
        const Pin p{uint8_t(g), uint8_t(i)};
        if (inputEnabled(p) && level(p) == PinLevel::High) v |= 1u << i;
    }
    return v;
}

void Port::drive(Pin p, bool high) {
    external_[slot(p)].drive = high;
    update(p.group);
}

void Port::release(Pin p) {
    external_[slot(p)].drive.reset();
    update(p.group);
}

void Port::setBoardPull(Pin p, std::optional<bool> up) {
    external_[slot(p)].boardPull = up;
    update(p.group);
}

void Port::setPeripheralDrive(Pin p, std::optional<bool> high) {
    external_[slot(p)].peripheral = high;
    update(p.group);
}

void Port::update(unsigned group) {
    // A listener may change pins again (a board model answering an edge): those changes are
    // folded into another round instead of nesting.
    dirty_ |= group < kGroups ? (1u << group) : ((1u << kGroups) - 1);
    if (updating_) return;
    updating_ = true;
    while (dirty_) {
        const unsigned g = unsigned(__builtin_ctz(dirty_));
        dirty_ &= ~(1u << g);
        for (unsigned s = g * 32; s < g * 32 + 32; ++s) {
            const Pin p{uint8_t(s / 32), uint8_t(s % 32)};
            const Resolved now = resolve(p);
            const Resolved before = resolved_[s];
            resolved_[s] = now;
            if (now.config != before.config)
                for (auto& l : configListeners_) l(p);
            if (now.level != before.level)
                for (auto& l : levelListeners_) l(p, now.level);
        }
    }
    updating_ = false;
}

}  // namespace zsim

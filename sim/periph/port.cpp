/*
 * Works out the level of each pin from the port registers, peripheral outputs, outside drive and
 * pulls, and tells listeners what changed. Register handlers and the drive and pull setters change
 * their input first, then call update() with a mask of the affected pins. update() marks those
 * pins, resolves them again, refreshes the IN value and calls the listeners. level() and driver()
 * only return the stored result.
 */
#include "port.hpp"

#include "reg_helpers.hpp"

#include <cctype>
#include <cstdio>

namespace zsim {

// Letters may be in either case and the index has one or two digits: "pa5" and "PA05" both give
// group 0, index 5, while "PA32" and "PC01" give nullopt. The length check comes first so that
// name[0] and name[1] exist.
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

// Pads the index to two digits, so a pin parsed from "PB7" is named "PB07", which parse() also
// accepts.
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
    // These pointers need the registers to exist, and update() needs the pointers, so the order is
    // registers, pointers, update().
    for (unsigned g = 0; g < kGroups; ++g) {
        GroupRegs& r = regs_[g];
        r.dir = &at(g, DIR);
        r.out = &at(g, OUT);
        for (uint32_t n = 0; n < 32; ++n) r.pincfg[n] = &at(g, PINCFG + n);
        for (uint32_t k = 0; k < 16; ++k) r.pmux[k] = &at(g, PMUX + k);
    }
    update();
}

void Port::addGroup(unsigned g) {
    const uint32_t b = g * kGroupStride;
    // Only the pins whose bits changed need a new look.
    auto changed = [this, g](uint32_t value, uint32_t old, uint32_t, uint32_t) {
        // The XOR has a 1 for each bit that differs: 0x6 written over 0x3 gives 0x5, so pins 0 and
        // 2 are resolved again.
        update(g, value ^ old);
    };
    // The set/clear/toggle views read back the register they act on and change only the
    // bits written as 1.
    auto view = [this, g](uint32_t target) {
        return [this, g, target](uint32_t) { return at(g, target); };
    };
    // Takes a pointer to member, looked up when the handler runs, because regs_ is not yet filled
    // while addGroup() runs. Writing 0x5 to OUTSET with OUT at 0x1 stores 0x5 and updates pin 2
    // alone.
    auto apply = [this, g](uint32_t* GroupRegs::*r, auto op) {
        return [this, g, r, op](uint32_t v, uint32_t, uint32_t, uint32_t) {
            uint32_t& reg = *(regs_[g].*r);
            const uint32_t old = reg;
            reg = op(old, v);
            update(g, reg ^ old);
        };
    };
    auto clear = [](uint32_t old, uint32_t v) { return old & ~v; };
    auto set = [](uint32_t old, uint32_t v) { return old | v; };
    auto toggle = [](uint32_t old, uint32_t v) { return old ^ v; };

    addRegister(regdef(b + DIR, 4, "DIR", 0, Access::ReadWrite, ~0u, {}, changed));
    addRegister(regdef(b + DIRCLR, 4, "DIRCLR", 0, Access::ClearMask, ~0u, view(DIR),
                       apply(&GroupRegs::dir, clear)));
    addRegister(regdef(b + DIRSET, 4, "DIRSET", 0, Access::SetMask, ~0u, view(DIR),
                       apply(&GroupRegs::dir, set)));
    addRegister(regdef(b + DIRTGL, 4, "DIRTGL", 0, Access::Strobe, ~0u, view(DIR),
                       apply(&GroupRegs::dir, toggle)));
    addRegister(regdef(b + OUT, 4, "OUT", 0, Access::ReadWrite, ~0u, {}, changed));
    addRegister(regdef(b + OUTCLR, 4, "OUTCLR", 0, Access::ClearMask, ~0u, view(OUT),
                       apply(&GroupRegs::out, clear)));
    addRegister(regdef(b + OUTSET, 4, "OUTSET", 0, Access::SetMask, ~0u, view(OUT),
                       apply(&GroupRegs::out, set)));
    addRegister(regdef(b + OUTTGL, 4, "OUTTGL", 0, Access::Strobe, ~0u, view(OUT),
                       apply(&GroupRegs::out, toggle)));
    addRegister(regdef(b + IN, 4, "IN", 0, Access::ReadOnly, ~0u,
                       [this, g](uint32_t) { return in_[g]; }, {}));
    addRegister(regdef(b + CTRL, 4, "CTRL", 0, Access::ReadWrite, ~0u, {}, {}));
    addRegister(regdef(b + WRCONFIG, 4, "WRCONFIG", 0, Access::Strobe, ~0u, {},
                       [this, g](uint32_t v, uint32_t, uint32_t, uint32_t) { writeConfig(g, v); }));
    addRegister(regdef(b + EVCTRL, 4, "EVCTRL", 0, Access::ReadWrite, ~0u, {}, {}));
    // Each PMUX register serves two pins, 2k and 2k + 1: a write to PMUX3 updates pins 6 and 7.
    for (uint32_t k = 0; k < 16; ++k)
        addRegister(regdef(
            b + PMUX + k, 1, regName("PMUX", k), 0, Access::ReadWrite, 0xFF, {},
            [this, g, k](uint32_t, uint32_t, uint32_t, uint32_t) { update(g, 3u << (2 * k)); }));
    // PINCFG: bit 0 PMUXEN, bit 1 INEN, bit 2 PULLEN, bit 6 DRVSTR.
    for (uint32_t n = 0; n < 32; ++n)
        addRegister(
            regdef(b + PINCFG + n, 1, regName("PINCFG", n), 0, Access::ReadWrite, 0x47, {},
                   [this, g, n](uint32_t, uint32_t, uint32_t, uint32_t) { update(g, 1u << n); }));
}

// WRCONFIG sets PINCFG and/or PMUX of up to 16 pins of one half of the group at once:
// bits 15:0 pin mask, 16 PMUXEN, 17 INEN, 18 PULLEN, 22 DRVSTR, 27:24 PMUX,
// 28 WRPMUX, 30 WRPINCFG, 31 HWSEL (upper half).
void Port::writeConfig(unsigned g, uint32_t v) {
    // For example, 0x53010030 selects pins 4 and 5, sets their PINCFG to 0x01 and makes PMUX2
    // 0x33. With bit 31 also set, the same fields go to pins 20 and 21 and to PMUX10.
    const unsigned first = (v & 0x80000000u) ? 16 : 0;
    const uint8_t cfg = uint8_t(((v >> 16) & 0x07) | ((v >> 16) & 0x40));
    const uint8_t fn = uint8_t((v >> 24) & 0x0F);
    for (unsigned i = 0; i < 16; ++i) {
        if (!(v & (1u << i))) continue;
        const unsigned pin = first + i;
        if (v & (1u << 30)) *regs_[g].pincfg[pin] = cfg;
        if (v & (1u << 28)) {
            uint32_t& pm = *regs_[g].pmux[pin / 2];
            // An odd pin owns the high four bits and an even pin the low four; the neighbour's
            // half is kept.
            pm = (pin & 1) ? ((pm & 0x0F) | uint32_t(fn << 4)) : ((pm & 0xF0) | fn);
        }
    }
    // The stores above bypass the registers' write handlers, so this one call has to cover the
    // selected pins.
    update(g, (v & 0xFFFF) << first);
}

void Port::reset() {
    Peripheral::reset();
    // What is connected outside is held in external_, not in registers, so the pins are resolved
    // against it again.
    update();
}

// nullopt tells a pin left to the port apart from one muxed to function 0.
std::optional<uint8_t> Port::muxFunction(Pin p) const {
    if (!(pincfg(p) & PINCFG_PMUXEN)) return std::nullopt;
    const uint32_t pm = pmux(p);
    return uint8_t((p.index & 1) ? (pm >> 4) & 0x0F : pm & 0x0F);
}

bool Port::inputEnabled(Pin p) const {
    return pincfg(p) & PINCFG_INEN;
}

bool Port::drivenByPort(Pin p) const {
    // PMUXEN takes the pin away from the port even when DIR is 1, the same rule as in resolve().
    return !(pincfg(p) & PINCFG_PMUXEN) && (*regs_[p.group].dir >> p.index & 1);
}

Port::Resolved Port::resolve(Pin p) const {
    Resolved r;
    const uint32_t cfg = pincfg(p);
    const bool dir = *regs_[p.group].dir >> p.index & 1;
    const bool out = *regs_[p.group].out >> p.index & 1;
    const bool mux = cfg & PINCFG_PMUXEN;
    const External& e = external_[slot(p)];
    const uint32_t fn = (pmux(p) >> ((p.index & 1) * 4)) & 0x0F;
    // Packs the settings into one number so that update() can spot a change with one compare.
    // PINCFG bits 0-2 and 6 land on bits 4-6 and 10, clear of DIR at bit 8 and the function in
    // bits 3:0.
    r.config = (dir ? 0x100u : 0u) | (cfg << 4) | fn;

    auto set = [&](PinDriver d, bool high) {
        r.driver = d;
        r.level = high ? PinLevel::High : PinLevel::Low;
    };
    // The first match wins. With PMUXEN set, DIR is ignored, and a peripheral that drives nothing
    // leaves the pin to the outside drive and the pulls. OUT gives the direction of the internal
    // pull. If nothing matches, r keeps its initial driver and level.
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
    // A listener that asks during update() can still get the old level of a pin that is marked but
    // not yet processed.
    return resolved_[slot(p)].level;
}
PinDriver Port::driver(Pin p) const {
    return resolved_[slot(p)].driver;
}

void Port::drive(Pin p, bool high) {
    external_[slot(p)].drive = high;
    update(p.group, 1u << p.index);
}

void Port::release(Pin p) {
    // Empty differs from false, which would go on driving the pin low.
    external_[slot(p)].drive.reset();
    update(p.group, 1u << p.index);
}

void Port::setBoardPull(Pin p, std::optional<bool> up) {
    external_[slot(p)].boardPull = up;
    update(p.group, 1u << p.index);
}

void Port::setPeripheralDrive(Pin p, std::optional<bool> high) {
    external_[slot(p)].peripheral = high;
    update(p.group, 1u << p.index);
}

// A group number of kGroups or above marks the given pins in every group.
void Port::update(unsigned group, uint32_t pins) {
    // A listener may change pins again (a board model answering an edge): those changes are
    // folded into another round instead of nesting.
    for (unsigned g = 0; g < kGroups; ++g)
        if (group == g || group >= kGroups) dirty_[g] |= pins;
    if (updating_) return;
    updating_ = true;
    for (;;) {
        unsigned g = 0;
        while (g < kGroups && !dirty_[g]) ++g;
        // The loop ends only when no pin is marked, so listeners that answer changes with further
        // changes have to settle.
        if (g == kGroups) break;
        // One pass over the group in pin order: a pin marked ahead of the pass is taken in it,
        // one marked behind waits for the next pass.
        for (unsigned i = 0; i < 32; ++i) {
            // Jumps to the next marked pin: with i = 4 and marks 0x140, ahead is 0x14, which has
            // two trailing zeros, so i becomes 6. The zero test must come first because
            // __builtin_ctz(0) is undefined.
            const uint32_t ahead = dirty_[g] >> i;
            if (!ahead) break;
            i += unsigned(__builtin_ctz(ahead));
            const uint32_t bit = 1u << i;
            // Cleared before the listeners run, so a change they make to this same pin marks it
            // again and is not lost.
            dirty_[g] &= ~bit;
            const Pin p{uint8_t(g), uint8_t(i)};
            const unsigned s = slot(p);
            const Resolved now = resolve(p);
            const Resolved before = resolved_[s];
            // Stored before the listeners are called, so level() already gives them the new value
            // for this pin.
            resolved_[s] = now;
            if ((pincfg(p) & PINCFG_INEN) && now.level == PinLevel::High)
                in_[g] |= bit;
            else
                in_[g] &= ~bit;
            // Reported even if the level stays the same, as when a pull is enabled on a pin driven
            // from outside.
            if (now.config != before.config)
                for (auto& l : configListeners_) l(p);
            if (now.level != before.level)
                for (auto& l : levelListeners_) l(p, now.level);
        }
    }
    updating_ = false;
}

}  // namespace zsim

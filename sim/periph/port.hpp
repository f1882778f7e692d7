// PORT: the I/O pin controller, groups A and B (stride 0x80), and the electrical level of
// every pin as the board sees it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/peripheral.hpp"

namespace zsim {

struct Pin {
    uint8_t group = 0;  // 0 = group A, 1 = group B
    uint8_t index = 0;  // 0..31

    // "PA00", "PA0", "PB11" (case-insensitive); nothing for anything else.
    static std::optional<Pin> parse(std::string_view name);
    std::string name() const;  // "PA00"
    friend bool operator==(Pin, Pin) = default;
};

namespace pins {
constexpr Pin PA00{0, 0}, PA01{0, 1}, PA04{0, 4}, PA05{0, 5}, PA12{0, 12}, PA13{0, 13}, PA21{0, 21},
    PA22{0, 22}, PA23{0, 23}, PA27{0, 27};
constexpr Pin PB00{1, 0}, PB01{1, 1}, PB02{1, 2}, PB03{1, 3}, PB07{1, 7}, PB11{1, 11}, PB12{1, 12},
    PB13{1, 13};
}  // namespace pins

enum class PinLevel : uint8_t { Low, High, Floating };

// What sets a pin's level, strongest first.
enum class PinDriver : uint8_t {
    Port,        // output of the port (direction out, multiplexer off)
    Peripheral,  // a peripheral model drives it through the multiplexer
    External,    // a test or a board model drives it
    BoardPull,   // a resistor on the board
    Pull,        // the pin's own pull resistor (PINCFG.PULLEN; OUT gives the direction)
    None,        // floating
};

const char* toString(PinLevel level);

class Port : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x41008000;
    static constexpr uint32_t kGroupStride = 0x80;
    static constexpr unsigned kGroups = 2;

    // Register offsets within a group.
    enum : uint32_t {
        DIR = 0x00,
        DIRCLR = 0x04,
        DIRSET = 0x08,
        DIRTGL = 0x0C,
        OUT = 0x10,
        OUTCLR = 0x14,
        OUTSET = 0x18,
        OUTTGL = 0x1C,
        IN = 0x20,
        CTRL = 0x24,
        WRCONFIG = 0x28,
        EVCTRL = 0x2C,
        PMUX = 0x30,
        PINCFG = 0x40,
    };
    enum : uint8_t { PINCFG_PMUXEN = 0x01, PINCFG_INEN = 0x02, PINCFG_PULLEN = 0x04 };

    explicit Port(SimContext& ctx);
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(external_, resolved_, in_, updating_, dirty_);
    }

    PinLevel level(Pin pin) const;
    PinDriver driver(Pin pin) const;
    // The peripheral function number (0 = A ... 15) while the pin's multiplexer is on.
    std::optional<uint8_t> muxFunction(Pin pin) const;
    bool inputEnabled(Pin pin) const;
    // True while the port itself drives the pin (direction out, multiplexer off).
    bool drivenByPort(Pin pin) const;

    // External side: a test or board model drives the pin (strong), or lets go of it.
    void drive(Pin pin, bool high);
    void release(Pin pin);
    // A resistor on the board pulling the pin up (true) or down (false), or none.
    void setBoardPull(Pin pin, std::optional<bool> up);
    // A peripheral model driving a pin it owns through the multiplexer (nothing = not driving).
    void setPeripheralDrive(Pin pin, std::optional<bool> high);

    // Called after a pin's level changed (with the new level).
    using LevelListener = std::function<void(Pin, PinLevel)>;
    void onLevelChange(LevelListener listener) { levelListeners_.push_back(std::move(listener)); }
    // Called after a pin's configuration changed (direction, multiplexer, function, buffer, pull).
    using ConfigListener = std::function<void(Pin)>;
    void onConfigChange(ConfigListener listener) {
        configListeners_.push_back(std::move(listener));
    }

private:
    struct External {
        std::optional<bool> drive, boardPull, peripheral;
    };
    struct Resolved {
        PinLevel level = PinLevel::Floating;
        PinDriver driver = PinDriver::None;
        uint32_t config = 0;  // direction, PINCFG and PMUX nibble packed, to detect changes
    };
    static unsigned slot(Pin p) { return p.group * 32u + p.index; }
    uint32_t at(unsigned group, uint32_t offset) const {
        return reg(group * kGroupStride + offset);
    }
    uint32_t& at(unsigned group, uint32_t offset) { return reg(group * kGroupStride + offset); }
    // The storage of the registers a pin's level depends on, looked up once.
    struct GroupRegs {
        uint32_t *dir = nullptr, *out = nullptr;
        std::array<uint32_t*, 32> pincfg{};
        std::array<uint32_t*, 16> pmux{};
    };
    uint32_t pincfg(Pin p) const { return *regs_[p.group].pincfg[p.index]; }
    uint32_t pmux(Pin p) const { return *regs_[p.group].pmux[p.index / 2u]; }
    void addGroup(unsigned group);
    void writeConfig(unsigned group, uint32_t value);
    Resolved resolve(Pin pin) const;
    // Recomputes the pins `pins` of one group (every pin by default) and tells the listeners
    // what changed.
    void update(unsigned group = kGroups, uint32_t pins = ~0u);

    std::array<GroupRegs, kGroups> regs_{};
    std::array<External, kGroups * 32> external_{};
    std::array<Resolved, kGroups * 32> resolved_{};
    std::array<uint32_t, kGroups> in_{};  // what IN reads: input buffers on and the pin high
    std::vector<LevelListener> levelListeners_;
    std::vector<ConfigListener> configListeners_;
    bool updating_ = false;
    std::array<uint32_t, kGroups> dirty_{};  // pins still to recompute
};

}  // namespace zsim

// One wire of a board bus (an I2C line with its pull-up) as the chips on it see it: its level,
// and a chip pulling it low through its open-drain output or letting go. The board layer
// connects it to a pin of the microcontroller.
#pragma once

#include <functional>

namespace zsim {

class OpenDrainWire {
public:
    virtual ~OpenDrainWire() = default;
    // The level on the wire: true while something holds it low.
    virtual bool low() const = 0;
    // A chip on the bus pulling the wire low (true) or letting go of it (false).
    virtual void pullLow(bool low) = 0;
    // True while a peripheral of the microcontroller owns the pin (its multiplexer is on);
    // false while the port drives or reads it as a plain pin, as firmware clocking a bus by
    // hand does.
    virtual bool peripheralRouted() const = 0;
    // Called after each change of the level between low and high (with true for low).
    virtual void onChange(std::function<void(bool low)> listener) = 0;
};

}  // namespace zsim

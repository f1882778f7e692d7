// A bus wire on a pin of the PORT, with the board's pull-up resistor on it.
#pragma once

#include "bus/wire.hpp"
#include "periph/port.hpp"

namespace zsim {

class PortWire : public OpenDrainWire {
public:
    // Gives the pin its pull-up on the board.
    PortWire(Port& port, Pin pin) : port_(port), pin_(pin) { port_.setBoardPull(pin_, true); }

    Pin pin() const { return pin_; }

    bool low() const override { return port_.level(pin_) == PinLevel::Low; }
    // A strong external drive, as a chip's output transistor applies it.
    void pullLow(bool low) override {
        if (low)
            port_.drive(pin_, false);
        else
            port_.release(pin_);
    }
    bool peripheralRouted() const override { return port_.muxFunction(pin_).has_value(); }
    void onChange(std::function<void(bool low)> listener) override {
        port_.onLevelChange([pin = pin_, listener = std::move(listener)](Pin p, PinLevel level) {
            if (p == pin && level != PinLevel::Floating) listener(level == PinLevel::Low);
        });
    }

private:
    Port& port_;
    Pin pin_;
};

}  // namespace zsim

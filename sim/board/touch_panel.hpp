// The badge's four-wire resistive touch panel over the LCD, wired to PA08..PA11.
//
// Two resistive layers, each with a bar electrode along two opposite edges:
//   layer A runs along the screen's y axis: electrode PA08 at the top edge (y = 0), PA10 at the
//           bottom edge (y = 159), kLayerAOhms end to end;
//   layer B runs along the screen's x axis: electrode PA09 at the left edge (x = 0), PA11 at
//           the right edge (x = 127), kLayerBOhms end to end.
// The screen is 128 x 160 pixels, portrait, (0, 0) at the top left; the panel covers it exactly
// and pixel (x, y) is its centre, at fraction (y + 0.5) / 160 of layer A from PA08 and
// (x + 0.5) / 128 of layer B from PA09. A press joins the two layers at that point through
// kContactOhms (a light finger press).
//
// The level of each electrode follows from the PORT: a pin the port drives (direction out,
// multiplexer off) or that a test or board model drives is a source at 0 V or 3.3 V; a pin with
// its pull resistor on is joined to that level through kPullOhms (kBoardPullOhms for a pull on
// the board); every other pin (an input, or routed to the ADC or another peripheral) takes no
// current. The panel is solved as a resistor network in that state each time the converter
// samples it. So, pressed at (x, y):
//   PA10 high, PA08 low, PA11 and PA09 not driven: layer A carries a gradient and layer B picks
//       up the voltage at the press: PA09 (AIN9) = 3.3 V x (y + 0.5) / 160;
//   PA11 high, PA09 low, PA10 and PA08 not driven: PA08 (AIN8) = 3.3 V x (x + 0.5) / 128.
// The averaged 12-bit readings of the converter are therefore floor(4096 x (y + 0.5) / 160) on AIN9
// and floor(4096 x (x + 0.5) / 128) on AIN8. The badge's decision windows, 1101..2899 on AIN9 and
// 1301..2599 on AIN8, take in the pixels x 41..80, y 43..112, a box at the centre of the screen
// (the centre pixel (64, 80) reads 2060 on AIN9 and 2064 on AIN8). Swapping high and low on the
// driven layer mirrors its axis.
//
// An electrode that no source reaches (the sense layer when nothing presses, or every layer
// left undriven) has no defined level; the model takes such a layer as discharged through the
// leakage of the pins and the panel: it reads 0 V. A sense layer whose other electrode is
// driven follows that electrode (0 V or 3.3 V), pulled only part of the way towards the other
// layer by a press, since the contact resistance is large against the layer's; a driven layer
// with both electrodes at one level, or with one left floating, is at that level everywhere.
// Every such state reads far outside the badge's windows, wherever the press: 0..700 or
// 3400..4095 counts on AIN9, 0..950 or 3150..4095 on AIN8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/interfaces.hpp"
#include "core/scheduler.hpp"
#include "core/state_keeper.hpp"
#include "periph/adc.hpp"
#include "periph/port.hpp"

namespace zsim {

class TouchPanel {
public:
    static constexpr Pin kLayerATop{0, 8};      // PA08, AIN8
    static constexpr Pin kLayerABottom{0, 10};  // PA10
    static constexpr Pin kLayerBLeft{0, 9};     // PA09, AIN9
    static constexpr Pin kLayerBRight{0, 11};   // PA11
    static constexpr unsigned kWidth = 128, kHeight = 160;

    static constexpr double kLayerAOhms = 600;
    static constexpr double kLayerBOhms = 400;
    static constexpr double kContactOhms = 2000;
    static constexpr double kPullOhms = 40000;       // the pin's own pull resistor
    static constexpr double kBoardPullOhms = 10000;  // a pull resistor on the board
    static constexpr double kSupplyVolts = Adc::kSupplyVolts;
    static constexpr double kDischargedVolts = 0.0;  // a layer no source reaches

    TouchPanel(SimContext& ctx, const Port& port);
    TouchPanel(const TouchPanel&) = delete;
    TouchPanel& operator=(const TouchPanel&) = delete;

    // A finger on pixel (x, y), 0 <= x <= 127, 0 <= y <= 159 (fractions allowed; outside the
    // screen is std::out_of_range), from now until release().
    void touch(double x, double y);
    void release();
    // The same, scheduled: pressed at absolute time `at` (now if that has passed) for
    // `duration`. A later touch or release takes over; the scheduled release then lifts only
    // its own press.
    void touchAt(double x, double y, SimTime at, SimTime duration);

    bool touched() const { return press_.has_value(); }
    // Where the finger is, in screen coordinates.
    std::optional<std::array<double, 2>> position() const;

    // The level of an electrode pin now, kFloating when no source reaches it (a pin that is not
    // one of the panel's is std::invalid_argument).
    AnalogLevel electrode(Pin pin) const;
    // What converter input `ain` sees from the panel: AIN8 = PA08, AIN9 = PA09, with a layer
    // that no source reaches read as kDischargedVolts; kFloating for every other input.
    AnalogLevel inputLevel(unsigned ain) const;
    // inputLevel as the converter's analogue source.
    AnalogSource analogSource() const {
        return [this](unsigned ain) { return inputLevel(ain); };
    }

    void keepState(StateKeeper& k) { k.keep(press_, nextId_); }

private:
    struct Press {
        double x, y;
        uint64_t id;
    };
    // Node voltages: electrodes PA08, PA10, PA09, PA11, then the press point on layer A and on
    // layer B; nothing for a node no source reaches.
    std::array<AnalogLevel, 6> solve() const;

    SimContext& ctx_;
    const Port& port_;
    std::optional<Press> press_;
    uint64_t nextId_ = 1;
};

}  // namespace zsim

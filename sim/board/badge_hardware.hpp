// The badge's microcontroller blocks that are modelled, and how the board connects them:
// key pull-ups, the clock chip on I2C bus 1 with its open-drain output into the EIC, the
// buzzer on TCC1's output, the console on SERCOM0's transmit pad, the two I2C buses on SERCOM2
// and SERCOM3, the LCD controller on SERCOM5, the USB controller on the connector's data lines.
// Built on any SimContext, so it runs without a CPU (tests drive the registers directly) or
// inside a Badge.
#pragma once
#include <optional>
#include "board/accelerometer.hpp"
#include "board/temperature_sensor.hpp"
#include "board/touch_panel.hpp"
#include "periph/adc.hpp"

#include <vector>

#include "board/clock_chip.hpp"
#include "board/lcd_controller.hpp"
#include "board/port_wire.hpp"
#include "bus/i2c_bus.hpp"
#include "periph/cmcc.hpp"
#include "periph/eic.hpp"
#include "periph/gclk.hpp"
#include "periph/mclk.hpp"
#include "periph/nvmctrl.hpp"
#include "periph/osc32kctrl.hpp"
#include "periph/oscctrl.hpp"
#include "periph/port.hpp"
#include "periph/sercom_i2c.hpp"
#include "periph/sercom_spi.hpp"
#include "periph/sercom_usart.hpp"
#include "periph/tc.hpp"
#include "periph/tcc.hpp"
#include "periph/usb.hpp"

namespace zsim {

// One entry per change of a pin while the port drives it as an output. A pin that becomes an
// output has an entry too (floating -> driven), so the trace begins with the start-up levels.
struct PinChange {
    SimTime time;
    Pin pin;
    bool high;
};

// Board nets.
namespace board {
constexpr Pin kKeySw1 = pins::PA00, kKeySw2 = pins::PA01, kKeySw3 = pins::PB00;  // low = pressed
constexpr Pin kVbusSense = pins::PA27;     // high = USB supply present
constexpr Pin kClockChipMfp = pins::PB07;  // clock chip's open-drain output (pull-up), EIC line 7
constexpr unsigned kClockChipEicLine = 7;
constexpr Pin kBuzzer = pins::PB11;  // TCC1 waveform output 1, function G
constexpr uint8_t kBuzzerFunction = 6;
constexpr unsigned kBuzzerChannel = 1;
constexpr Pin kConsoleTx = pins::PA04;  // SERCOM0 pad 0, function D
constexpr uint8_t kConsoleFunction = 3;
// I2C bus 1 (SERCOM2: clock chip, its EEPROM, accelerometer) and bus 2 (SERCOM3: temperature
// sensor); open-drain with pull-ups on the board.
constexpr Pin kI2c1Sda = pins::PA12, kI2c1Scl = pins::PA13;
constexpr Pin kI2c2Sda = pins::PA22, kI2c2Scl = pins::PA23;
constexpr Pin kI2cPullUps[] = {kI2c1Sda, kI2c1Scl, kI2c2Sda, kI2c2Scl};
// The LCD controller's select and data/command lines change with every byte sent to it.
constexpr Pin kLcdSelect = LcdController::kPins.chipSelect;        // PA20
constexpr Pin kLcdDataCommand = LcdController::kPins.dataCommand;  // PA15
constexpr Pin kLcdReset = LcdController::kPins.reset;              // PA14
}  // namespace board

// How the board starts.
struct BadgeHardwareOptions {
    // The clock chip as the battery left it (default: its first power-up, stopped).
    ClockChipOptions clock;
    // Whether the output trace records the LCD select (PA20) and data/command (PA15) lines:
    // about 80,000 entries for each full-screen clear, so they are left out unless asked for.
    // The LCD reset line (PA14) and every other output are always recorded.
    bool traceLcdFramePins = false;
    // The temperature the sensor on bus 2 reads at power-on, in degrees Celsius.
    double temperature = 25.0;
    // The accelerometer on bus 1: fitted or not, and the identity it answers with (a wrong one
    // stands for a different chip on the footprint). It starts lying flat and still.
    bool accelerometerFitted = true;
    std::optional<uint8_t> accelerometerIdentity;
};

class BadgeHardware {
public:
    explicit BadgeHardware(SimContext& ctx, const BadgeHardwareOptions& options = {});
    BadgeHardware(const BadgeHardware&) = delete;
    BadgeHardware& operator=(const BadgeHardware&) = delete;

    // Every block, for attaching to the bus.
    const std::vector<Peripheral*>& blocks() const { return blocks_; }
    // Reset of every block, as the microcontroller's reset does it. The board stays as it is:
    // drives and pulls, the LCD controller (picture, state) and the chips on the I2C buses (the
    // clock chip keeps counting).
    void reset();

    // Changes of the port-driven outputs (the LCD frame lines only with traceLcdFramePins).
    const std::vector<PinChange>& outputTrace() const { return trace_; }
    bool tracesLcdFramePins() const { return traceLcdFramePins_; }
    // Every block's state, the board chips', the buses' and wires', and the output trace.
    void keepState(StateKeeper& k);

    Mclk mclk;
    Oscctrl oscctrl;
    Osc32kctrl osc32kctrl;
    Gclk gclk;
    Eic eic;
    SercomUsart sercom0;
    Tc tc0, tc1;
    Nvmctrl nvmctrl;
    Cmcc cmcc;
    Port port;  // before everything that watches or drives pins
    // The I2C wires with their pull-ups: bus 1 on PA12 / PA13, bus 2 on PA22 / PA23.
    PortWire i2c1Sda, i2c1Scl, i2c2Sda, i2c2Scl;
    Tcc tcc1;
    I2cBus bus1, bus2;
    // On bus 1 (0x6F registers, 0x57 EEPROM); its output pulls PB07 low.
    ClockChip clock;
    SercomI2c sercom2, sercom3;
    SercomSpi sercom5;
    LcdController lcd;  // on SERCOM5; select PA20, data/command PA15, reset PA14
    Adc adc0;
    TouchPanel touch;               // PA08..PA11, read through AIN8 and AIN9
    TemperatureSensor thermometer;  // bus 2, 0x18
    Accelerometer accelerometer;    // bus 1, 0x0E, when fitted
    // The USB connector's data lines (a host plugs into the other end) and the controller on
    // them. VBUS reaches the microcontroller only as the level of PA27.
    UsbWire usbWire;
    UsbController usb;
    bool accelerometerFitted() const { return accelerometerFitted_; }

private:
    // The EIC sees PB07 only through function A of the multiplexer with the input buffer on;
    // while the pin is routed elsewhere the line keeps its last level.
    void feedClockChipLine();

    SimContext& ctx_;
    std::vector<Peripheral*> blocks_;
    std::vector<PinChange> trace_;
    bool traceLcdFramePins_;
    bool accelerometerFitted_;
};

}  // namespace zsim

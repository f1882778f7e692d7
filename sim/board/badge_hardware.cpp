#include "badge_hardware.hpp"

#include "core/scheduler.hpp"

namespace zsim {

static_assert(SercomI2c::kSERCOM2.sda == board::kI2c1Sda &&
              SercomI2c::kSERCOM2.scl == board::kI2c1Scl);
static_assert(SercomI2c::kSERCOM3.sda == board::kI2c2Sda &&
              SercomI2c::kSERCOM3.scl == board::kI2c2Scl);

BadgeHardware::BadgeHardware(SimContext& ctx, const BadgeHardwareOptions& options)
    : mclk(ctx),
      oscctrl(ctx),
      osc32kctrl(ctx),
      gclk(ctx),
      eic(ctx),
      sercom0(ctx, SercomUsart::kSERCOM0),
      tc0(ctx, Tc::kTC0),
      tc1(ctx, Tc::kTC1),
      nvmctrl(ctx),
      cmcc(ctx),
      port(ctx),
      i2c1Sda(port, board::kI2c1Sda),
      i2c1Scl(port, board::kI2c1Scl),
      i2c2Sda(port, board::kI2c2Sda),
      i2c2Scl(port, board::kI2c2Scl),
      tcc1(ctx, Tcc::kTCC1, board::kBuzzerChannel),
      bus1(ctx, "sercom2"),
      bus2(ctx, "sercom3"),
      clock(ctx, options.clock),
      sercom2(ctx, SercomI2c::kSERCOM2, port, bus1),
      sercom3(ctx, SercomI2c::kSERCOM3, port, bus2),
      sercom5(ctx, SercomSpi::kSERCOM5, port),
      lcd(ctx, port),
      adc0(ctx, &port),
      touch(ctx, port),
      thermometer(ctx),
      accelerometer(ctx),
      usb(ctx, usbWire),
      ctx_(ctx),
      traceLcdFramePins_(options.traceLcdFramePins),
      accelerometerFitted_(options.accelerometerFitted) {
    blocks_ = {&mclk,    &oscctrl, &osc32kctrl, &gclk, &eic,     &sercom0, &tc0,     &tc1,
               &nvmctrl, &cmcc,    &port,       &tcc1, &sercom2, &sercom3, &sercom5, &adc0};
    blocks_.push_back(&usb);

    // The touch panel is the converter's only analogue source.
    adc0.setAnalogSource(touch.analogSource());
    thermometer.setTemperature(options.temperature);
    bus2.attach(thermometer);
    if (options.accelerometerIdentity) accelerometer.setIdentity(*options.accelerometerIdentity);
    accelerometer.lieFlat();
    if (accelerometerFitted_) bus1.attach(accelerometer);

    // Keys: external pull-ups, a pressed key pulls its pin to ground.
    for (Pin key : {board::kKeySw1, board::kKeySw2, board::kKeySw3}) port.setBoardPull(key, true);
    // The buses watch SCL for pulses made by hand and give their wires the pull-ups.
    bus1.connectWires(i2c1Sda, i2c1Scl);
    bus2.connectWires(i2c2Sda, i2c2Scl);
    sercom5.attach(lcd);
    // The clock chip's output is open drain with a pull-up on the board; it reaches the EIC
    // through the level listener below. VBUS sense is left to the port's own pull.
    bus1.attach(clock);
    port.setBoardPull(board::kClockChipMfp, true);
    clock.connectMfp(port, board::kClockChipMfp);

    port.onLevelChange([this](Pin pin, PinLevel level) {
        const bool lcdFrame = pin == board::kLcdSelect || pin == board::kLcdDataCommand;
        // The frame lines change twice per LCD byte: test the cheap condition first.
        if ((traceLcdFramePins_ || !lcdFrame) && port.driver(pin) == PinDriver::Port)
            trace_.push_back({ctx_.sched.now(), pin, level == PinLevel::High});
        if (pin == board::kClockChipMfp) feedClockChipLine();
    });
    port.onConfigChange([this](Pin pin) {
        if (pin == board::kClockChipMfp) feedClockChipLine();
        if (pin == board::kBuzzer) tcc1.routingChanged();
    });
    tcc1.setOutputRouted([this] {
        return port.muxFunction(board::kBuzzer) == std::optional<uint8_t>(board::kBuzzerFunction);
    });
    sercom0.setTxRouted([this] {
        return port.muxFunction(board::kConsoleTx) ==
               std::optional<uint8_t>(board::kConsoleFunction);
    });
    feedClockChipLine();
}

void BadgeHardware::feedClockChipLine() {
    const Pin p = board::kClockChipMfp;
    if (port.muxFunction(p) != std::optional<uint8_t>(0) || !port.inputEnabled(p)) return;
    eic.setLineInput(board::kClockChipEicLine, port.level(p) == PinLevel::High);
}

void BadgeHardware::keepState(StateKeeper& k) {
    for (Peripheral* b : blocks_) b->keepState(k);
    bus1.keepState(k);
    bus2.keepState(k);
    clock.keepState(k);
    lcd.keepState(k);
    touch.keepState(k);
    thermometer.keepState(k);
    accelerometer.keepState(k);
    usbWire.keepState(k);
    k.keep(trace_);
}

void BadgeHardware::reset() {
    for (Peripheral* b : blocks_) b->reset();
}

}  // namespace zsim

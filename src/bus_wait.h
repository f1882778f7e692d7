// Bounded waits for the transfers of the two I2C masters, for the main loop and the start-up.
//
// The masters have no time-out of their own: a chip or a short that holds SDA or SCL low keeps a
// transfer running, or makes it lose arbitration and start again, for ever. Every wait here ends
// after kBusWaitTicks ticks of the 1 ms timer TC1 (the same length at either CPU clock); a wait
// that runs out counts as a failed transfer and brings the bus back as the start-up does: the
// master is reset, SCL is clocked by hand until SDA is free, and the master is initialised
// again. A bus that failed so is left alone for the rest of the main-loop pass (its transfers
// fail at once) and tried again in the next pass, so a bus held stuck costs one wait per pass.
#ifndef BUS_WAIT_H
#define BUS_WAIT_H

#include <cstdint>

namespace bus_wait {

enum Bus : uint8_t {
    kSercom2,  // clock chip, its EEPROM, accelerometer
    kSercom3,  // temperature sensor
};

// The longest transfer (three bytes at 100 kHz on SERCOM3, or a write-read restarted after a
// lost arbitration) lasts well under 1 ms; more than 10 ticks is at least 10 ms.
inline constexpr uint32_t kBusWaitTicks = 10U;

// Waits until the bus is idle, for a transfer to be started. False when the bus failed in this
// pass, or when the wait ran out (the bus is then brought back).
bool Ready(Bus bus);

// Waits for the end of a transfer that the master took (started: its start function's result).
// True when it ended without an error; a refused start or a wait that ran out is a failure.
bool Finish(Bus bus, bool started);

// A new main-loop pass: both buses may be tried again.
void NewPass();

}  // namespace bus_wait

#endif  // BUS_WAIT_H

// Wiring of the accelerometer module: the first I2C bus (SERCOM2, about 400 kHz), shared with
// the clock chip and its EEPROM, at the 7-bit address 0x0E.
#ifndef ACCEL7_CONFIG_H
#define ACCEL7_CONFIG_H

#include <cstdint>

#include "peripheral/sercom/i2cm/plib_sercom2_i2c_master.h"

namespace accel7_config {

inline constexpr uint16_t kI2cAddress = 0x0EU;

// Longest wait for new data, in reads of the interrupt-source register. One read takes about
// 0.1 ms on the bus (a missing chip refuses the address sooner), so the limit is about 0.2 s
// with the chip answering: several sample periods of the chip's output rate, and the end of the
// wait when the chip has stopped sampling or is no longer on the bus.
inline constexpr uint32_t kDataReadyPollLimit = 2000U;

}  // namespace accel7_config

#endif  // ACCEL7_CONFIG_H

// The clock tree as the badge's firmware sets it up: the rates of the generic clock generators
// that feed the modelled blocks. The models run from these fixed rates; they do not follow a
// change of GCLK's configuration.
#pragma once

#include <cstdint>

namespace zsim::clocks {

constexpr uint32_t kGclk0Hz = 48'000'000;  // DFLL / 1: the main clock (CPU and buses)
constexpr uint32_t kGclk1Hz = 24'000'000;  // peripherals: TC, TCC, ADC, USART and SPI cores
constexpr uint32_t kGclk3Hz = 48'000'000;  // the I2C masters' core clock

}  // namespace zsim::clocks

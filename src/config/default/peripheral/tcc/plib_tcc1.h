// TCC1 PWM library: the buzzer tone on PB11, about 1 kHz, started and stopped by the caller.
#ifndef PLIB_TCC1_H
#define PLIB_TCC1_H

#include <cstdint>

extern "C" {

void TCC1_PWMInitialize(void);
void TCC1_PWMStart(void);
void TCC1_PWMStop(void);

// Period and counter are 24-bit: bits 31:24 are dropped. The period is buffered: the block
// takes it at its next update (end of period or TCC1_PWMForceUpdate).
void TCC1_PWM24bitPeriodSet(uint32_t period);
uint32_t TCC1_PWM24bitPeriodGet(void);
// Both dead times in counts; the dead-time enables and the output matrix are kept.
void TCC1_PWMDeadTimeSet(uint8_t deadtime_high, uint8_t deadtime_low);
// Bit n of pattern_enable makes output n follow the pattern, bit n of pattern_output is the
// level it then drives; buffered like the period.
void TCC1_PWMPatternSet(uint8_t pattern_enable, uint8_t pattern_output);
void TCC1_PWM24bitCounterSet(uint32_t count_value);
// Copies the buffered period, compare and pattern values in at once.
void TCC1_PWMForceUpdate(void);
void TCC1_PWMPeriodInterruptEnable(void);
void TCC1_PWMPeriodInterruptDisable(void);
// The interrupt flags, cleared as they are returned (exactly those that were read).
uint32_t TCC1_PWMInterruptStatusGet(void);

}  // extern "C"

#endif  // PLIB_TCC1_H

// ADC0 library: polled single conversions, started by software. There is no interrupt and no
// callback: the caller selects the inputs, starts a conversion and polls for its result.
#ifndef PLIB_ADC0_H
#define PLIB_ADC0_H

#include <cstdint>

#include "peripheral/adc/plib_adc_common.h"

extern "C" {

// Resets the converter, loads its factory calibration and configures it: 128 samples averaged
// to a 12-bit result (0 to 4095) against the analogue supply, AIN9 against ground. It stays
// disabled.
void ADC0_Initialize(void);

// Switches the converter on; conversions complete only while it is on.
void ADC0_Enable(void);

// The input pair of the following conversions.
void ADC0_ChannelSelect(ADC_POSINPUT positiveInput, ADC_NEGINPUT negativeInput);

// Starts one conversion.
void ADC0_ConversionStart(void);

// True once per finished conversion: the result-ready flag is cleared when it is reported.
bool ADC0_ConversionStatusGet(void);

// The result of the last conversion.
uint16_t ADC0_ConversionResultGet(void);

// Switches the converter off.
void ADC0_Disable(void);
// The window monitor's thresholds; they are not compared with each other.
void ADC0_ComparisonWindowSet(uint16_t low_threshold, uint16_t high_threshold);
void ADC0_WindowModeSet(ADC_WINMODE mode);
// The last-result register.
uint16_t ADC0_LastConversionResultGet(void);

}  // extern "C"

#endif  // PLIB_ADC0_H

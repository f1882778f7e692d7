// ADC0 library. The converter runs from the 24 MHz generic clock divided by 4; every
// conversion averages 128 samples in hardware. No interrupt of ADC0 is used.
#include "peripheral/adc/plib_adc0.h"

#include "adc.h"

namespace {

adc_registers_t& Adc0() {
    return *ADC0_REGS;
}

// The three bias settings of the factory calibration word, placed where CALIB holds them. The
// word is read as one doubleword; every other CALIB bit is written 0.
uint16_t FactoryCalibration() {
    const uint64_t word = *reinterpret_cast<const volatile uint64_t*>(ADC_FACTORY_CALIB_ADDRESS);
    const uint32_t bias0 =
        static_cast<uint32_t>(word >> ADC0_FACTORY_CALIB_BIAS0_Pos) & ADC_FACTORY_CALIB_FIELD_Msk;
    const uint32_t bias1 =
        static_cast<uint32_t>(word >> ADC0_FACTORY_CALIB_BIAS1_Pos) & ADC_FACTORY_CALIB_FIELD_Msk;
    const uint32_t bias2 =
        static_cast<uint32_t>(word >> ADC0_FACTORY_CALIB_BIAS2_Pos) & ADC_FACTORY_CALIB_FIELD_Msk;
    return static_cast<uint16_t>((bias0 << ADC_CALIB_BIAS0_Pos) | (bias1 << ADC_CALIB_BIAS1_Pos) |
                                 (bias2 << ADC_CALIB_BIAS2_Pos));
}

}  // namespace

extern "C" {

void ADC0_Initialize(void) {
    adc_registers_t& adc = Adc0();
    adc.ADC_CTRLA = ADC_CTRLA_SWRST_Msk;
    while ((adc.ADC_SYNCBUSY & ADC_SYNCBUSY_SWRST_Msk) != 0U) {
    }

    // The registers below are not write-synchronised with each other: one wait at the end
    // covers them all.
    adc.ADC_CALIB = FactoryCalibration();
    adc.ADC_CTRLA = 0x0100U;      // prescaler 1 (clock / 4), not enabled
    adc.ADC_SAMPCTRL = 0x01U;     // sampling time
    adc.ADC_REFCTRL = 0x03U;      // reference: the analogue supply
    adc.ADC_INPUTCTRL = 0x1809U;  // AIN9 against ground
    adc.ADC_CTRLB = 0x0008U;      // 16-bit result register, window monitor off
    adc.ADC_AVGCTRL = 0x47U;      // 128 samples, result shifted right by 4: 12-bit mean
    adc.ADC_INTFLAG = ADC_INTFLAG_RESRDY_Msk | ADC_INTFLAG_OVERRUN_Msk | ADC_INTFLAG_WINMON_Msk;
    while (adc.ADC_SYNCBUSY != 0U) {
    }
}

void ADC0_Enable(void) {
    adc_registers_t& adc = Adc0();
    adc.ADC_CTRLA = static_cast<uint16_t>(adc.ADC_CTRLA | ADC_CTRLA_ENABLE_Msk);
    while (adc.ADC_SYNCBUSY != 0U) {
    }
}

void ADC0_ChannelSelect(ADC_POSINPUT positiveInput, ADC_NEGINPUT negativeInput) {
    adc_registers_t& adc = Adc0();
    // One write: every other INPUTCTRL bit is cleared.
    adc.ADC_INPUTCTRL = static_cast<uint16_t>(static_cast<uint16_t>(positiveInput) |
                                              static_cast<uint16_t>(negativeInput));
    while ((adc.ADC_SYNCBUSY & ADC_SYNCBUSY_INPUTCTRL_Msk) != 0U) {
    }
}

void ADC0_ConversionStart(void) {
    adc_registers_t& adc = Adc0();
    adc.ADC_SWTRIG = static_cast<uint8_t>(adc.ADC_SWTRIG | ADC_SWTRIG_START_Msk);
    while ((adc.ADC_SYNCBUSY & ADC_SYNCBUSY_SWTRIG_Msk) != 0U) {
    }
}

bool ADC0_ConversionStatusGet(void) {
    adc_registers_t& adc = Adc0();
    const bool ready = (adc.ADC_INTFLAG & ADC_INTFLAG_RESRDY_Msk) != 0U;
    if (ready) {
        // Write-one-to-clear: only the result-ready flag.
        adc.ADC_INTFLAG = ADC_INTFLAG_RESRDY_Msk;
    }
    return ready;
}

uint16_t ADC0_ConversionResultGet(void) {
    return Adc0().ADC_RESULT;
}

void ADC0_Disable(void) {
    adc_registers_t& adc = Adc0();
    adc.ADC_CTRLA = static_cast<uint16_t>(adc.ADC_CTRLA & ~ADC_CTRLA_ENABLE_Msk);
    while (adc.ADC_SYNCBUSY != 0U) {
    }
}

void ADC0_ComparisonWindowSet(uint16_t low_threshold, uint16_t high_threshold) {
    adc_registers_t& adc = Adc0();
    adc.ADC_WINLT = low_threshold;
    adc.ADC_WINUT = high_threshold;
    while (adc.ADC_SYNCBUSY != 0U) {
    }
}

void ADC0_WindowModeSet(ADC_WINMODE mode) {
    adc_registers_t& adc = Adc0();
    adc.ADC_CTRLB = static_cast<uint16_t>(adc.ADC_CTRLB & ~ADC_CTRLB_WINMODE_Msk);
    adc.ADC_CTRLB = static_cast<uint16_t>(
        adc.ADC_CTRLB |
        ((static_cast<uint16_t>(mode) << ADC_CTRLB_WINMODE_Pos) & ADC_CTRLB_WINMODE_Msk));
    while (adc.ADC_SYNCBUSY != 0U) {
    }
}

uint16_t ADC0_LastConversionResultGet(void) {
    return Adc0().ADC_RESS;
}

}  // extern "C"

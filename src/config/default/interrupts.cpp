// Vector table and the default handler. Every vector without a handler of its own holds a weak
// alias of Dummy_Handler named after the vector: a module takes the vector over by defining a
// function of that name.
#include "interrupts.h"

#include <cstdint>

#include "build_variant.h"
#include "device.h"
#include "driver/usb/usbfsv1/drv_usbfsv1.h"
#include "peripheral/eic/plib_eic.h"
#include "peripheral/sercom/i2cm/plib_sercom2_i2c_master.h"
#include "peripheral/sercom/i2cm/plib_sercom3_i2c_master.h"
#include "peripheral/systick/plib_systick.h"
#include "peripheral/tc/plib_tc0.h"
#include "peripheral/tc/plib_tc1.h"

extern "C" {

// Initial stack pointer, from the linker script.
extern uint32_t _stack;

void Dummy_Handler(void) {
    TAG7_DEBUG_BREAKPOINT();
    for (;;) {
    }
}

void SVCall_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PM_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void MCLK_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void OSCCTRL_XOSC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void OSCCTRL_XOSC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void OSCCTRL_DFLL_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void OSCCTRL_DPLL0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void OSCCTRL_DPLL1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void OSC32KCTRL_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SUPC_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SUPC_BODDET_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void WDT_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void RTC_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_3_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_4_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_5_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_6_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_8_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_9_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_10_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_11_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_12_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_13_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_14_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EIC_EXTINT_15_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void FREQM_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void NVMCTRL_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void NVMCTRL_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DMAC_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DMAC_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DMAC_2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DMAC_3_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DMAC_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EVSYS_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EVSYS_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EVSYS_2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EVSYS_3_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void EVSYS_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PAC_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void RAMECC_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM0_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM0_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM0_2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM0_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM1_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM1_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM1_2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM1_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM4_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM4_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM4_2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM4_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SERCOM5_SPI_InterruptHandler(void) __attribute__((weak, alias("Dummy_Handler")));
void CAN0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void CAN1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_MC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_MC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_MC2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_MC3_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_MC4_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC0_MC5_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC1_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC1_MC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC1_MC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC1_MC2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC1_MC3_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC2_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC2_MC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC2_MC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC2_MC2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC3_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC3_MC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC3_MC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC4_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC4_MC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TCC4_MC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TC2_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TC3_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TC4_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TC5_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PDEC_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PDEC_MC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PDEC_MC1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void ADC0_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void ADC0_RESRDY_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void ADC1_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void ADC1_RESRDY_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void AC_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DAC_OTHER_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DAC_EMPTY_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DAC_EMPTY_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DAC_RESRDY_0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void DAC_RESRDY_1_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void I2S_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PCC_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void AES_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void TRNG_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void ICM_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void PUKCC_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void QSPI_Handler(void) __attribute__((weak, alias("Dummy_Handler")));
void SDHC0_Handler(void) __attribute__((weak, alias("Dummy_Handler")));

// 152 words; handler addresses carry bit 0 (Thumb), reserved words are 0.
__attribute__((section(".vectors"), used)) constinit const DeviceVectors exception_table = {
    .pvStack = &_stack,
    .pfnReset_Handler = Reset_Handler,
    .pfnNonMaskableInt_Handler = NonMaskableInt_Handler,
    .pfnHardFault_Handler = HardFault_Handler,
    .pfnMemoryManagement_Handler = MemoryManagement_Handler,
    .pfnBusFault_Handler = BusFault_Handler,
    .pfnUsageFault_Handler = UsageFault_Handler,
    .pvReservedC9 = nullptr,
    .pvReservedC8 = nullptr,
    .pvReservedC7 = nullptr,
    .pvReservedC6 = nullptr,
    .pfnSVCall_Handler = SVCall_Handler,
    .pfnDebugMonitor_Handler = DebugMonitor_Handler,
    .pvReservedC3 = nullptr,
    .pfnPendSV_Handler = PendSV_Handler,
    .pfnSysTick_Handler = SysTick_Handler,
    .pfnPM_Handler = PM_Handler,
    .pfnMCLK_Handler = MCLK_Handler,
    .pfnOSCCTRL_XOSC0_Handler = OSCCTRL_XOSC0_Handler,
    .pfnOSCCTRL_XOSC1_Handler = OSCCTRL_XOSC1_Handler,
    .pfnOSCCTRL_DFLL_Handler = OSCCTRL_DFLL_Handler,
    .pfnOSCCTRL_DPLL0_Handler = OSCCTRL_DPLL0_Handler,
    .pfnOSCCTRL_DPLL1_Handler = OSCCTRL_DPLL1_Handler,
    .pfnOSC32KCTRL_Handler = OSC32KCTRL_Handler,
    .pfnSUPC_OTHER_Handler = SUPC_OTHER_Handler,
    .pfnSUPC_BODDET_Handler = SUPC_BODDET_Handler,
    .pfnWDT_Handler = WDT_Handler,
    .pfnRTC_Handler = RTC_Handler,
    .pfnEIC_EXTINT_0_Handler = EIC_EXTINT_0_Handler,
    .pfnEIC_EXTINT_1_Handler = EIC_EXTINT_1_Handler,
    .pfnEIC_EXTINT_2_Handler = EIC_EXTINT_2_Handler,
    .pfnEIC_EXTINT_3_Handler = EIC_EXTINT_3_Handler,
    .pfnEIC_EXTINT_4_Handler = EIC_EXTINT_4_Handler,
    .pfnEIC_EXTINT_5_Handler = EIC_EXTINT_5_Handler,
    .pfnEIC_EXTINT_6_Handler = EIC_EXTINT_6_Handler,
    .pfnEIC_EXTINT_7_Handler = EIC_EXTINT_7_InterruptHandler,
    .pfnEIC_EXTINT_8_Handler = EIC_EXTINT_8_Handler,
    .pfnEIC_EXTINT_9_Handler = EIC_EXTINT_9_Handler,
    .pfnEIC_EXTINT_10_Handler = EIC_EXTINT_10_Handler,
    .pfnEIC_EXTINT_11_Handler = EIC_EXTINT_11_Handler,
    .pfnEIC_EXTINT_12_Handler = EIC_EXTINT_12_Handler,
    .pfnEIC_EXTINT_13_Handler = EIC_EXTINT_13_Handler,
    .pfnEIC_EXTINT_14_Handler = EIC_EXTINT_14_Handler,
    .pfnEIC_EXTINT_15_Handler = EIC_EXTINT_15_Handler,
    .pfnFREQM_Handler = FREQM_Handler,
    .pfnNVMCTRL_0_Handler = NVMCTRL_0_Handler,
    .pfnNVMCTRL_1_Handler = NVMCTRL_1_Handler,
    .pfnDMAC_0_Handler = DMAC_0_Handler,
    .pfnDMAC_1_Handler = DMAC_1_Handler,
    .pfnDMAC_2_Handler = DMAC_2_Handler,
    .pfnDMAC_3_Handler = DMAC_3_Handler,
    .pfnDMAC_OTHER_Handler = DMAC_OTHER_Handler,
    .pfnEVSYS_0_Handler = EVSYS_0_Handler,
    .pfnEVSYS_1_Handler = EVSYS_1_Handler,
    .pfnEVSYS_2_Handler = EVSYS_2_Handler,
    .pfnEVSYS_3_Handler = EVSYS_3_Handler,
    .pfnEVSYS_OTHER_Handler = EVSYS_OTHER_Handler,
    .pfnPAC_Handler = PAC_Handler,
    .pvReserved42 = nullptr,
    .pvReserved43 = nullptr,
    .pvReserved44 = nullptr,
    .pfnRAMECC_Handler = RAMECC_Handler,
    .pfnSERCOM0_0_Handler = SERCOM0_0_Handler,
    .pfnSERCOM0_1_Handler = SERCOM0_1_Handler,
    .pfnSERCOM0_2_Handler = SERCOM0_2_Handler,
    .pfnSERCOM0_OTHER_Handler = SERCOM0_OTHER_Handler,
    .pfnSERCOM1_0_Handler = SERCOM1_0_Handler,
    .pfnSERCOM1_1_Handler = SERCOM1_1_Handler,
    .pfnSERCOM1_2_Handler = SERCOM1_2_Handler,
    .pfnSERCOM1_OTHER_Handler = SERCOM1_OTHER_Handler,
    .pfnSERCOM2_0_Handler = SERCOM2_I2C_InterruptHandler,
    .pfnSERCOM2_1_Handler = SERCOM2_I2C_InterruptHandler,
    .pfnSERCOM2_2_Handler = SERCOM2_I2C_InterruptHandler,
    .pfnSERCOM2_OTHER_Handler = SERCOM2_I2C_InterruptHandler,
    .pfnSERCOM3_0_Handler = SERCOM3_I2C_InterruptHandler,
    .pfnSERCOM3_1_Handler = SERCOM3_I2C_InterruptHandler,
    .pfnSERCOM3_2_Handler = SERCOM3_I2C_InterruptHandler,
    .pfnSERCOM3_OTHER_Handler = SERCOM3_I2C_InterruptHandler,
    .pfnSERCOM4_0_Handler = SERCOM4_0_Handler,
    .pfnSERCOM4_1_Handler = SERCOM4_1_Handler,
    .pfnSERCOM4_2_Handler = SERCOM4_2_Handler,
    .pfnSERCOM4_OTHER_Handler = SERCOM4_OTHER_Handler,
    .pfnSERCOM5_0_Handler = SERCOM5_SPI_InterruptHandler,
    .pfnSERCOM5_1_Handler = SERCOM5_SPI_InterruptHandler,
    .pfnSERCOM5_2_Handler = SERCOM5_SPI_InterruptHandler,
    .pfnSERCOM5_OTHER_Handler = SERCOM5_SPI_InterruptHandler,
    .pvReserved70 = nullptr,
    .pvReserved71 = nullptr,
    .pvReserved72 = nullptr,
    .pvReserved73 = nullptr,
    .pvReserved74 = nullptr,
    .pvReserved75 = nullptr,
    .pvReserved76 = nullptr,
    .pvReserved77 = nullptr,
    .pfnCAN0_Handler = CAN0_Handler,
    .pfnCAN1_Handler = CAN1_Handler,
    .pfnUSB_OTHER_Handler = DRV_USBFSV1_OTHER_Handler,
    .pfnUSB_SOF_HSOF_Handler = DRV_USBFSV1_SOF_HSOF_Handler,
    .pfnUSB_TRCPT0_Handler = DRV_USBFSV1_TRCPT0_Handler,
    .pfnUSB_TRCPT1_Handler = DRV_USBFSV1_TRCPT1_Handler,
    .pvReserved84 = nullptr,
    .pfnTCC0_OTHER_Handler = TCC0_OTHER_Handler,
    .pfnTCC0_MC0_Handler = TCC0_MC0_Handler,
    .pfnTCC0_MC1_Handler = TCC0_MC1_Handler,
    .pfnTCC0_MC2_Handler = TCC0_MC2_Handler,
    .pfnTCC0_MC3_Handler = TCC0_MC3_Handler,
    .pfnTCC0_MC4_Handler = TCC0_MC4_Handler,
    .pfnTCC0_MC5_Handler = TCC0_MC5_Handler,
    .pfnTCC1_OTHER_Handler = TCC1_OTHER_Handler,
    .pfnTCC1_MC0_Handler = TCC1_MC0_Handler,
    .pfnTCC1_MC1_Handler = TCC1_MC1_Handler,
    .pfnTCC1_MC2_Handler = TCC1_MC2_Handler,
    .pfnTCC1_MC3_Handler = TCC1_MC3_Handler,
    .pfnTCC2_OTHER_Handler = TCC2_OTHER_Handler,
    .pfnTCC2_MC0_Handler = TCC2_MC0_Handler,
    .pfnTCC2_MC1_Handler = TCC2_MC1_Handler,
    .pfnTCC2_MC2_Handler = TCC2_MC2_Handler,
    .pfnTCC3_OTHER_Handler = TCC3_OTHER_Handler,
    .pfnTCC3_MC0_Handler = TCC3_MC0_Handler,
    .pfnTCC3_MC1_Handler = TCC3_MC1_Handler,
    .pfnTCC4_OTHER_Handler = TCC4_OTHER_Handler,
    .pfnTCC4_MC0_Handler = TCC4_MC0_Handler,
    .pfnTCC4_MC1_Handler = TCC4_MC1_Handler,
    .pfnTC0_Handler = TC0_TimerInterruptHandler,
    .pfnTC1_Handler = TC1_TimerInterruptHandler,
    .pfnTC2_Handler = TC2_Handler,
    .pfnTC3_Handler = TC3_Handler,
    .pfnTC4_Handler = TC4_Handler,
    .pfnTC5_Handler = TC5_Handler,
    .pvReserved113 = nullptr,
    .pvReserved114 = nullptr,
    .pfnPDEC_OTHER_Handler = PDEC_OTHER_Handler,
    .pfnPDEC_MC0_Handler = PDEC_MC0_Handler,
    .pfnPDEC_MC1_Handler = PDEC_MC1_Handler,
    .pfnADC0_OTHER_Handler = ADC0_OTHER_Handler,
    .pfnADC0_RESRDY_Handler = ADC0_RESRDY_Handler,
    .pfnADC1_OTHER_Handler = ADC1_OTHER_Handler,
    .pfnADC1_RESRDY_Handler = ADC1_RESRDY_Handler,
    .pfnAC_Handler = AC_Handler,
    .pfnDAC_OTHER_Handler = DAC_OTHER_Handler,
    .pfnDAC_EMPTY_0_Handler = DAC_EMPTY_0_Handler,
    .pfnDAC_EMPTY_1_Handler = DAC_EMPTY_1_Handler,
    .pfnDAC_RESRDY_0_Handler = DAC_RESRDY_0_Handler,
    .pfnDAC_RESRDY_1_Handler = DAC_RESRDY_1_Handler,
    .pfnI2S_Handler = I2S_Handler,
    .pfnPCC_Handler = PCC_Handler,
    .pfnAES_Handler = AES_Handler,
    .pfnTRNG_Handler = TRNG_Handler,
    .pfnICM_Handler = ICM_Handler,
    .pfnPUKCC_Handler = PUKCC_Handler,
    .pfnQSPI_Handler = QSPI_Handler,
    .pfnSDHC0_Handler = SDHC0_Handler,
};

}  // extern "C"

// System initialisation: every library in a fixed order, the system object, the USB controller
// driver's start-up record with the board's VBUS sense, and the user-row configuration words.
#include <cstdint>

#include "app.h"
#include "definitions.h"

extern "C" {

// User-row configuration words, programmed with the code. They leave the watchdog off at reset.
extern const uint32_t user_row_00804000;
extern const uint32_t user_row_00804004;
extern const uint32_t user_row_00804008;
__attribute__((section("__config_00804000"), used)) const uint32_t user_row_00804000 = 0x3C001239UL;
__attribute__((section("__config_00804004"), used)) const uint32_t user_row_00804004 = 0x2AA80080UL;
__attribute__((section("__config_00804008"), used)) const uint32_t user_row_00804008 = 0xFFFFFFFFUL;

// Zero until the USB stack's handles are stored; written only here.
SYSTEM_OBJECTS sysObj;

DRV_USB_VBUS_LEVEL DRV_USBFSV1_VBUS_Comparator(void) {
    // PA27 has a pull-down: it reads high only while the USB supply is present.
    if ((PORT_REGS->GROUP[PORT_GROUP_A].PORT_IN & (1UL << 27)) != 0U) {
        return DRV_USB_VBUS_LEVEL_VALID;
    }
    return DRV_USB_VBUS_LEVEL_INVALID;
}

const DRV_USBFSV1_INIT drvUSBInit = {
    .moduleInit = {0U},
    .usbID = reinterpret_cast<usb_registers_t*>(0x41000000UL),
    .runInStandby = true,
    .suspendInSleep = false,
    .interruptSource = USB_OTHER_IRQn,
    .interruptSource1 = USB_SOF_HSOF_IRQn,
    .interruptSource2 = USB_TRCPT0_IRQn,
    .interruptSource3 = USB_TRCPT1_IRQn,
    .operationSpeed = USB_SPEED_FULL,
    .operationMode = DRV_USBFSV1_OPMODE_DEVICE,
    .rootHubAvailableCurrent = 0U,
    .portPowerEnable = nullptr,
    .portIndication = nullptr,
    .portOverCurrentDetect = nullptr,
    .vbusComparator = DRV_USBFSV1_VBUS_Comparator,
};

void SYS_Initialize(void* data) {
    (void)data;

    NVMCTRL_Initialize();
    PORT_Initialize();
    CLOCK_Initialize();

    SERCOM3_I2C_Initialize();
    SERCOM2_I2C_Initialize();

    EVSYS_Initialize();
    SERCOM0_USART_Initialize();
    SYSTICK_TimerInitialize();

    SERCOM5_SPI_Initialize();

    EIC_Initialize();
    TC1_TimerInitialize();
    TC0_TimerInitialize();
    TCC1_PWMInitialize();

    ADC0_Initialize();

    // The USB stack, the device layer before the controller driver; the handles are stored as
    // they come, an invalid one included. The controller driver's initialisation already switches
    // the bus pull-up on.
    sysObj.usbDevObject0 =
        USB_DEVICE_Initialize(0, reinterpret_cast<const SYS_MODULE_INIT*>(&usbDevInitData));
    sysObj.drvUSBFSV1Object =
        DRV_USBFSV1_Initialize(0U, reinterpret_cast<const SYS_MODULE_INIT*>(&drvUSBInit));

    APP_Initialize();

    // Last: nothing before this point can be interrupted by a peripheral.
    NVIC_Initialize();
}

}  // extern "C"

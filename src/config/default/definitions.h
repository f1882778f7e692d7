// Umbrella header of the board configuration: every library the firmware links, the system
// hooks and the system object.
#ifndef DEFINITIONS_H
#define DEFINITIONS_H

#include <cstddef>
#include <cstdint>

#include "device.h"
#include "driver/usb/drv_usb.h"
#include "driver/usb/usbfsv1/drv_usbfsv1.h"
#include "osal/osal_impl_basic.h"
#include "peripheral/adc/plib_adc0.h"
#include "peripheral/clock/plib_clock.h"
#include "peripheral/eic/plib_eic.h"
#include "peripheral/evsys/plib_evsys.h"
#include "peripheral/nvic/plib_nvic.h"
#include "peripheral/nvmctrl/plib_nvmctrl.h"
#include "peripheral/port/plib_port.h"
#include "peripheral/sercom/i2cm/plib_sercom2_i2c_master.h"
#include "peripheral/sercom/i2cm/plib_sercom3_i2c_master.h"
#include "peripheral/sercom/spim/plib_sercom5_spi_master.h"
#include "peripheral/sercom/usart/plib_sercom0_usart.h"
#include "peripheral/systick/plib_systick.h"
#include "peripheral/tc/plib_tc0.h"
#include "peripheral/tc/plib_tc1.h"
#include "peripheral/tcc/plib_tcc1.h"
#include "system/int/sys_int.h"
#include "system/system_module.h"
#include "usb/usb_device.h"
#include "usb/usb_device_hid.h"

extern "C" {

// Brings up every library and the USB stack; data is not used. Ends with interrupts on.
void SYS_Initialize(void* data);
// One pass of the polled tasks.
void SYS_Tasks(void);

extern SYSTEM_OBJECTS sysObj;
extern const DRV_USBFSV1_INIT drvUSBInit;

// VBUS sense on PA27: valid while the pin reads high.
DRV_USB_VBUS_LEVEL DRV_USBFSV1_VBUS_Comparator(void);

}  // extern "C"

#endif  // DEFINITIONS_H

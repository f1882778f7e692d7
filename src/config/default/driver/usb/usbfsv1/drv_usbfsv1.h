// Full-speed USB controller driver: start-up record and the board hooks it calls.
#ifndef DRV_USBFSV1_H
#define DRV_USBFSV1_H

#include <cstdint>

#include "driver/usb/drv_usb.h"
#include "system/system_module.h"

extern "C" {

// The controller's register block (device and host views of the same 512 bytes); its layout
// is defined with the controller's register map.
union usb_registers_t;

enum DRV_USBFSV1_OPMODES : uint8_t {
    DRV_USBFSV1_OPMODE_DUAL_ROLE = 0,
    DRV_USBFSV1_OPMODE_DEVICE = 1,
    DRV_USBFSV1_OPMODE_HOST = 2,
    DRV_USBFSV1_OPMODE_OTG = 3,
};

// Port indicator of a hub port; only the host role uses it.
enum USB_HUB_PORT_INDICATOR_COLOR : uint8_t;
enum USB_HUB_PORT_INDICATOR_STATE : uint8_t;

// Board hooks. Host role only: port power, port indicator, over-current detection.
typedef void (*DRV_USBFSV1_ROOT_HUB_PORT_POWER_ENABLE)(uint8_t port, bool control);
typedef void (*DRV_USBFSV1_ROOT_HUB_PORT_INDICATION)(uint8_t port,
                                                     USB_HUB_PORT_INDICATOR_COLOR color,
                                                     USB_HUB_PORT_INDICATOR_STATE state);
typedef bool (*DRV_USBFSV1_ROOT_HUB_PORT_OVER_CURRENT_DETECT)(uint8_t port);
// The board's VBUS sense, polled by the driver's task.
typedef DRV_USB_VBUS_LEVEL (*DRV_USBFSV1_VBUS_COMPARATOR)(void);

// Start-up record of one driver instance.
struct DRV_USBFSV1_INIT {
    SYS_MODULE_INIT moduleInit;
    usb_registers_t* usbID;  // the controller's register block
    bool runInStandby;
    bool suspendInSleep;
    uint8_t interruptSource;  // the controller's four interrupt lines
    uint8_t interruptSource1;
    uint8_t interruptSource2;
    uint8_t interruptSource3;
    USB_SPEED operationSpeed;
    DRV_USBFSV1_OPMODES operationMode;
    uint32_t rootHubAvailableCurrent;  // host role only, as are the three port hooks
    DRV_USBFSV1_ROOT_HUB_PORT_POWER_ENABLE portPowerEnable;
    DRV_USBFSV1_ROOT_HUB_PORT_INDICATION portIndication;
    DRV_USBFSV1_ROOT_HUB_PORT_OVER_CURRENT_DETECT portOverCurrentDetect;
    DRV_USBFSV1_VBUS_COMPARATOR vbusComparator;
};

// The driver's operations, as the device layer reaches them.
extern const DRV_USB_DEVICE_INTERFACE gDrvUSBFSV1DeviceInterface;

}  // extern "C"

#endif  // DRV_USBFSV1_H

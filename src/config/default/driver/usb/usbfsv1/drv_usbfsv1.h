// Full-speed USB controller driver in device mode: start-up record, the board hooks it calls,
// its module operations, interrupt entries and table of operations.
#ifndef DRV_USBFSV1_H
#define DRV_USBFSV1_H

#include <cstdint>

#include "driver/driver_common.h"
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

// Number of driver instances and of endpoints served (0 and 1).
#define DRV_USBFSV1_INSTANCES_NUMBER 1U
#define DRV_USBFSV1_ENDPOINTS_NUMBER 2U
// Endpoint value that makes endpoint disable act on every endpoint.
#define DRV_USBFSV1_ALL_ENDPOINTS_ADDRESS 0x10U

// Module operations.
SYS_MODULE_OBJ DRV_USBFSV1_Initialize(const SYS_MODULE_INDEX drvIndex, const SYS_MODULE_INIT* init);
void DRV_USBFSV1_Tasks(SYS_MODULE_OBJ object);
void DRV_USBFSV1_Tasks_ISR(SYS_MODULE_OBJ object);
void DRV_USBFSV1_Deinitialize(const SYS_MODULE_OBJ object);
SYS_STATUS DRV_USBFSV1_Status(const SYS_MODULE_OBJ object);

// Interrupt vector entries of the controller's four lines, and the single-line entry.
void DRV_USBFSV1_OTHER_Handler(void);
void DRV_USBFSV1_SOF_HSOF_Handler(void);
void DRV_USBFSV1_TRCPT0_Handler(void);
void DRV_USBFSV1_TRCPT1_Handler(void);
void DRV_USBFSV1_USB_Handler(void);

// Client operations; the device layer reaches them through gDrvUSBFSV1DeviceInterface.
DRV_HANDLE DRV_USBFSV1_Open(const SYS_MODULE_INDEX drvIndex, const DRV_IO_INTENT ioIntent);
void DRV_USBFSV1_Close(DRV_HANDLE handle);
void DRV_USBFSV1_ClientEventCallBackSet(DRV_HANDLE handle, uintptr_t hReferenceData,
                                        DRV_USB_EVENT_CALLBACK eventCallBack);

void DRV_USBFSV1_DEVICE_AddressSet(DRV_HANDLE handle, uint8_t address);
USB_SPEED DRV_USBFSV1_DEVICE_CurrentSpeedGet(DRV_HANDLE handle);
uint16_t DRV_USBFSV1_DEVICE_SOFNumberGet(DRV_HANDLE handle);
void DRV_USBFSV1_DEVICE_Attach(DRV_HANDLE handle);
void DRV_USBFSV1_DEVICE_Detach(DRV_HANDLE handle);
void DRV_USBFSV1_DEVICE_RemoteWakeupStart(DRV_HANDLE handle);
void DRV_USBFSV1_DEVICE_RemoteWakeupStop(DRV_HANDLE handle);

USB_ERROR DRV_USBFSV1_DEVICE_EndpointEnable(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection,
                                            USB_TRANSFER_TYPE endpointType, uint16_t endpointSize);
USB_ERROR DRV_USBFSV1_DEVICE_EndpointDisable(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
USB_ERROR DRV_USBFSV1_DEVICE_EndpointStall(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
USB_ERROR DRV_USBFSV1_DEVICE_EndpointStallClear(DRV_HANDLE handle,
                                                USB_ENDPOINT endpointAndDirection);
bool DRV_USBFSV1_DEVICE_EndpointIsEnabled(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
bool DRV_USBFSV1_DEVICE_EndpointIsStalled(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);

USB_ERROR DRV_USBFSV1_DEVICE_IRPSubmit(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection,
                                       USB_DEVICE_IRP* inputIRP);
USB_ERROR DRV_USBFSV1_DEVICE_IRPCancel(DRV_HANDLE handle, USB_DEVICE_IRP* irp);
USB_ERROR DRV_USBFSV1_DEVICE_IRPCancelAll(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);

// Host role, bus resume and suspend (start-of-frame generation on or off).
bool DRV_USBFSV1_HOST_Resume(DRV_HANDLE handle);
bool DRV_USBFSV1_HOST_Suspend(DRV_HANDLE handle);

extern const DRV_USB_DEVICE_INTERFACE gDrvUSBFSV1DeviceInterface;

}  // extern "C"

#endif  // DRV_USBFSV1_H

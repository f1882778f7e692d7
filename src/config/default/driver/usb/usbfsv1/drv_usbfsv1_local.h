// Private types of the full-speed USB controller driver, shared by its two modules.
#ifndef DRV_USBFSV1_LOCAL_H
#define DRV_USBFSV1_LOCAL_H

#include <cstddef>
#include <cstdint>

#include "device.h"
#include "driver/usb/usbfsv1/drv_usbfsv1.h"
#include "osal/osal_impl_basic.h"

extern "C" {

// Bits of an endpoint direction's state; enable and stall change them independently.
enum DRV_USBFSV1_DEVICE_ENDPOINT_STATE : uint8_t {
    DRV_USBFSV1_DEVICE_ENDPOINT_STATE_ENABLED = 0x01,
    DRV_USBFSV1_DEVICE_ENDPOINT_STATE_STALLED = 0x02,
};

// Endpoint-0 control stage.
enum DRV_USBFSV1_DEVICE_EP0_STATE : uint8_t {
    DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_SETUP_FROM_HOST = 0,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_SETUP_IRP_FROM_CLIENT = 1,
    DRV_USBFSV1_DEVICE_EP0_STATE_EXPECTING_RX_DATA_STAGE_FROM_HOST = 2,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_DATA_IRP_FROM_CLIENT = 3,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_IRP_FROM_CLIENT = 4,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_RX_STATUS_COMPLETE = 5,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_DATA_IRP_FROM_CLIENT = 6,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_IRP_FROM_CLIENT = 7,
    DRV_USBFSV1_DEVICE_EP0_STATE_WAITING_FOR_TX_STATUS_COMPLETE = 8,
    DRV_USBFSV1_DEVICE_EP0_STATE_TX_DATA_STAGE_IN_PROGRESS = 9,
};

// The driver's view of a USB_DEVICE_IRP: the private words are its queue links and the bytes
// still to hand over (IN) or received so far (OUT).
struct __attribute__((may_alias)) USB_DEVICE_IRP_LOCAL {
    uint8_t* data;
    uint32_t size;
    volatile USB_DEVICE_IRP_STATUS status;
    USB_DEVICE_IRP_CALLBACK callback;
    uint8_t flags;
    uintptr_t userData;
    USB_DEVICE_IRP_LOCAL* next;
    USB_DEVICE_IRP_LOCAL* previous;
    uint32_t nPendingBytes;
};

static_assert(sizeof(USB_DEVICE_IRP_LOCAL) == sizeof(USB_DEVICE_IRP));
static_assert(offsetof(USB_DEVICE_IRP_LOCAL, status) == offsetof(USB_DEVICE_IRP, status));
static_assert(offsetof(USB_DEVICE_IRP_LOCAL, callback) == offsetof(USB_DEVICE_IRP, callback));
static_assert(offsetof(USB_DEVICE_IRP_LOCAL, flags) == offsetof(USB_DEVICE_IRP, flags));
static_assert(offsetof(USB_DEVICE_IRP_LOCAL, next) == offsetof(USB_DEVICE_IRP, privateData));

// Flags bit of the driver's own: a zero-length packet is still due after the data.
#define USB_DEVICE_IRP_FLAG_SEND_ZLP 0x80U

// One endpoint direction.
struct DRV_USBFSV1_DEVICE_ENDPOINT_OBJ {
    USB_DEVICE_IRP_LOCAL* irpQueue;  // head: the request the controller works on
    uint16_t maxPacketSize;
    USB_TRANSFER_TYPE endpointType;
    uint8_t endpointState;  // DRV_USBFSV1_DEVICE_ENDPOINT_STATE bits
};

// Host-role types; the device role never uses them.
enum DRV_USBFSV1_HOST_ATTACH_STATE : uint8_t {
    DRV_USBFSV1_HOST_ATTACH_STATE_CHECK_FOR_DEVICE_ATTACH = 0,
    DRV_USBFSV1_HOST_ATTACH_STATE_DETECTED = 1,
    DRV_USBFSV1_HOST_ATTACH_STATE_READY = 2,
};

enum DRV_USBFSV1_HOST_RESET_STATE : uint8_t {
    DRV_USBFSV1_HOST_RESET_STATE_NO_RESET = 0,
    DRV_USBFSV1_HOST_RESET_STATE_START = 1,
    DRV_USBFSV1_HOST_RESET_STATE_WAIT_FOR_COMPLETE = 2,
    DRV_USBFSV1_HOST_RESET_STATE_COMPLETE = 3,
    DRV_USBFSV1_HOST_RESET_STATE_COMPLETE2 = 4,
};

enum DRV_USBFSV1_FLAGS : uint8_t {
    DRV_USBFSV1_FLAG_HOST_MODE_ENABLED = 0x10,
};

struct DRV_USBFSV1_HOST_ENDPOINT_OBJ {
    bool inUse;
    void* pipe;
};

struct DRV_USBFSV1_HOST_TRANSFER_GROUP {
    void* pipe;
    void* currentPipe;
    void* currentIRP;
    uint8_t nPipes;
};

struct DRV_USBFSV1_HOST_ROOT_HUB_INFO {
    DRV_USBFSV1_ROOT_HUB_PORT_OVER_CURRENT_DETECT portOverCurrentDetect;
    DRV_USBFSV1_ROOT_HUB_PORT_INDICATION portIndication;
    DRV_USBFSV1_ROOT_HUB_PORT_POWER_ENABLE portPowerEnable;
    uint32_t rootHubAvailableCurrent;
};

#define DRV_USBFSV1_HOST_ENDPOINTS_NUMBER 10U

// One driver instance. Fields that the interrupt and the main loop share are volatile.
struct DRV_USBFSV1_OBJ {
    bool inUse;
    volatile bool isOpened;
    bool deviceAttached;
    volatile bool isInInterruptContext;
    bool sessionInvalidEventSent;
    bool vbusIsValid;
    bool isAttached;
    bool isSuspended;
    bool operationEnabled;
    uint8_t operationMode;  // DRV_USBFSV1_OPMODES
    uint8_t interruptSource;
    uint8_t interruptSource1;
    uint8_t interruptSource2;
    uint8_t interruptSource3;
    OSAL_MUTEX_HANDLE_TYPE mutexID;  // the guard's lock byte: 1 free, 0 taken
    uint8_t* endpoint0BufferPtr[2];
    uint32_t rxEndpointsNextPingPong;
    uint32_t txEndpointsNextPingPong;
    volatile SYS_STATUS status;
    volatile DRV_USBFSV1_DEVICE_EP0_STATE endpoint0State;
    usb_registers_t* usbID;
    DRV_USBFSV1_HOST_ATTACH_STATE attachState;
    DRV_USBFSV1_HOST_ENDPOINT_OBJ hostEndpointTable[DRV_USBFSV1_HOST_ENDPOINTS_NUMBER];
    USB_SPEED deviceSpeed;
    volatile uintptr_t hClientArg;
    volatile DRV_USB_EVENT_CALLBACK pEventCallBack;
    DRV_USB_VBUS_LEVEL vbusLevel;
    DRV_USBFSV1_VBUS_COMPARATOR vbusComparator;
    DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* deviceEndpointObj[DRV_USBFSV1_ENDPOINTS_NUMBER];
    // The controller's endpoint descriptor table; it must be word-aligned.
    alignas(4)
        usb_descriptor_device_registers_t endpointDescriptorTable[DRV_USBFSV1_ENDPOINTS_NUMBER];
    DRV_USBFSV1_FLAGS driverFlags;
    DRV_USBFSV1_HOST_TRANSFER_GROUP controlTransferGroup;
    DRV_USBFSV1_HOST_RESET_STATE resetState;
    DRV_USBFSV1_HOST_ROOT_HUB_INFO rootHubInfo;
};

extern DRV_USBFSV1_OBJ gDrvUSBObj[DRV_USBFSV1_INSTANCES_NUMBER];
// [instance][endpoint][direction: 0 OUT, 1 IN]
extern DRV_USBFSV1_DEVICE_ENDPOINT_OBJ gDrvUSBEndpointObjects[DRV_USBFSV1_INSTANCES_NUMBER]
                                                             [DRV_USBFSV1_ENDPOINTS_NUMBER][2];
// Data buffers of endpoint 0: bank 0 (setup packets and OUT data), bank 1 (IN data).
#define DRV_USBFSV1_EP0_BUFFER_SIZE 64U
extern uint8_t gDrvEP0BufferBank0[DRV_USBFSV1_EP0_BUFFER_SIZE];
extern uint8_t gDrvEP0BufferBank1[DRV_USBFSV1_EP0_BUFFER_SIZE];

// USB_SPEED by the speed bits of the controller's STATUS register.
extern const USB_SPEED gDrvUSBFSV1DeviceSpeedMap[4];
// EPCFG bits of a bank by transfer type, then direction (0 OUT, 1 IN).
extern const uint8_t gDrvUSBFSV1DeviceEndpointTypeMap[4][2];

void _DRV_USBFSV1_DEVICE_Initialize(DRV_USBFSV1_OBJ* drvObj, SYS_MODULE_INDEX index);
void _DRV_USBFSV1_DEVICE_Tasks_ISR(DRV_USBFSV1_OBJ* hDriver);
void _DRV_USBFSV1_DEVICE_EndpointObjectEnable(DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObject,
                                              uint16_t endpointSize,
                                              USB_TRANSFER_TYPE endpointType);
void _DRV_USBFSV1_DEVICE_IRPQueueFlush(DRV_USBFSV1_DEVICE_ENDPOINT_OBJ* endpointObject,
                                       USB_DEVICE_IRP_STATUS status);

}  // extern "C"

#endif  // DRV_USBFSV1_LOCAL_H

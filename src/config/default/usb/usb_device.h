// The USB device layer: the client interface (open, events, attach and detach, endpoint and
// transfer pass-throughs, control-transfer answers), the start-up records and descriptor tables
// it reads, the function-driver table, and the instance shared among the stack's own sources.
#ifndef USB_DEVICE_H
#define USB_DEVICE_H

#include <cstddef>
#include <cstdint>

#include "driver/driver_common.h"
#include "driver/usb/drv_usb.h"
#include "system/system_module.h"
#include "usb/usb_chapter_9.h"

extern "C" {

#define USB_DEVICE_INSTANCES_NUMBER 1U
#define USB_DEVICE_EP0_BUFFER_SIZE 64U

// Handle of the device layer's client: the address of the instance; all ones is invalid.
typedef uintptr_t USB_DEVICE_HANDLE;
#define USB_DEVICE_HANDLE_INVALID (static_cast<USB_DEVICE_HANDLE>(-1))

// Events delivered to the client (and, for control transfers, to a function driver).
enum USB_DEVICE_EVENT : uint8_t {
    USB_DEVICE_EVENT_ERROR = 1,
    USB_DEVICE_EVENT_RESET = 2,
    USB_DEVICE_EVENT_RESUMED = 3,
    USB_DEVICE_EVENT_SUSPENDED = 4,
    USB_DEVICE_EVENT_SOF = 7,
    USB_DEVICE_EVENT_POWER_DETECTED = 8,
    USB_DEVICE_EVENT_POWER_REMOVED = 9,
    USB_DEVICE_EVENT_CONFIGURED = 10,
    USB_DEVICE_EVENT_DECONFIGURED = 11,
    USB_DEVICE_EVENT_CONTROL_TRANSFER_ABORTED = 12,
    USB_DEVICE_EVENT_CONTROL_TRANSFER_DATA_RECEIVED = 13,
    USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST = 14,
    USB_DEVICE_EVENT_CONTROL_TRANSFER_DATA_SENT = 15,
    USB_DEVICE_EVENT_ENDPOINT_READ_COMPLETE = 16,
    USB_DEVICE_EVENT_ENDPOINT_WRITE_COMPLETE = 17,
    USB_DEVICE_EVENT_SET_DESCRIPTOR = 18,
    USB_DEVICE_EVENT_SYNCH_FRAME = 19,
};

struct USB_DEVICE_EVENT_DATA_SOF {
    uint16_t frameNumber;  // 11 bits
};

struct USB_DEVICE_EVENT_DATA_CONFIGURED {
    uint8_t configurationValue;
};

// The client's callback; event data belongs to the caller and lives only during the call.
typedef void (*USB_DEVICE_EVENT_HANDLER)(USB_DEVICE_EVENT event, void* eventData,
                                         uintptr_t context);

// Results of the endpoint operations: the driver's USB_ERROR numbers.
enum USB_DEVICE_RESULT : int8_t {
    USB_DEVICE_RESULT_OK = 0,
    USB_DEVICE_RESULT_ERROR_TRANSFER_QUEUE_FULL = -123,
    USB_DEVICE_RESULT_ERROR_ENDPOINT_NOT_CONFIGURED = -118,
    USB_DEVICE_RESULT_ERROR_ENDPOINT_INVALID = -124,
    USB_DEVICE_RESULT_ERROR_PARAMETER_INVALID = -125,
    USB_DEVICE_RESULT_ERROR_DEVICE_HANDLE_INVALID = -124,
    USB_DEVICE_RESULT_ERROR_ENDPOINT_HALTED = -98,
    USB_DEVICE_RESULT_ERROR_TERMINATED_BY_HOST = -97,
    USB_DEVICE_RESULT_ERROR = -96,
};

// The chapter-9 device state.
enum USB_DEVICE_STATE : uint8_t {
    USB_DEVICE_STATE_DETACHED = 0,
    USB_DEVICE_STATE_ATTACHED = 1,
    USB_DEVICE_STATE_POWERED = 2,
    USB_DEVICE_STATE_DEFAULT = 3,
    USB_DEVICE_STATE_ADDRESSED = 4,
    USB_DEVICE_STATE_CONFIGURED = 5,
};

enum USB_DEVICE_POWER_STATE : uint8_t {
    USB_DEVICE_POWER_STATE_BUS_POWERED = 0,
    USB_DEVICE_POWER_STATE_SELF_POWERED = 1,
};

enum USB_DEVICE_REMOTE_WAKEUP_STATUS : uint8_t {
    USB_DEVICE_REMOTE_WAKEUP_DISABLED = 0,
    USB_DEVICE_REMOTE_WAKEUP_ENABLED = 1,
};

// The answer given to USB_DEVICE_ControlStatus: OK sends the zero-length status packet,
// ERROR stalls endpoint 0 (a Request Error).
enum USB_DEVICE_CONTROL_STATUS : uint8_t {
    USB_DEVICE_CONTROL_STATUS_OK = 0,
    USB_DEVICE_CONTROL_STATUS_ERROR = 1,
};

enum USB_DEVICE_CONTROL_TRANSFER_RESULT : int8_t {
    USB_DEVICE_CONTROL_TRANSFER_RESULT_SUCCESS = 0,
    USB_DEVICE_CONTROL_TRANSFER_RESULT_FAILED = -117,
};

// A control-transfer handler of a function driver: the function index, the event and its data
// (the setup packet with USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST, else NULL).
typedef void (*USB_DEVICE_CONTROL_TRANSFER_HANDLER)(SYS_MODULE_INDEX handlerIndex,
                                                    USB_DEVICE_EVENT transferEvent,
                                                    USB_SETUP_PACKET* setupPacket);

// The operations through which the device layer drives a function driver.
struct USB_DEVICE_FUNCTION_DRIVER {
    // Once for every descriptor of an interface the function owns, from the interface
    // descriptor up to the next one; must be present.
    void (*initializeByDescriptor)(SYS_MODULE_INDEX funcDriverIndex, USB_DEVICE_HANDLE deviceHandle,
                                   void* funcDriverInit, uint8_t interfaceNumber,
                                   uint8_t alternateSetting, uint8_t descriptorType,
                                   uint8_t* descriptor);
    void (*deInitialize)(SYS_MODULE_INDEX funcDriverIndex);           // may be NULL
    USB_DEVICE_CONTROL_TRANSFER_HANDLER controlTransferNotification;  // NULL: the client answers
    void (*tasks)(SYS_MODULE_INDEX funcDriverIndex);                  // may be NULL
    void (*globalInitialize)(void);                                   // may be NULL
};

// One function driver for a range of interfaces of one configuration.
struct USB_DEVICE_FUNCTION_REGISTRATION_TABLE {
    USB_SPEED speed;  // mask of the speeds the entry serves
    uint8_t configurationValue;
    uint8_t interfaceNumber;  // first interface owned
    uint8_t numberOfInterfaces;
    uintptr_t funcDriverIndex;  // passed to the function's operations as a 16-bit index
    void* funcDriverInit;       // passed to initializeByDescriptor
    const USB_DEVICE_FUNCTION_DRIVER* driver;
};

// Tables of pointers to configuration descriptor sets and to string descriptors.
typedef const uint8_t* USB_DEVICE_CONFIGURATION_DESCRIPTORS_TABLE;
typedef const uint8_t* USB_DEVICE_STRING_DESCRIPTORS_TABLE;

// Every descriptor the device layer serves.
struct USB_DEVICE_MASTER_DESCRIPTOR {
    const USB_DEVICE_DESCRIPTOR* deviceDescriptor;
    uint8_t configDescriptorCount;
    const USB_DEVICE_CONFIGURATION_DESCRIPTORS_TABLE* configDescriptorTable;
    const USB_DEVICE_DESCRIPTOR* highSpeedDeviceDescriptor;
    uint8_t highSpeedConfigDescriptorCount;
    const USB_DEVICE_CONFIGURATION_DESCRIPTORS_TABLE* highSpeedConfigDescriptorTable;
    uint8_t stringDescCount;
    const USB_DEVICE_STRING_DESCRIPTORS_TABLE* stringDescriptorTable;
    const USB_DEVICE_QUALIFIER* fullSpeedDeviceQualifier;
    const USB_DEVICE_QUALIFIER* highSpeedDeviceQualifier;
    const uint8_t* bosDescriptor;  // never served
};

// The device layer's start-up record. Of the fields the layer reads the function registration,
// the master descriptor, the speed, the driver index and the driver's operations.
struct USB_DEVICE_INIT {
    SYS_MODULE_INIT moduleInit;
    unsigned int usbID;
    bool stopInIdle;
    bool suspendInSleep;
    int16_t interruptSource;  // INT_SOURCE
    int16_t interruptSourceUSBDma;
    void* endpointTable;
    uint16_t registeredFuncCount;
    const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* registeredFunctions;
    const USB_DEVICE_MASTER_DESCRIPTOR* usbMasterDescriptor;
    USB_SPEED deviceSpeed;
    uint16_t queueSizeEndpointRead;
    uint16_t queueSizeEndpointWrite;
    SYS_MODULE_INDEX driverIndex;
    const DRV_USB_DEVICE_INTERFACE* usbDriverInterface;
};

extern const USB_DEVICE_INIT usbDevInitData;
extern const USB_DEVICE_MASTER_DESCRIPTOR usbMasterDescriptor;
extern const USB_DEVICE_FUNCTION_REGISTRATION_TABLE funcRegistrationTable[1];

// ---- Client interface ----------------------------------------------------------------------

SYS_MODULE_OBJ USB_DEVICE_Initialize(const SYS_MODULE_INDEX index, const SYS_MODULE_INIT* init);
void USB_DEVICE_Tasks(SYS_MODULE_OBJ object);
USB_DEVICE_HANDLE USB_DEVICE_Open(const SYS_MODULE_INDEX index, const DRV_IO_INTENT intent);
void USB_DEVICE_EventHandlerSet(USB_DEVICE_HANDLE usbDeviceHandle,
                                const USB_DEVICE_EVENT_HANDLER callBackFunc, uintptr_t context);
void USB_DEVICE_Attach(USB_DEVICE_HANDLE usbDeviceHandle);
void USB_DEVICE_Detach(USB_DEVICE_HANDLE usbDeviceHandle);
USB_DEVICE_RESULT USB_DEVICE_EndpointEnable(USB_DEVICE_HANDLE usbDeviceHandle, uint8_t interface,
                                            USB_ENDPOINT_ADDRESS endpoint,
                                            USB_TRANSFER_TYPE transferType, size_t size);
USB_DEVICE_RESULT USB_DEVICE_EndpointDisable(USB_DEVICE_HANDLE usbDeviceHandle,
                                             USB_ENDPOINT_ADDRESS endpoint);
USB_ERROR USB_DEVICE_IRPSubmit(USB_DEVICE_HANDLE usbDeviceHandle, USB_ENDPOINT endpointAndDirection,
                               USB_DEVICE_IRP* irp);
USB_ERROR USB_DEVICE_IRPCancelAll(USB_DEVICE_HANDLE usbDeviceHandle,
                                  USB_ENDPOINT endpointAndDirection);
// The data stage of a control read; the caller keeps the bytes valid until the transfer ends.
USB_DEVICE_CONTROL_TRANSFER_RESULT USB_DEVICE_ControlSend(USB_DEVICE_HANDLE hClient, void* data,
                                                          size_t length);
// Ends a control transfer: the zero-length status packet, or a stall.
USB_DEVICE_CONTROL_TRANSFER_RESULT USB_DEVICE_ControlStatus(USB_DEVICE_HANDLE handle,
                                                            USB_DEVICE_CONTROL_STATUS status);

// ---- Shared among the stack's own sources --------------------------------------------------

// Status bits of the instance; both contexts write them (see usb_device.cpp).
struct USB_DEVICE_STATUS {
    uint8_t powerState : 1;  // USB_DEVICE_POWER_STATE
    uint8_t usbSpeed : 3;    // USB_SPEED found at the last bus reset
    uint8_t usbConfiguredSpeed : 3;
    uint8_t setAddressPending : 1;
    uint8_t testModePending : 1;
    uint8_t remoteWakeupStatus : 1;  // not used
    uint8_t isSuspended : 1;
    uint8_t testSelector : 8;
    uint8_t usbDeviceState : 3;  // USB_DEVICE_STATE
    uint8_t usbDevStatePriorSuspend : 3;
};

// GET_STATUS reply: device view (bit 0 self-powered, bit 1 remote wakeup) or endpoint view
// (bit 0 halt).
union USB_DEVICE_STATUS_RESPONSE {
    uint16_t status;
    struct {
        uint16_t selfPowered : 1;
        uint16_t remoteWakeup : 1;
        uint16_t : 14;
    };
    struct {
        uint16_t endPointHalt : 1;
        uint16_t : 15;
    };
};

// The control transfer in progress.
struct USB_DEVICE_CONTROL_TRANSFER_STRUCT {
    bool inProgress;
    uint8_t rxDataCount;
    uint8_t expectedRxDataCount;
    SYS_MODULE_INDEX handlerIndex;
    uint8_t* rxBuffer;
    // Whoever took the setup packet: the layer's own handler, a function's handler or (cast)
    // the client's event handler.
    USB_DEVICE_CONTROL_TRANSFER_HANDLER handler;
    // An answer (data stage, status or stall) was given to the current setup packet.
    bool answered;
};

enum USB_DEVICE_TASK_STATE : uint8_t {
    USB_DEVICE_TASK_STATE_OPENING_USBCD = 0,
    USB_DEVICE_TASK_STATE_RUNNING = 1,
};

enum USB_DEVICE_CLIENT_STATUS : uint8_t {
    USB_DEVICE_CLIENT_STATUS_CLOSED = 0,
    USB_DEVICE_CLIENT_STATUS_READY = 1,
};

// The device-layer instance.
struct USB_DEVICE_OBJ {
    USB_DEVICE_STATUS usbDeviceStatusStruct;
    SYS_STATUS usbDeviceInstanceState;
    const USB_DEVICE_MASTER_DESCRIPTOR* ptrMasterDescTable;
    uint16_t registeredFuncDriverCount;
    const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* registeredFuncDrivers;
    SYS_MODULE_INDEX usbDevLayerIndex;
    DRV_HANDLE usbCDHandle;
    SYS_MODULE_OBJ usbCDSystemModuleObject;  // not used
    alignas(4) uint8_t ep0RxBuffer[USB_DEVICE_EP0_BUFFER_SIZE];
    USB_DEVICE_IRP irpEp0Tx;
    USB_DEVICE_IRP irpEp0Rx;
    uint8_t deviceAddress;
    uint8_t activeConfiguration;  // 0: not configured
    uint8_t maxConfigs;
    const USB_DEVICE_CONFIGURATION_DESCRIPTORS_TABLE* configDescriptorsPtr;
    const uint8_t* pActiveConfigDesc;
    USB_DEVICE_EVENT event;
    USB_DEVICE_STATUS_RESPONSE getStatusResponse;
    USB_DEVICE_REMOTE_WAKEUP_STATUS remoteWakeupStatus;
    USB_DEVICE_CONTROL_TRANSFER_STRUCT controlTransfer;
    USB_DEVICE_TASK_STATE taskState;
    USB_DEVICE_CLIENT_STATUS clientState;
    bool inUse;
    USB_DEVICE_EVENT_HANDLER callBackFunc;
    uintptr_t context;
    uint16_t controlTransferDataStageSize;  // wLength of the current setup packet
    bool isMutexEndpointIrpInitialized;     // not used
    uint8_t mutexEndpointIRP;               // not used
    const DRV_USB_DEVICE_INTERFACE* driverInterface;
    SYS_MODULE_INDEX driverIndex;
};

void _USB_DEVICE_EventHandler(uintptr_t referenceHandle, DRV_USB_EVENT eventType, void* eventData);
USB_DEVICE_OBJ* _USB_DEVICE_ClientHandleValidate(USB_DEVICE_HANDLE deviceHandle);
const USB_DEVICE_FUNCTION_REGISTRATION_TABLE* _USB_DEVICE_GetFunctionDriverEntryByInterface(
    uint8_t interfaceNumber, USB_DEVICE_OBJ* usbDeviceThisInstance);
void _USB_DEVICE_DeInitializeAllFunctionDrivers(USB_DEVICE_OBJ* usbDeviceThisInstance);
bool _USB_DEVICE_FindEndpoint(USB_DEVICE_OBJ* usbDeviceThisInstance, USB_ENDPOINT endpointNumber,
                              uint8_t* interfaceNum);

void _USB_DEVICE_Ep0ReceiveCompleteCallback(USB_DEVICE_IRP* irp);
void _USB_DEVICE_Ep0TransmitCompleteCallback(USB_DEVICE_IRP* irp);
void _USB_DEVICE_ControlTransferHandler(SYS_MODULE_INDEX handlerIndex,
                                        USB_DEVICE_EVENT transferEvent, USB_SETUP_PACKET* setupPkt);
void _USB_DEVICE_ProcessStandardDeviceGetRequests(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                  USB_SETUP_PACKET* setupPkt);
void _USB_DEVICE_ProcessStandardDeviceSetRequests(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                  USB_SETUP_PACKET* setupPkt);
void _USB_DEVICE_ProcessStandardEndpointRequest(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                uint8_t interfaceNumber,
                                                USB_SETUP_PACKET* setupPkt);
uint16_t _USB_DEVICE_GetStringDescriptorRequestProcess(
    const USB_DEVICE_MASTER_DESCRIPTOR* ptrMasterDescTable, USB_SETUP_PACKET* setupPkt,
    const uint8_t** pDescriptorString);
void _USB_DEVICE_Other_Speed_Descriptor_Request(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                                USB_SETUP_PACKET* setupPkt);
void _USB_DEVICE_ConfigureDevice(USB_DEVICE_OBJ* usbDeviceThisInstance);
void _USB_DEVICE_ForwardControlXfrToFunction(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                             uint8_t interfaceNumber, USB_SETUP_PACKET* setupPkt);
void _USB_DEVICE_RedirectControlXfrToClient(USB_DEVICE_OBJ* usbDeviceThisInstance,
                                            USB_DEVICE_EVENT event, USB_SETUP_PACKET* setupPkt);

}  // extern "C"

#endif  // USB_DEVICE_H

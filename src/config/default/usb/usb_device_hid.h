// The HID function driver: its start-up record, events, results and the two operations the
// application uses (event handler registration and report receive), the instance record, and
// its table of operations for the device layer.
#ifndef USB_DEVICE_HID_H
#define USB_DEVICE_HID_H

#include <cstddef>
#include <cstdint>

#include "driver/usb/drv_usb.h"
#include "osal/osal_impl_basic.h"
#include "usb/usb_device.h"

extern "C" {

#define USB_DEVICE_HID_INSTANCES_NUMBER 1U
// Transfer requests shared by every HID transfer: the send and receive queue sizes together.
#define USB_DEVICE_HID_QUEUE_DEPTH_COMBINED 2U

// Start-up record of one HID instance, handed over with its interface descriptor.
struct USB_DEVICE_HID_INIT {
    size_t hidReportDescriptorSize;
    const void* hidReportDescriptor;
    size_t queueSizeReportSend;     // report sends queued at most
    size_t queueSizeReportReceive;  // report receives queued at most
};

extern const USB_DEVICE_HID_INIT hidInit0;
extern const uint8_t hid_rpt0[28];

// The instance number; 0 is the only one.
typedef uintptr_t USB_DEVICE_HID_INDEX;

// One report transfer: the address of its transfer request; all ones is invalid.
typedef uintptr_t USB_DEVICE_HID_TRANSFER_HANDLE;
#define USB_DEVICE_HID_TRANSFER_HANDLE_INVALID (static_cast<USB_DEVICE_HID_TRANSFER_HANDLE>(-1))

// Results; the numbers agree with USB_ERROR where the meanings meet.
enum USB_DEVICE_HID_RESULT : int8_t {
    USB_DEVICE_HID_RESULT_OK = 0,
    USB_DEVICE_HID_RESULT_ERROR_TRANSFER_QUEUE_FULL = -128,
    USB_DEVICE_HID_RESULT_ERROR_INSTANCE_NOT_CONFIGURED = -118,
    USB_DEVICE_HID_RESULT_ERROR_INSTANCE_INVALID = -120,
    USB_DEVICE_HID_RESULT_ERROR_PARAMETER_INVALID = -125,
    USB_DEVICE_HID_RESULT_ERROR_ENDPOINT_HALTED = -98,
    USB_DEVICE_HID_RESULT_ERROR_TERMINATED_BY_HOST = -97,
    USB_DEVICE_HID_RESULT_ERROR = -96,
};

// Events given to the application; 12, 13 and 15 are the device layer's control events.
enum USB_DEVICE_HID_EVENT : uint8_t {
    USB_DEVICE_HID_EVENT_GET_REPORT = 0,
    USB_DEVICE_HID_EVENT_GET_IDLE = 1,      // data: the report ID byte
    USB_DEVICE_HID_EVENT_GET_PROTOCOL = 2,  // no data
    USB_DEVICE_HID_EVENT_SET_REPORT = 3,
    USB_DEVICE_HID_EVENT_SET_IDLE = 4,
    USB_DEVICE_HID_EVENT_SET_PROTOCOL = 5,  // data: the protocol byte
    USB_DEVICE_HID_EVENT_REPORT_SENT = 6,
    USB_DEVICE_HID_EVENT_REPORT_RECEIVED = 7,
    USB_DEVICE_HID_EVENT_CONTROL_TRANSFER_ABORTED = 12,
    USB_DEVICE_HID_EVENT_CONTROL_TRANSFER_DATA_RECEIVED = 13,
    USB_DEVICE_HID_EVENT_CONTROL_TRANSFER_DATA_SENT = 15,
};

struct USB_DEVICE_HID_EVENT_DATA_GET_REPORT {
    uint8_t reportType;  // high byte of wValue
    uint8_t reportID;    // low byte of wValue
    uint16_t reportLength;
};
typedef USB_DEVICE_HID_EVENT_DATA_GET_REPORT USB_DEVICE_HID_EVENT_DATA_SET_REPORT;

struct USB_DEVICE_HID_EVENT_DATA_SET_IDLE {
    uint8_t duration;  // high byte of wValue
    uint8_t reportID;  // low byte of wValue
};

struct USB_DEVICE_HID_EVENT_DATA_REPORT_RECEIVED {
    USB_DEVICE_HID_TRANSFER_HANDLE handle;
    size_t length;  // bytes received; for a transfer that did not complete, the size asked for
    USB_DEVICE_HID_RESULT status;
};
typedef USB_DEVICE_HID_EVENT_DATA_REPORT_RECEIVED USB_DEVICE_HID_EVENT_DATA_REPORT_SENT;

enum USB_HID_PROTOCOL_CODE : uint8_t {
    USB_HID_PROTOCOL_CODE_NONE = 0,
    USB_HID_PROTOCOL_CODE_KEYBOARD = 1,
    USB_HID_PROTOCOL_CODE_MOUSE = 2,
};

enum : uint8_t {
    USB_HID_DESCRIPTOR_TYPES_HID = 0x21,
    USB_HID_DESCRIPTOR_TYPES_REPORT = 0x22,
    USB_HID_DESCRIPTOR_TYPES_PHYSICAL_DESCRIPTOR = 0x23,
};

enum : uint8_t {
    USB_HID_REQUESTS_GET_REPORT = 0x01,
    USB_HID_REQUESTS_GET_IDLE = 0x02,
    USB_HID_REQUESTS_GET_PROTOCOL = 0x03,
    USB_HID_REQUESTS_SET_REPORT = 0x09,
    USB_HID_REQUESTS_SET_IDLE = 0x0A,
    USB_HID_REQUESTS_SET_PROTOCOL = 0x0B,
};

// The application's callback; event data belongs to the caller and lives only during the call.
typedef void (*USB_DEVICE_HID_EVENT_HANDLER)(USB_DEVICE_HID_INDEX iHID, USB_DEVICE_HID_EVENT event,
                                             void* eventData, uintptr_t userData);

// Readiness of an instance.
union USB_DEVICE_HID_FLAGS {
    uint8_t allFlags;
    struct {
        uint8_t interfaceReady : 1;
        uint8_t interruptEpTxReady : 1;
        uint8_t interruptEpRxReady : 1;  // the instance counts as configured while set
    };
};

// One HID instance. Written in the USB interrupt; the flags and the receive count are also read
// (and the count changed) by the main loop's report receive.
struct USB_DEVICE_HID_INSTANCE {
    volatile USB_DEVICE_HID_FLAGS flags;
    USB_DEVICE_HANDLE devLayerHandle;
    const USB_DEVICE_HID_INIT* hidFuncInit;
    USB_DEVICE_HID_EVENT_HANDLER appCallBack;
    uintptr_t userData;
    bool ignoreControlEvents;  // the open control transfer was answered by the function itself
    USB_ENDPOINT endpointTx;
    uint16_t endpointTxSize;
    USB_ENDPOINT endpointRx;
    uint16_t endpointRxSize;
    size_t currentTxQueueSize;
    volatile size_t currentRxQueueSize;
    const uint8_t* hidDescriptor;  // the HID class descriptor inside the configuration
};

struct USB_DEVICE_HID_COMMON_DATA_OBJ {
    bool isMutexHidIrpInitialized;
    OSAL_MUTEX_HANDLE_TYPE mutexHIDIRP;  // guards the choice of a free transfer request
};

extern USB_DEVICE_HID_INSTANCE gUsbDeviceHidInstance[USB_DEVICE_HID_INSTANCES_NUMBER];
extern USB_DEVICE_IRP gUSBDeviceHIDIRP[USB_DEVICE_HID_QUEUE_DEPTH_COMBINED];
extern USB_DEVICE_HID_COMMON_DATA_OBJ gUSBDeviceHidCommonDataObj;

// The HID function's operations for the device layer.
extern const USB_DEVICE_FUNCTION_DRIVER hidFuncDriver;

// ---- Application interface -----------------------------------------------------------------

USB_DEVICE_HID_RESULT USB_DEVICE_HID_EventHandlerSet(USB_DEVICE_HID_INDEX iHID,
                                                     USB_DEVICE_HID_EVENT_HANDLER eventHandler,
                                                     uintptr_t userData);
// Lends `buffer` (size bytes, a whole number of packets) to the stack until the
// REPORT_RECEIVED event of the handle stored in *transferHandle; all ones there on failure.
USB_DEVICE_HID_RESULT USB_DEVICE_HID_ReportReceive(USB_DEVICE_HID_INDEX iHID,
                                                   USB_DEVICE_HID_TRANSFER_HANDLE* transferHandle,
                                                   void* buffer, size_t size);

// ---- Device-layer side ---------------------------------------------------------------------

void _USB_DEVICE_HID_GlobalInitialize(void);
void _USB_DEVICE_HID_InitializeByDescriptorType(SYS_MODULE_INDEX iHID,
                                                USB_DEVICE_HANDLE usbDeviceHandle,
                                                void* funcDriverInit, uint8_t intfNumber,
                                                uint8_t altSetting, uint8_t descriptorType,
                                                uint8_t* pDescriptor);
void _USB_DEVICE_HID_DeInitialize(SYS_MODULE_INDEX iHID);
void _USB_DEVICE_HID_ControlTransferHandler(SYS_MODULE_INDEX iHID, USB_DEVICE_EVENT controlEvent,
                                            USB_SETUP_PACKET* setupPkt);
void _USB_DEVICE_HID_ReportReceiveCallBack(USB_DEVICE_IRP* irpRx);

}  // extern "C"

#endif  // USB_DEVICE_HID_H

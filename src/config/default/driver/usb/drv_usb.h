// Types shared by the USB controller driver and the layers above it: speeds, endpoints, result
// codes, bus events, the transfer request and the table of operations through which the device
// layer drives a controller driver.
#ifndef DRV_USB_H
#define DRV_USB_H

#include <cstddef>
#include <cstdint>

#include "driver/driver_common.h"
#include "system/system_module.h"

extern "C" {

// Level of the USB supply as the board's sense function reports it.
enum DRV_USB_VBUS_LEVEL : uint8_t {
    DRV_USB_VBUS_LEVEL_INVALID = 0,
    DRV_USB_VBUS_LEVEL_VALID = 1,
};

// Bus speed; also used as a bit mask of speeds.
enum USB_SPEED : uint8_t {
    USB_SPEED_ERROR = 0,
    USB_SPEED_HIGH = 1,
    USB_SPEED_FULL = 2,
    USB_SPEED_LOW = 4,
};

// Events a controller driver gives its client, always with no event data.
enum DRV_USB_EVENT : uint8_t {
    DRV_USB_EVENT_ERROR = 1,
    DRV_USB_EVENT_RESET_DETECT = 2,
    DRV_USB_EVENT_RESUME_DETECT = 3,
    DRV_USB_EVENT_IDLE_DETECT = 4,
    DRV_USB_EVENT_WAKEUP_DETECT = 5,
    DRV_USB_EVENT_STALL = 6,
    DRV_USB_EVENT_SOF_DETECT = 7,
    DRV_USB_EVENT_DEVICE_SESSION_VALID = 8,
    DRV_USB_EVENT_DEVICE_SESSION_INVALID = 9,
};

// The client's event callback; the first argument is the reference value it registered, the
// event data is always NULL.
typedef void (*DRV_USB_EVENT_CALLBACK)(DRV_HANDLE referenceHandle, DRV_USB_EVENT eventType,
                                       void* eventData);

// Endpoint address: number in bits 3:0, direction in bit 7 (1 = IN, device to host).
typedef uint8_t USB_ENDPOINT;

enum USB_TRANSFER_TYPE : uint8_t {
    USB_TRANSFER_TYPE_CONTROL = 0,
    USB_TRANSFER_TYPE_ISOCHRONOUS = 1,
    USB_TRANSFER_TYPE_BULK = 2,
    USB_TRANSFER_TYPE_INTERRUPT = 3,
};

// Test selectors of SET_FEATURE(TEST_MODE); only high-speed controllers have test modes.
enum USB_TEST_MODE_SELECTORS : uint8_t {
    USB_TEST_MODE_SELECTOR_TEST_J = 1,
    USB_TEST_MODE_SELECTOR_TEST_K = 2,
    USB_TEST_MODE_SELECTOR_TEST_SE0_NAK = 3,
    USB_TEST_MODE_SELECTOR_TEST_PACKET = 4,
    USB_TEST_MODE_SELECTOR_TEST_FORCE_ENABLE = 5,
};

// Result codes of the USB stack: 0 success, failures negative.
enum USB_ERROR : int8_t {
    USB_ERROR_NONE = 0,
    USB_ERROR_IRP_QUEUE_FULL = -128,
    USB_ERROR_OSAL_FUNCTION = -127,
    USB_ERROR_IRP_SIZE_INVALID = -126,
    USB_ERROR_PARAMETER_INVALID = -125,
    USB_ERROR_DEVICE_ENDPOINT_INVALID = -124,
    USB_ERROR_DEVICE_IRP_IN_USE = -123,
    USB_ERROR_CLIENT_NOT_READY = -122,
    USB_ERROR_IRP_OBJECTS_UNAVAILABLE = -121,
    USB_ERROR_DEVICE_FUNCTION_INSTANCE_INVALID = -120,
    USB_ERROR_DEVICE_FUNCTION_NOT_CONFIGURED = -119,
    USB_ERROR_ENDPOINT_NOT_CONFIGURED = -118,
    USB_ERROR_DEVICE_CONTROL_TRANSFER_FAILED = -117,
    USB_ERROR_HOST_DEVICE_INSTANCE_INVALID = -116,
    USB_ERROR_HOST_DRIVER_NOT_READY = -115,
    USB_ERROR_HOST_DRIVER_NOT_FOUND = -114,
    USB_ERROR_HOST_ENDPOINT_INVALID = -113,
    USB_ERROR_HOST_PIPE_INVALID = -112,
    USB_ERROR_HOST_ARGUMENTS_INVALID = -111,
    USB_ERROR_HOST_HEADERSIZE_INVALID = -110,
    USB_ERROR_HOST_MAX_INTERFACES_INVALID = -109,
    USB_ERROR_HOST_ENDPOINT_DESC_SIZE_INVALID = -108,
    USB_ERROR_HOST_DESCRIPTOR_INVALID = -107,
    USB_ERROR_HOST_MAX_ENDPOINT_INVALID = -106,
    USB_ERROR_HOST_ALT_SETTING_INVALID = -105,
    USB_ERROR_HOST_BUSY = -104,
    USB_HOST_OBJ_INVALID = -103,
    USB_ERROR_HOST_POINTER_INVALID = -102,
    USB_ERROR_HOST_ENDPOINT_NOT_FOUND = -101,
    USB_ERROR_HOST_DRIVER_INSTANCE_INVALID = -100,
    USB_ERROR_HOST_INTERFACE_NOT_FOUND = -99,
    USB_ERROR_ENDPOINT_HALTED = -98,
    USB_ERROR_TRANSFER_TERMINATED_BY_HOST = -97,
};

// How a transfer request ended, or where it stands while the driver holds it.
enum USB_DEVICE_IRP_STATUS : int8_t {
    USB_DEVICE_IRP_STATUS_TERMINATED_BY_HOST = -4,     // flushed by a stall clear
    USB_DEVICE_IRP_STATUS_ABORTED_ENDPOINT_HALT = -3,  // flushed by an endpoint stall
    USB_DEVICE_IRP_STATUS_ABORTED = -2,                // cancelled
    USB_DEVICE_IRP_STATUS_ERROR = -1,
    USB_DEVICE_IRP_STATUS_COMPLETED = 0,
    USB_DEVICE_IRP_STATUS_COMPLETED_SHORT = 1,  // OUT ended by a short packet
    USB_DEVICE_IRP_STATUS_SETUP = 2,            // an endpoint-0 receive took a setup packet
    USB_DEVICE_IRP_STATUS_PENDING = 3,
    USB_DEVICE_IRP_STATUS_IN_PROGRESS = 4,
};

enum USB_DEVICE_IRP_FLAG : uint8_t {
    USB_DEVICE_IRP_FLAG_NONE = 0,
    // This IN request is the whole of the data: a whole number of packets ends with a
    // zero-length packet.
    USB_DEVICE_IRP_FLAG_DATA_COMPLETE = 1,
    USB_DEVICE_IRP_FLAG_DATA_PENDING = 2,  // more data follows in later requests
};

struct USB_DEVICE_IRP;
typedef void (*USB_DEVICE_IRP_CALLBACK)(USB_DEVICE_IRP* irp);

// A transfer request on one endpoint direction. The client owns it except between a successful
// submission and the run of its callback. The status is written in the USB interrupt and read
// in the main loop, hence volatile.
struct USB_DEVICE_IRP {
    void* data;     // bytes to send, or room for received bytes
    uint32_t size;  // on submission the bytes to send or the room; on completion of an OUT the
                    // bytes received (0 for a status stage, 8 for a setup packet)
    volatile USB_DEVICE_IRP_STATUS status;
    USB_DEVICE_IRP_CALLBACK callback;  // run once when the request leaves the driver; may be empty
    USB_DEVICE_IRP_FLAG flags;         // set by the client; bit 0x80 is the driver's own
    uintptr_t userData;                // the client's
    uint32_t privateData[3];           // the driver's, while queued
};

static_assert(offsetof(USB_DEVICE_IRP, privateData) == 24);

// The operations through which the device layer drives a device-mode controller driver.
struct DRV_USB_DEVICE_INTERFACE {
    DRV_HANDLE (*open)(const SYS_MODULE_INDEX drvIndex, const DRV_IO_INTENT ioIntent);
    void (*close)(DRV_HANDLE handle);
    void (*eventHandlerSet)(DRV_HANDLE handle, uintptr_t hReferenceData,
                            DRV_USB_EVENT_CALLBACK eventCallBack);
    void (*deviceAddressSet)(DRV_HANDLE handle, uint8_t address);
    USB_SPEED (*deviceCurrentSpeedGet)(DRV_HANDLE handle);
    uint16_t (*deviceSOFNumberGet)(DRV_HANDLE handle);
    void (*deviceAttach)(DRV_HANDLE handle);
    void (*deviceDetach)(DRV_HANDLE handle);
    USB_ERROR (*deviceEndpointEnable)
    (DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection, USB_TRANSFER_TYPE endpointType,
     uint16_t endpointSize);
    USB_ERROR (*deviceEndpointDisable)(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
    USB_ERROR (*deviceEndpointStall)(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
    USB_ERROR (*deviceEndpointStallClear)(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
    bool (*deviceEndpointIsEnabled)(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
    bool (*deviceEndpointIsStalled)(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
    USB_ERROR (*deviceIRPSubmit)
    (DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection, USB_DEVICE_IRP* irp);
    USB_ERROR (*deviceIRPCancel)(DRV_HANDLE handle, USB_DEVICE_IRP* irp);
    USB_ERROR (*deviceIRPCancelAll)(DRV_HANDLE handle, USB_ENDPOINT endpointAndDirection);
    void (*deviceRemoteWakeupStart)(DRV_HANDLE handle);
    void (*deviceRemoteWakeupStop)(DRV_HANDLE handle);
    USB_ERROR (*deviceTestModeEnter)(DRV_HANDLE handle, USB_TEST_MODE_SELECTORS testMode);
};

static_assert(sizeof(DRV_USB_DEVICE_INTERFACE) == 20 * sizeof(void (*)(void)));
static_assert(sizeof(USB_ERROR) == 1 && sizeof(USB_DEVICE_IRP_STATUS) == 1 &&
              sizeof(USB_DEVICE_IRP_FLAG) == 1);

}  // extern "C"

#endif  // DRV_USB_H

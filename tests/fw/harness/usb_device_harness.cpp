// Test harness of the USB device layer, linked into the services build only: a controller
// driver that keeps one request per endpoint direction and records what the layer asks of it,
// a client and a function driver that record what they are told, and the operations through
// which a test plays the host's part (a setup packet, the host acknowledging an IN packet, the
// host's status or data packet).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/usb/usbfsv1/drv_usbfsv1.h"
#include "usb/usb_device.h"
#include "usb/usb_device_hid.h"

extern "C" {

// Values a test reads with usbTestValue(); the numbers are the test's.
enum UsbTestValue : uint32_t {
    kOpenCount,
    kOpenFailures,  // input: the next opens that fail
    kSpeed,         // input: what the speed query gives
    kFrameNumber,   // input
    kAttachCount,
    kDetachCount,
    kAddressSetCount,
    kAddress,
    kEndpointEnableCount,
    kLastEndpointEnable,  // endpoint | type << 8 | size << 16
    kEndpointDisableCount,
    kLastEndpointDisable,
    kStallCount,
    kLastStall,
    kStallClearCount,
    kLastStallClear,
    kCancelAllCount,
    kHalted,  // bit n: endpoint n OUT halted, bit n + 8: endpoint n IN halted
    kClientEventCount,
    kClientAnswersSetup,  // input: the client answers a setup request with a zero-length status
    kFunctionInitCount,
    kFunctionDeinitCount,
    kFunctionControlEventCount,
    kFunctionGlobalInitCount,
    kFunctionTasksCount,
    kFunctionInitData,     // funcDriverInit of the last initializeByDescriptor
    kFunctionInitHandle,   // its device handle
    kFunctionInitIndex,    // its function index
    kRegisteredHandler,    // the driver event handler that the layer registered
    kRegisteredReference,  // and its reference value
    kValueCount,
};

constexpr unsigned kLogSize = 16;

struct UsbTestState {
    uint32_t value[kValueCount];
    uint32_t clientEvent[kLogSize];      // event | first data word << 8 (SOF, CONFIGURED)
    uint32_t functionInit[kLogSize];     // interface | alternate << 8 | type << 16 | offset << 24
    uint32_t functionControl[kLogSize];  // event
    USB_DEVICE_IRP* queue[2][2];         // [endpoint][direction]: the one request queued
    DRV_USB_EVENT_CALLBACK driverEventHandler;
};

UsbTestState usbTestState;

static bool usbTestIsIn(USB_ENDPOINT ep) {
    return (ep & 0x80U) != 0U;
}
static unsigned usbTestNumber(USB_ENDPOINT ep) {
    return ep & 0x0FU;
}
static uint32_t usbTestHaltBit(USB_ENDPOINT ep) {
    return 1U << (usbTestNumber(ep) + (usbTestIsIn(ep) ? 8U : 0U));
}

static void usbTestLog(uint32_t* log, UsbTestValue count, uint32_t entry) {
    if (usbTestState.value[count] < kLogSize) log[usbTestState.value[count]] = entry;
    usbTestState.value[count]++;
}

// Ends the request queued on one endpoint direction with `status`.
static void usbTestComplete(unsigned number, unsigned in, USB_DEVICE_IRP_STATUS status) {
    USB_DEVICE_IRP* irp = usbTestState.queue[number][in];
    if (irp == nullptr) return;
    usbTestState.queue[number][in] = nullptr;
    irp->status = status;
    if (irp->callback != nullptr) irp->callback(irp);
}

static void usbTestFlush(USB_ENDPOINT ep, USB_DEVICE_IRP_STATUS status) {
    if (usbTestNumber(ep) > 1U) return;
    if (usbTestNumber(ep) == 0U) {
        // Endpoint 0 is one control pipe: both directions.
        usbTestComplete(0, 0, status);
        usbTestComplete(0, 1, status);
    } else {
        usbTestComplete(1, usbTestIsIn(ep) ? 1U : 0U, status);
    }
}

// ---- The controller driver ------------------------------------------------------------------

static DRV_HANDLE usbTestOpen(const SYS_MODULE_INDEX, const DRV_IO_INTENT) {
    usbTestState.value[kOpenCount]++;
    if (usbTestState.value[kOpenFailures] > 0U) {
        usbTestState.value[kOpenFailures]--;
        return DRV_HANDLE_INVALID;
    }
    return reinterpret_cast<DRV_HANDLE>(&usbTestState);
}
static void usbTestClose(DRV_HANDLE) {}
static void usbTestEventHandlerSet(DRV_HANDLE, uintptr_t reference, DRV_USB_EVENT_CALLBACK cb) {
    usbTestState.driverEventHandler = cb;
    usbTestState.value[kRegisteredHandler] = reinterpret_cast<uint32_t>(cb);
    usbTestState.value[kRegisteredReference] = reference;
}
static void usbTestAddressSet(DRV_HANDLE, uint8_t address) {
    usbTestState.value[kAddressSetCount]++;
    usbTestState.value[kAddress] = address;
}
static USB_SPEED usbTestSpeedGet(DRV_HANDLE) {
    return static_cast<USB_SPEED>(usbTestState.value[kSpeed]);
}
static uint16_t usbTestSofGet(DRV_HANDLE) {
    return static_cast<uint16_t>(usbTestState.value[kFrameNumber]);
}
static void usbTestAttach(DRV_HANDLE) {
    usbTestState.value[kAttachCount]++;
}
static void usbTestDetach(DRV_HANDLE) {
    usbTestState.value[kDetachCount]++;
}
static USB_ERROR usbTestEndpointEnable(DRV_HANDLE, USB_ENDPOINT ep, USB_TRANSFER_TYPE type,
                                       uint16_t size) {
    usbTestState.value[kEndpointEnableCount]++;
    usbTestState.value[kLastEndpointEnable] = ep | (uint32_t{type} << 8) | (uint32_t{size} << 16);
    return USB_ERROR_NONE;
}
static USB_ERROR usbTestEndpointDisable(DRV_HANDLE, USB_ENDPOINT ep) {
    usbTestState.value[kEndpointDisableCount]++;
    usbTestState.value[kLastEndpointDisable] = ep;
    return USB_ERROR_NONE;
}
static USB_ERROR usbTestEndpointStall(DRV_HANDLE, USB_ENDPOINT ep) {
    usbTestState.value[kStallCount]++;
    usbTestState.value[kLastStall] = ep;
    if (usbTestNumber(ep) == 0U) {
        usbTestState.value[kHalted] |= usbTestHaltBit(0x00) | usbTestHaltBit(0x80);
    } else {
        usbTestState.value[kHalted] |= usbTestHaltBit(ep);
    }
    usbTestFlush(ep, USB_DEVICE_IRP_STATUS_ABORTED_ENDPOINT_HALT);
    return USB_ERROR_NONE;
}
static USB_ERROR usbTestEndpointStallClear(DRV_HANDLE, USB_ENDPOINT ep) {
    usbTestState.value[kStallClearCount]++;
    usbTestState.value[kLastStallClear] = ep;
    usbTestState.value[kHalted] &= ~usbTestHaltBit(ep);
    usbTestFlush(ep, USB_DEVICE_IRP_STATUS_TERMINATED_BY_HOST);
    return USB_ERROR_NONE;
}
static bool usbTestEndpointIsEnabled(DRV_HANDLE, USB_ENDPOINT) {
    return false;
}
static bool usbTestEndpointIsStalled(DRV_HANDLE, USB_ENDPOINT ep) {
    return (usbTestState.value[kHalted] & usbTestHaltBit(ep)) != 0U;
}
static USB_ERROR usbTestIrpSubmit(DRV_HANDLE, USB_ENDPOINT ep, USB_DEVICE_IRP* irp) {
    if (usbTestNumber(ep) > 1U) return USB_ERROR_DEVICE_ENDPOINT_INVALID;
    USB_DEVICE_IRP*& slot = usbTestState.queue[usbTestNumber(ep)][usbTestIsIn(ep) ? 1 : 0];
    if (slot != nullptr) return USB_ERROR_DEVICE_IRP_IN_USE;
    irp->status = USB_DEVICE_IRP_STATUS_IN_PROGRESS;
    slot = irp;
    return USB_ERROR_NONE;
}
static USB_ERROR usbTestIrpCancel(DRV_HANDLE, USB_DEVICE_IRP*) {
    return USB_ERROR_NONE;
}
static USB_ERROR usbTestIrpCancelAll(DRV_HANDLE, USB_ENDPOINT ep) {
    usbTestState.value[kCancelAllCount]++;
    if (usbTestNumber(ep) <= 1U) {
        usbTestComplete(usbTestNumber(ep), usbTestIsIn(ep) ? 1U : 0U,
                        USB_DEVICE_IRP_STATUS_ABORTED);
    }
    return USB_ERROR_NONE;
}
static void usbTestRemoteWakeup(DRV_HANDLE) {}

const DRV_USB_DEVICE_INTERFACE usbTestDriverInterface = {
    .open = usbTestOpen,
    .close = usbTestClose,
    .eventHandlerSet = usbTestEventHandlerSet,
    .deviceAddressSet = usbTestAddressSet,
    .deviceCurrentSpeedGet = usbTestSpeedGet,
    .deviceSOFNumberGet = usbTestSofGet,
    .deviceAttach = usbTestAttach,
    .deviceDetach = usbTestDetach,
    .deviceEndpointEnable = usbTestEndpointEnable,
    .deviceEndpointDisable = usbTestEndpointDisable,
    .deviceEndpointStall = usbTestEndpointStall,
    .deviceEndpointStallClear = usbTestEndpointStallClear,
    .deviceEndpointIsEnabled = usbTestEndpointIsEnabled,
    .deviceEndpointIsStalled = usbTestEndpointIsStalled,
    .deviceIRPSubmit = usbTestIrpSubmit,
    .deviceIRPCancel = usbTestIrpCancel,
    .deviceIRPCancelAll = usbTestIrpCancelAll,
    .deviceRemoteWakeupStart = usbTestRemoteWakeup,
    .deviceRemoteWakeupStop = usbTestRemoteWakeup,
    .deviceTestModeEnter = nullptr,
};

// ---- A function driver and the client ---------------------------------------------------------

static USB_DEVICE_HANDLE usbTestHandle = USB_DEVICE_HANDLE_INVALID;

static void usbTestFunctionInit(SYS_MODULE_INDEX index, USB_DEVICE_HANDLE handle, void* init,
                                uint8_t interfaceNumber, uint8_t alternate, uint8_t type,
                                uint8_t* descriptor) {
    extern const uint8_t fullSpeedConfigurationDescriptor[41];
    const uint32_t offset = static_cast<uint32_t>(descriptor - fullSpeedConfigurationDescriptor);
    usbTestState.value[kFunctionInitData] = reinterpret_cast<uint32_t>(init);
    usbTestState.value[kFunctionInitHandle] = handle;
    usbTestState.value[kFunctionInitIndex] = index;
    usbTestLog(
        usbTestState.functionInit, kFunctionInitCount,
        interfaceNumber | (uint32_t{alternate} << 8) | (uint32_t{type} << 16) | (offset << 24));
}
static void usbTestFunctionDeinit(SYS_MODULE_INDEX) {
    usbTestState.value[kFunctionDeinitCount]++;
}
// Answers every interface request with a zero-length status.
static void usbTestFunctionControl(SYS_MODULE_INDEX, USB_DEVICE_EVENT event, USB_SETUP_PACKET*) {
    usbTestLog(usbTestState.functionControl, kFunctionControlEventCount, event);
    if (event == USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST) {
        USB_DEVICE_ControlStatus(usbTestHandle, USB_DEVICE_CONTROL_STATUS_OK);
    }
}
static void usbTestFunctionTasks(SYS_MODULE_INDEX) {
    usbTestState.value[kFunctionTasksCount]++;
}
static void usbTestFunctionGlobalInit(void) {
    usbTestState.value[kFunctionGlobalInitCount]++;
}

const USB_DEVICE_FUNCTION_DRIVER usbTestFunctionDriver = {
    .initializeByDescriptor = usbTestFunctionInit,
    .deInitialize = usbTestFunctionDeinit,
    .controlTransferNotification = usbTestFunctionControl,
    .tasks = usbTestFunctionTasks,
    .globalInitialize = usbTestFunctionGlobalInit,
};

// The system's registration entry and start-up record, copied at the start of each test, with
// the recording function driver in the HID's place and the harness's controller driver.
USB_DEVICE_FUNCTION_REGISTRATION_TABLE usbTestRegistrationTable[1];
USB_DEVICE_INIT usbTestInitData;

static void usbTestRecordsPrepare(void) {
    memcpy(usbTestRegistrationTable, funcRegistrationTable, sizeof(usbTestRegistrationTable));
    usbTestRegistrationTable[0].driver = &usbTestFunctionDriver;
    memcpy(&usbTestInitData, &usbDevInitData, sizeof(usbTestInitData));
    usbTestInitData.registeredFunctions = usbTestRegistrationTable;
    usbTestInitData.usbDriverInterface = &usbTestDriverInterface;
}

static void usbTestClientHandler(USB_DEVICE_EVENT event, void* eventData, uintptr_t) {
    uint32_t word = 0;
    if (event == USB_DEVICE_EVENT_SOF) {
        word = static_cast<USB_DEVICE_EVENT_DATA_SOF*>(eventData)->frameNumber;
    } else if (event == USB_DEVICE_EVENT_CONFIGURED) {
        word = static_cast<USB_DEVICE_EVENT_DATA_CONFIGURED*>(eventData)->configurationValue;
    } else if (eventData != nullptr) {
        word = 0xFFFFU;  // data where none is expected
    }
    usbTestLog(usbTestState.clientEvent, kClientEventCount, event | (word << 8));
    if (event == USB_DEVICE_EVENT_CONTROL_TRANSFER_SETUP_REQUEST &&
        usbTestState.value[kClientAnswersSetup] != 0U) {
        USB_DEVICE_ControlStatus(usbTestHandle, USB_DEVICE_CONTROL_STATUS_OK);
    }
}

// ---- What a test calls ----------------------------------------------------------------------

// Clears what the harness recorded and prepares its start-up record; with `mode` 1 or 2 then
// initialises the layer with that record and runs one task pass (which opens the driver); with 2
// the client then opens the layer and registers its handler. Gives the client's handle with 2.
uint32_t usbTestStart(uint32_t mode) {
    memset(&usbTestState, 0, sizeof(usbTestState));
    usbTestState.value[kSpeed] = USB_SPEED_FULL;
    usbTestRecordsPrepare();
    if (mode == 0U) return 0;
    const SYS_MODULE_OBJ object =
        USB_DEVICE_Initialize(0, reinterpret_cast<const SYS_MODULE_INIT*>(&usbTestInitData));
    USB_DEVICE_Tasks(object);
    if (mode == 1U) return object;
    usbTestHandle = USB_DEVICE_Open(0, DRV_IO_INTENT_READWRITE);
    USB_DEVICE_EventHandlerSet(usbTestHandle, usbTestClientHandler, 0);
    return usbTestHandle;
}

// Registers the harness's client on a handle the test opened itself.
void usbTestClientRegister(uint32_t handle) {
    usbTestHandle = handle;
    USB_DEVICE_EventHandlerSet(handle, usbTestClientHandler, 0);
}

uint32_t usbTestValue(uint32_t which) {
    return which < kValueCount ? usbTestState.value[which] : 0;
}
void usbTestSetValue(uint32_t which, uint32_t v) {
    if (which < kValueCount) usbTestState.value[which] = v;
}
uint32_t usbTestClientEvent(uint32_t i) {
    return i < kLogSize ? usbTestState.clientEvent[i] : 0;
}
uint32_t usbTestFunctionInitCall(uint32_t i) {
    return i < kLogSize ? usbTestState.functionInit[i] : 0;
}
uint32_t usbTestFunctionControlEvent(uint32_t i) {
    return i < kLogSize ? usbTestState.functionControl[i] : 0;
}

// A driver event as the controller driver reports it.
void usbTestDriverEvent(uint32_t event) {
    if (usbTestState.driverEventHandler != nullptr) {
        usbTestState.driverEventHandler(usbTestState.value[kRegisteredReference],
                                        static_cast<DRV_USB_EVENT>(event), nullptr);
    }
}

// The request queued on one endpoint direction: its data, size, flags; 0 without one.
uint32_t usbTestQueuedData(uint32_t ep) {
    USB_DEVICE_IRP* irp = usbTestState.queue[ep & 1U][(ep & 0x80U) ? 1 : 0];
    return irp != nullptr ? reinterpret_cast<uint32_t>(irp->data) : 0;
}
uint32_t usbTestQueuedSize(uint32_t ep) {
    USB_DEVICE_IRP* irp = usbTestState.queue[ep & 1U][(ep & 0x80U) ? 1 : 0];
    return irp != nullptr ? irp->size : 0xFFFFFFFFU;
}
uint32_t usbTestQueuedFlags(uint32_t ep) {
    USB_DEVICE_IRP* irp = usbTestState.queue[ep & 1U][(ep & 0x80U) ? 1 : 0];
    return irp != nullptr ? uint32_t{irp->flags} : 0xFFFFFFFFU;
}

// A setup packet (8 bytes at `packet`) arrives, as the driver delivers it: into the queued
// endpoint-0 receive request, which completes with SETUP. A setup packet also ends a stall of
// endpoint 0. Gives what the device answered with before the host's next token: 0 nothing,
// 1 a stall, 2 a zero-length status packet armed, 3 an IN data stage armed; 4 when no receive
// request was queued.
uint32_t usbTestSetup(const uint8_t* packet) {
    USB_DEVICE_IRP* rx = usbTestState.queue[0][0];
    if (rx == nullptr) return 4;
    usbTestState.queue[0][0] = nullptr;
    usbTestState.value[kHalted] &= ~(usbTestHaltBit(0x00) | usbTestHaltBit(0x80));
    const uint32_t stalls = usbTestState.value[kStallCount];
    memcpy(rx->data, packet, 8);
    rx->size = 8;
    rx->status = USB_DEVICE_IRP_STATUS_SETUP;
    rx->callback(rx);
    if (usbTestState.value[kStallCount] != stalls &&
        (usbTestState.value[kHalted] & usbTestHaltBit(0x80)) != 0U) {
        return 1;
    }
    USB_DEVICE_IRP* tx = usbTestState.queue[0][1];
    if (tx == nullptr) return 0;
    return tx->size == 0U ? 2 : 3;
}

// The host acknowledged the IN packet armed on endpoint 0 (data stage or status).
uint32_t usbTestInAcknowledged(void) {
    if (usbTestState.queue[0][1] == nullptr) return 0;
    usbTestComplete(0, 1, USB_DEVICE_IRP_STATUS_COMPLETED);
    return 1;
}

// The host's OUT packet on endpoint 0 with `size` bytes (0: the status packet of a read).
uint32_t usbTestOut(uint32_t size) {
    USB_DEVICE_IRP* rx = usbTestState.queue[0][0];
    if (rx == nullptr) return 0;
    rx->size = size;
    usbTestComplete(0, 0, USB_DEVICE_IRP_STATUS_COMPLETED);
    return 1;
}

}  // extern "C"

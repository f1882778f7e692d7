// The badge's USB HID application: its record, the report buffers, the task that opens the
// device layer and arms the first report receive once the host has configured the device, and
// the device-layer and HID event handlers, which attach the device when the USB supply is seen
// and flag a received report for the main loop.
#include "app.h"

#include <cstring>

#include "definitions.h"

extern "C" {

void APP_USBDeviceEventHandler(USB_DEVICE_EVENT event, void* eventData, uintptr_t context);
void APP_USBDeviceHIDEventHandler(USB_DEVICE_HID_INDEX iHID, USB_DEVICE_HID_EVENT event,
                                  void* eventData, uintptr_t userData);

APP_DATA appData;
// The receive buffer is the data area of the report transfer: the USB controller writes it
// itself, so it stays in RAM.
__attribute__((aligned(16))) uint8_t receiveDataBuffer[64];
__attribute__((aligned(16))) uint8_t transmitDataBuffer[64];

}  // extern "C"

namespace {

constexpr uintptr_t kInvalidHandle = ~uintptr_t{0};
constexpr size_t kReportSize = sizeof(receiveDataBuffer);

void ArmReceive() {
    (void)USB_DEVICE_HID_ReportReceive(0U, const_cast<uintptr_t*>(&appData.rxTransferHandle),
                                       appData.receiveDataBuffer, kReportSize);
}

}  // namespace

extern "C" {

void APP_Initialize(void) {
    appData.state = APP_STATE_INIT;
    appData.usbDevHandle = kInvalidHandle;
    appData.deviceConfigured = false;
    appData.txTransferHandle = kInvalidHandle;
    appData.rxTransferHandle = kInvalidHandle;
    appData.hidDataReceived = false;
    appData.hidDataTransmitted = true;
    appData.receiveDataBuffer = receiveDataBuffer;
    appData.transmitDataBuffer = transmitDataBuffer;
}

void APP_Tasks(void) {
    switch (appData.state) {
        case APP_STATE_INIT:
            // The device layer is ready once it has opened the controller driver.
            appData.usbDevHandle = USB_DEVICE_Open(0U, DRV_IO_INTENT_READWRITE);
            if (appData.usbDevHandle != USB_DEVICE_HANDLE_INVALID) {
                USB_DEVICE_EventHandlerSet(appData.usbDevHandle, APP_USBDeviceEventHandler, 0U);
                appData.state = APP_STATE_WAIT_FOR_CONFIGURATION;
            }
            break;
        case APP_STATE_WAIT_FOR_CONFIGURATION:
            if (appData.deviceConfigured) {
                appData.hidDataReceived = false;
                appData.hidDataTransmitted = true;
                appData.state = APP_STATE_MAIN_TASK;
                // One receive per configuration; the main loop arms the next one on the third
                // key.
                ArmReceive();
            }
            break;
        case APP_STATE_MAIN_TASK:
            // A bus reset or de-configuration in the interrupt may have raced the step above.
            if (!appData.deviceConfigured) appData.state = APP_STATE_WAIT_FOR_CONFIGURATION;
            break;
        default:
            break;
    }
}

void APP_USBDeviceEventHandler(USB_DEVICE_EVENT event, void* eventData, uintptr_t context) {
    (void)context;
    switch (event) {
        case USB_DEVICE_EVENT_RESET:
        case USB_DEVICE_EVENT_DECONFIGURED:
            appData.deviceConfigured = false;
            appData.state = APP_STATE_WAIT_FOR_CONFIGURATION;
            break;
        case USB_DEVICE_EVENT_CONFIGURED:
            appData.deviceConfigured = true;
            appData.configurationValue =
                static_cast<const USB_DEVICE_EVENT_DATA_CONFIGURED*>(eventData)->configurationValue;
            USB_DEVICE_HID_EventHandlerSet(0U, APP_USBDeviceHIDEventHandler,
                                           reinterpret_cast<uintptr_t>(&appData));
            break;
        case USB_DEVICE_EVENT_POWER_DETECTED:
            USB_DEVICE_Attach(appData.usbDevHandle);
            break;
        case USB_DEVICE_EVENT_POWER_REMOVED:
            USB_DEVICE_Detach(appData.usbDevHandle);
            break;
        default:  // errors, suspend and resume, frames, control transfers
            break;
    }
}

void APP_USBDeviceHIDEventHandler(USB_DEVICE_HID_INDEX iHID, USB_DEVICE_HID_EVENT event,
                                  void* eventData, uintptr_t userData) {
    (void)iHID;
    (void)userData;
    switch (event) {
        case USB_DEVICE_HID_EVENT_REPORT_RECEIVED: {
            const auto* received =
                static_cast<const USB_DEVICE_HID_EVENT_DATA_REPORT_RECEIVED*>(eventData);
            if (received->handle == appData.rxTransferHandle &&
                received->status == USB_DEVICE_HID_RESULT_OK) {
                // A short report leaves the rest of the buffer as an older report wrote it:
                // bytes past the received length count as zero.
                if (received->length < kReportSize) {
                    memset(appData.receiveDataBuffer + received->length, 0,
                           kReportSize - received->length);
                }
                appData.hidDataReceived = true;
            }
            break;
        }
        case USB_DEVICE_HID_EVENT_REPORT_SENT: {
            const auto* sent = static_cast<const USB_DEVICE_HID_EVENT_DATA_REPORT_SENT*>(eventData);
            if (sent->handle == appData.txTransferHandle) appData.hidDataTransmitted = true;
            break;
        }
        case USB_DEVICE_HID_EVENT_SET_IDLE:
            USB_DEVICE_ControlStatus(appData.usbDevHandle, USB_DEVICE_CONTROL_STATUS_OK);
            appData.idleRate =
                static_cast<const USB_DEVICE_HID_EVENT_DATA_SET_IDLE*>(eventData)->duration;
            break;
        case USB_DEVICE_HID_EVENT_GET_IDLE:
            USB_DEVICE_ControlSend(appData.usbDevHandle, const_cast<uint8_t*>(&appData.idleRate),
                                   1U);
            break;
        case USB_DEVICE_HID_EVENT_GET_REPORT:
        case USB_DEVICE_HID_EVENT_SET_REPORT:
        case USB_DEVICE_HID_EVENT_GET_PROTOCOL:
        case USB_DEVICE_HID_EVENT_SET_PROTOCOL:
            // The badge has no input report to give, takes its output reports on the interrupt
            // endpoint only and knows no boot protocol: a Request Error, so that the host does
            // not wait for an answer.
            USB_DEVICE_ControlStatus(appData.usbDevHandle, USB_DEVICE_CONTROL_STATUS_ERROR);
            break;
        default:  // the later events of control transfers
            break;
    }
}

}  // extern "C"

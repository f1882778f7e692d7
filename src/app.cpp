// The badge's USB HID application: its record, the report buffers and their set-up.
#include "app.h"

extern "C" {

APP_DATA appData;
// The receive buffer is the data area of the report transfer: the USB controller writes it
// itself, so it stays in RAM.
__attribute__((aligned(16))) uint8_t receiveDataBuffer[64];
__attribute__((aligned(16))) uint8_t transmitDataBuffer[64];

void APP_Initialize(void) {
    constexpr uintptr_t kInvalidHandle = ~uintptr_t{0};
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

}  // extern "C"

// The polled system tasks, one pass per call from the main loop.
#include "app.h"
#include "definitions.h"

extern "C" {

void SYS_Tasks(void) {
    USB_DEVICE_Tasks(sysObj.usbDevObject0);
    // USB controller driver: samples VBUS and reports its changes to the driver's client.
    DRV_USBFSV1_Tasks(sysObj.drvUSBFSV1Object);
    // USB HID application.
    APP_Tasks();
}

}  // extern "C"

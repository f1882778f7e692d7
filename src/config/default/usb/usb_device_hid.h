// The HID function driver as the device layer's start-up data names it: its start-up record and
// its table of operations.
#ifndef USB_DEVICE_HID_H
#define USB_DEVICE_HID_H

#include <cstddef>
#include <cstdint>

#include "usb/usb_device.h"

extern "C" {

// Start-up record of one HID instance, handed over with its interface descriptor.
struct USB_DEVICE_HID_INIT {
    size_t hidReportDescriptorSize;
    const void* hidReportDescriptor;
    size_t queueSizeReportSend;     // report sends queued at most
    size_t queueSizeReportReceive;  // report receives queued at most
};

extern const USB_DEVICE_HID_INIT hidInit0;
extern const uint8_t hid_rpt0[28];

// The HID function's operations for the device layer.
extern const USB_DEVICE_FUNCTION_DRIVER hidFuncDriver;

}  // extern "C"

#endif  // USB_DEVICE_HID_H

// What makes this USB device this device: the device, configuration and string descriptors,
// the HID report descriptor, and the constant records through which the device layer finds
// them, its function driver and the controller driver.
//
// The vendor and product identifiers and the product string are build settings
// (TAG7_USB_VENDOR_ID, TAG7_USB_PRODUCT_ID, TAG7_USB_PRODUCT; see cmake/firmware.cmake).
#include <cstddef>
#include <cstdint>

#include "driver/usb/usbfsv1/drv_usbfsv1.h"
#include "usb/usb_chapter_9.h"
#include "usb/usb_device.h"
#include "usb/usb_device_hid.h"

#if !defined(TAG7_USB_VENDOR_ID) || !defined(TAG7_USB_PRODUCT_ID) || !defined(TAG7_USB_PRODUCT)
#error "the build gives TAG7_USB_VENDOR_ID, TAG7_USB_PRODUCT_ID and TAG7_USB_PRODUCT"
#endif

// A string descriptor of N UTF-16LE code units (the core is little-endian), no terminator.
template <size_t N>
struct USB_STRING_DESCRIPTOR {
    uint8_t bLength;
    uint8_t bDscType;
    uint16_t string[N];
};

template <size_t N>
constexpr USB_STRING_DESCRIPTOR<N - 1> usbString(const char16_t (&text)[N]) {
    static_assert(N - 1 <= 126, "a string descriptor holds at most 126 code units");
    USB_STRING_DESCRIPTOR<N - 1> d{};
    d.bLength = static_cast<uint8_t>(2 + 2 * (N - 1));
    d.bDscType = USB_DESCRIPTOR_STRING;
    for (size_t i = 0; i + 1 < N; ++i) d.string[i] = static_cast<uint16_t>(text[i]);
    return d;
}

using USB_PRODUCT_STRING_DESCRIPTOR = decltype(usbString(u"" TAG7_USB_PRODUCT));

extern "C" {

extern const USB_DEVICE_DESCRIPTOR deviceDescriptor;
extern const uint8_t fullSpeedConfigurationDescriptor[41];
extern const USB_DEVICE_CONFIGURATION_DESCRIPTORS_TABLE fullSpeedConfigDescSet[1];
extern const USB_STRING_DESCRIPTOR<1> sd000;
extern const USB_STRING_DESCRIPTOR<25> sd001;
extern const USB_PRODUCT_STRING_DESCRIPTOR sd002;
extern const USB_DEVICE_STRING_DESCRIPTORS_TABLE stringDescriptors[3];

const USB_DEVICE_DESCRIPTOR deviceDescriptor = {
    .bLength = 0x12,
    .bDescriptorType = USB_DESCRIPTOR_DEVICE,
    .bcdUSB = 0x0200,
    .bDeviceClass = 0x00,  // class given per interface
    .bDeviceSubClass = 0x00,
    .bDeviceProtocol = 0x00,
    .bMaxPacketSize0 = 64,
    .idVendor = TAG7_USB_VENDOR_ID,
    .idProduct = TAG7_USB_PRODUCT_ID,
    .bcdDevice = 0x0100,
    .iManufacturer = 0x01,
    .iProduct = 0x02,
    .iSerialNumber = 0x00,
    .bNumConfigurations = 0x01,
};

// The HID report descriptor: a vendor-defined application collection with one 64-byte input
// report and one 64-byte output report of 8-bit fields, no report ID.
const uint8_t hid_rpt0[28] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (application)
    0x19, 0x01,        //   Usage Minimum (1)
    0x29, 0x40,        //   Usage Maximum (64)
    0x15, 0x01,        //   Logical Minimum (1)
    0x25, 0x40,        //   Logical Maximum (64)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x81, 0x00,        //   Input (data, array, absolute)
    0x19, 0x01,        //   Usage Minimum (1)
    0x29, 0x40,        //   Usage Maximum (64)
    0x91, 0x00,        //   Output (data, array, absolute)
    0xC0,              // End Collection
};

// Configuration 1: one HID interface with interrupt endpoints 0x81 IN and 0x01 OUT of 64 bytes,
// polled every frame.
const uint8_t fullSpeedConfigurationDescriptor[41] = {
    // Configuration: 41 bytes in all, one interface, value 1, no string, self-powered without
    // remote wakeup, 100 mA.
    0x09, USB_DESCRIPTOR_CONFIGURATION, 0x29, 0x00, 0x01, 0x01, 0x00,
    USB_ATTRIBUTE_DEFAULT | USB_ATTRIBUTE_SELF_POWERED, 0x32,
    // Interface 0, setting 0, two endpoints, HID without boot protocol, no string.
    0x09, USB_DESCRIPTOR_INTERFACE, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,
    // HID 1.11, not localised, one report descriptor of 28 bytes.
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, sizeof(hid_rpt0), 0x00,
    // Endpoint 0x81 IN, interrupt, 64 bytes, every 1 ms.
    0x07, USB_DESCRIPTOR_ENDPOINT, 0x81, 0x03, 0x40, 0x00, 0x01,
    // Endpoint 0x01 OUT, interrupt, 64 bytes, every 1 ms.
    0x07, USB_DESCRIPTOR_ENDPOINT, 0x01, 0x03, 0x40, 0x00, 0x01};

const USB_DEVICE_CONFIGURATION_DESCRIPTORS_TABLE fullSpeedConfigDescSet[1] = {
    fullSpeedConfigurationDescriptor};

// String 0: the one language, English (United States).
constinit const USB_STRING_DESCRIPTOR<1> sd000 = {
    .bLength = 4, .bDscType = USB_DESCRIPTOR_STRING, .string = {0x0409}};
constinit const USB_STRING_DESCRIPTOR<25> sd001 = usbString(u"Velmarion Technology Inc.");
constinit const USB_PRODUCT_STRING_DESCRIPTOR sd002 = usbString(u"" TAG7_USB_PRODUCT);

// In index order: the string lookup serves index i of the one language from entry i.
const USB_DEVICE_STRING_DESCRIPTORS_TABLE stringDescriptors[3] = {
    &sd000.bLength,
    &sd001.bLength,
    &sd002.bLength,
};

const USB_DEVICE_HID_INIT hidInit0 = {
    .hidReportDescriptorSize = sizeof(hid_rpt0),
    .hidReportDescriptor = hid_rpt0,
    .queueSizeReportSend = 1,
    .queueSizeReportReceive = 1,
};

// The HID function owns interface 0 of configuration 1 at full and high speed; these values
// agree with the configuration descriptor.
const USB_DEVICE_FUNCTION_REGISTRATION_TABLE funcRegistrationTable[1] = {{
    .speed = static_cast<USB_SPEED>(USB_SPEED_HIGH | USB_SPEED_FULL),
    .configurationValue = 1,
    .interfaceNumber = 0,
    .numberOfInterfaces = 1,
    .funcDriverIndex = 0,
    .funcDriverInit = const_cast<USB_DEVICE_HID_INIT*>(&hidInit0),
    .driver = &hidFuncDriver,
}};

const USB_DEVICE_MASTER_DESCRIPTOR usbMasterDescriptor = {
    .deviceDescriptor = &deviceDescriptor,
    .configDescriptorCount = 1,
    .configDescriptorTable = fullSpeedConfigDescSet,
    .highSpeedDeviceDescriptor = nullptr,
    .highSpeedConfigDescriptorCount = 0,
    .highSpeedConfigDescriptorTable = nullptr,
    .stringDescCount = 3,
    .stringDescriptorTable = stringDescriptors,
    .fullSpeedDeviceQualifier = nullptr,
    .highSpeedDeviceQualifier = nullptr,
    .bosDescriptor = nullptr,
};

const USB_DEVICE_INIT usbDevInitData = {
    .moduleInit = {0U},
    .usbID = 0,
    .stopInIdle = false,
    .suspendInSleep = false,
    .interruptSource = 0,
    .interruptSourceUSBDma = 0,
    .endpointTable = nullptr,
    .registeredFuncCount = 1,
    .registeredFunctions = funcRegistrationTable,
    .usbMasterDescriptor = &usbMasterDescriptor,
    .deviceSpeed = USB_SPEED_FULL,
    .queueSizeEndpointRead = 0,
    .queueSizeEndpointWrite = 0,
    .driverIndex = 0,
    .usbDriverInterface = &gDrvUSBFSV1DeviceInterface,
};

}  // extern "C"

static_assert(sizeof(fullSpeedConfigurationDescriptor) == 9 + 9 + 9 + 7 + 7);

// The standard USB device framework (USB 2.0, chapter 9): the setup packet, request codes,
// descriptor types, feature selectors and the layouts of the standard descriptors.
#ifndef USB_CHAPTER_9_H
#define USB_CHAPTER_9_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Endpoint number in bits 3:0, direction in bit 7 (1 = IN), as in bEndpointAddress.
typedef uint8_t USB_ENDPOINT_ADDRESS;

// A 16-bit little-endian field of a setup packet.
union USB_WORD_VAL {
    uint16_t Val;
    uint8_t v[2];
    struct {
        uint8_t LB;
        uint8_t HB;
    };
};

// The eight bytes of a control request as they arrive, with the usual views of each field.
union USB_SETUP_PACKET {
    struct {
        uint8_t bmRequestType;
        uint8_t bRequest;
        uint16_t wValue;
        uint16_t wIndex;
        uint16_t wLength;
    };
    struct {
        uint8_t : 8;
        uint8_t : 8;
        USB_WORD_VAL W_Value;
        USB_WORD_VAL W_Index;
        USB_WORD_VAL W_Length;
    };
    struct {
        uint8_t Recipient : 5;  // 0 device, 1 interface, 2 endpoint, 3 other
        uint8_t RequestType : 2;
        uint8_t DataDir : 1;  // 1 = device to host
        uint8_t : 8;
        uint8_t bFeature;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
    };
    union {
        uint8_t bmRequestType;
        struct {
            uint8_t recipient : 5;
            uint8_t type : 2;
            uint8_t direction : 1;
        };
    } requestInfo;
    struct {
        uint8_t : 8;
        uint8_t : 8;
        uint8_t bDscIndex;
        uint8_t bDescriptorType;
        uint16_t wLangID;
        uint8_t : 8;
        uint8_t : 8;
    };
    struct {
        uint8_t : 8;
        uint8_t : 8;
        uint8_t bDevADR;
        uint8_t bDevADRH;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
    };
    struct {
        uint8_t : 8;
        uint8_t : 8;
        uint8_t bConfigurationValue;
        uint8_t bCfgRSD;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
    };
    struct {
        uint8_t : 8;
        uint8_t : 8;
        uint8_t bAltID;
        uint8_t bAltID_H;
        uint8_t bIntfID;
        uint8_t bIntfID_H;
        uint8_t : 8;
        uint8_t : 8;
    };
    struct {
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t bEPID;
        uint8_t bEPID_H;
        uint8_t : 8;
        uint8_t : 8;
    };
    struct {
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t EPNum : 4;
        uint8_t : 3;
        uint8_t EPDir : 1;
        uint8_t : 8;
        uint8_t : 8;
        uint8_t : 8;
    };
};

static_assert(sizeof(USB_SETUP_PACKET) == 8);
static_assert(offsetof(USB_SETUP_PACKET, wLength) == 6);

// bmRequestType bits 4:0.
enum : uint8_t {
    USB_SETUP_RECIPIENT_DEVICE = 0,
    USB_SETUP_RECIPIENT_INTERFACE = 1,
    USB_SETUP_RECIPIENT_ENDPOINT = 2,
    USB_SETUP_RECIPIENT_OTHER = 3,
};

// bmRequestType bits 6:5.
enum : uint8_t {
    USB_SETUP_REQUEST_TYPE_STANDARD = 0,
    USB_SETUP_REQUEST_TYPE_CLASS = 1,
    USB_SETUP_REQUEST_TYPE_VENDOR = 2,
    USB_SETUP_REQUEST_TYPE_RESERVED = 3,
};

// bmRequestType bit 7.
enum : uint8_t {
    USB_SETUP_REQUEST_DIRECTION_HOST_TO_DEVICE = 0,
    USB_SETUP_REQUEST_DIRECTION_DEVICE_TO_HOST = 1,
};

// Standard request codes (bRequest).
enum : uint8_t {
    USB_REQUEST_GET_STATUS = 0,
    USB_REQUEST_CLEAR_FEATURE = 1,
    USB_REQUEST_SET_FEATURE = 3,
    USB_REQUEST_SET_ADDRESS = 5,
    USB_REQUEST_GET_DESCRIPTOR = 6,
    USB_REQUEST_SET_DESCRIPTOR = 7,
    USB_REQUEST_GET_CONFIGURATION = 8,
    USB_REQUEST_SET_CONFIGURATION = 9,
    USB_REQUEST_GET_INTERFACE = 10,
    USB_REQUEST_SET_INTERFACE = 11,
    USB_REQUEST_SYNCH_FRAME = 12,
};

// Descriptor types (high byte of wValue in GET_DESCRIPTOR, bDescriptorType).
enum : uint8_t {
    USB_DESCRIPTOR_DEVICE = 1,
    USB_DESCRIPTOR_CONFIGURATION = 2,
    USB_DESCRIPTOR_STRING = 3,
    USB_DESCRIPTOR_INTERFACE = 4,
    USB_DESCRIPTOR_ENDPOINT = 5,
    USB_DESCRIPTOR_DEVICE_QUALIFIER = 6,
    USB_DESCRIPTOR_OTHER_SPEED = 7,
};

// Feature selectors (wValue of SET_FEATURE and CLEAR_FEATURE).
enum : uint8_t {
    USB_FEATURE_SELECTOR_ENDPOINT_HALT = 0,
    USB_FEATURE_SELECTOR_DEVICE_REMOTE_WAKEUP = 1,
    USB_FEATURE_SELECTOR_TEST_MODE = 2,
};

// Configuration descriptor: the offsets that the device layer reads.
enum : uint8_t {
    USB_CONFIGURATION_DESCRIPTOR_TOTAL_LENGTH_OFFSET = 2,  // wTotalLength, little-endian
    USB_CONFIGURATION_DESCRIPTOR_VALUE_OFFSET = 5,         // bConfigurationValue
    USB_CONFIGURATION_DESCRIPTOR_ATTRIBUTES_OFFSET = 7,    // bmAttributes
};
// bmAttributes: bit 7 always set, bit 6 self-powered, bit 5 remote wakeup.
#define USB_ATTRIBUTE_DEFAULT 0x80U
#define USB_ATTRIBUTE_SELF_POWERED 0x40U
#define USB_ATTRIBUTE_REMOTE_WAKEUP 0x20U

// The 18-byte device descriptor.
struct __attribute__((packed)) USB_DEVICE_DESCRIPTOR {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

// The 10-byte device qualifier of a device that runs at full and high speed.
struct __attribute__((packed)) USB_DEVICE_QUALIFIER {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint8_t bNumConfigurations;
    uint8_t bReserved;
};

static_assert(sizeof(USB_DEVICE_QUALIFIER) == 10);

}  // extern "C"

#endif  // USB_CHAPTER_9_H

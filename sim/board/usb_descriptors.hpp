// USB standard and HID descriptors as a host decodes them: the device descriptor, the
// configuration descriptor set (interfaces, their HID class descriptor and endpoints), string
// descriptors, and a text of the whole device in the layout of `lsusb -v`.
//
// The decoders take the bytes as the device sent them and never read past them; what does not
// fit the descriptor rules (a bLength that runs past the data, a wrong type, an HID or endpoint
// descriptor before any interface) goes into `problems`, and decoding stops where the walk
// cannot go on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

using UsbBytes = std::vector<uint8_t>;

struct UsbDeviceDescriptor {
    uint8_t bLength = 0, bDescriptorType = 0;
    uint16_t bcdUSB = 0;
    uint8_t bDeviceClass = 0, bDeviceSubClass = 0, bDeviceProtocol = 0, bMaxPacketSize0 = 0;
    uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
    uint8_t iManufacturer = 0, iProduct = 0, iSerialNumber = 0, bNumConfigurations = 0;
    // Nothing unless `bytes` holds 18 bytes or more.
    static std::optional<UsbDeviceDescriptor> parse(const UsbBytes& bytes);
};

struct UsbEndpointDescriptor {
    uint8_t bLength = 0, bDescriptorType = 0, bEndpointAddress = 0, bmAttributes = 0;
    uint16_t wMaxPacketSize = 0;
    uint8_t bInterval = 0;
};

struct UsbHidDescriptor {
    uint8_t bLength = 0, bDescriptorType = 0;
    uint16_t bcdHID = 0;
    uint8_t bCountryCode = 0, bNumDescriptors = 0;
    struct ClassDescriptor {
        uint8_t bDescriptorType = 0;
        uint16_t wDescriptorLength = 0;
    };
    std::vector<ClassDescriptor> descriptors;
    // wDescriptorLength of the report descriptor (type 0x22), 0 when none is listed.
    uint16_t reportLength() const;
};

struct UsbInterfaceDescriptor {
    uint8_t bLength = 0, bDescriptorType = 0, bInterfaceNumber = 0, bAlternateSetting = 0,
            bNumEndpoints = 0, bInterfaceClass = 0, bInterfaceSubClass = 0, bInterfaceProtocol = 0,
            iInterface = 0;
    std::optional<UsbHidDescriptor> hid;
    std::vector<UsbEndpointDescriptor> endpoints;
    UsbBytes reportDescriptor;  // as the host read it (empty: not read)
};

struct UsbConfigurationDescriptor {
    uint8_t bLength = 0, bDescriptorType = 0;
    uint16_t wTotalLength = 0;
    uint8_t bNumInterfaces = 0, bConfigurationValue = 0, iConfiguration = 0, bmAttributes = 0,
            bMaxPower = 0;  // in units of 2 mA
    std::vector<UsbInterfaceDescriptor> interfaces;
    std::vector<std::string> problems;
    // The whole set (header, then the descriptors it is followed by). Nothing unless `bytes`
    // holds at least the 9-byte header.
    static std::optional<UsbConfigurationDescriptor> parse(const UsbBytes& bytes);
};

// A string descriptor's text (UTF-16LE to UTF-8); nothing when bLength or the type is wrong.
std::optional<std::string> parseUsbString(const UsbBytes& bytes);
// The language identifiers of string descriptor 0.
std::vector<uint16_t> parseUsbLanguages(const UsbBytes& bytes);

// One HID report descriptor item.
struct HidItem {
    enum class Type : uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 } type;
    uint8_t tag = 0;
    UsbBytes data;
    uint32_t value() const;  // the data, little endian, unsigned
};
// The items of a report descriptor; false (with the items so far) when an item runs past the
// end or a long item is met.
bool parseHidItems(const UsbBytes& bytes, std::vector<HidItem>& items);

// All a host has learned of a device.
struct UsbDeviceInfo {
    uint8_t address = 0;
    UsbBytes deviceBytes, configurationBytes;
    UsbDeviceDescriptor device;
    UsbConfigurationDescriptor configuration;
    std::vector<uint16_t> languages;
    std::map<uint8_t, UsbBytes> stringBytes;  // by index, as read (language 0x0409 or first)
    std::map<uint8_t, std::string> strings;
    std::optional<uint16_t> deviceStatus;  // GET_STATUS(device), when asked
    std::string string(uint8_t index) const;
};

// The device as `lsusb -v` prints one (bus `bus`, device number = address).
std::string lsusbText(const UsbDeviceInfo& info, unsigned bus = 1);

// "12 01 00 02"
std::string hexBytes(const UsbBytes& bytes);

}  // namespace zsim

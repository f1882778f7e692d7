/*
 * Decodes raw USB descriptor bytes into structs and prints them in the layout of lsusb -v. Device
 * and configuration parsing gives an empty optional when the fixed header is incomplete; trouble
 * further into a configuration is collected as text in `problems`, so what was decoded can still
 * be shown. lsusbText() works from a filled UsbDeviceInfo and parses only HID report descriptors
 * itself, through parseHidItems(). String fields are indexes that UsbDeviceInfo::string()
 * resolves.
 */
#include "usb_descriptors.hpp"

#include <cstdio>

namespace zsim {

namespace {

// USB sends the low byte first: 34 12 reads as 0x1234. There is no range check, so callers make
// sure that at + 1 is inside the data.
uint16_t le16(const UsbBytes& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

// snprintf cuts the result at 255 characters. The arguments must match the format, since they pass
// through unchecked by type.
std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// UTF-16 code units to UTF-8 (unpaired surrogates as U+FFFD).
std::string utf8(const std::vector<uint16_t>& units) {
    std::string s;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // A high surrogate followed by a low one forms a single character, and ++i consumes the
        // second unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // The size of the code point picks one to four bytes; the lead byte marks the length and
        // each following byte carries six bits.
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            // 0xE9 becomes C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29,
            // into the second.
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            s += char(0xF0 | c >> 18);
            s += char(0x80 | (c >> 12 & 0x3F));
            s += char(0x80 | (c >> 6 & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

}  // namespace

std::string hexBytes(const UsbBytes& bytes) {
    std::string s;
    // The space goes before every byte but the first, so there is none at the end, and empty input
    // gives an empty string.
    for (size_t i = 0; i < bytes.size(); ++i) s += format(i ? " %02X" : "%02X", bytes[i]);
    return s;
}

std::optional<UsbDeviceDescriptor> UsbDeviceDescriptor::parse(const UsbBytes& b) {
    // A standard device descriptor has 18 bytes. Further bytes are ignored, and the length and
    // type fields are stored as received, without a check.
    if (b.size() < 18) return std::nullopt;
    UsbDeviceDescriptor d;
    d.bLength = b[0];
    d.bDescriptorType = b[1];
    d.bcdUSB = le16(b, 2);
    d.bDeviceClass = b[4];
    d.bDeviceSubClass = b[5];
    d.bDeviceProtocol = b[6];
    d.bMaxPacketSize0 = b[7];
    d.idVendor = le16(b, 8);
    d.idProduct = le16(b, 10);
    d.bcdDevice = le16(b, 12);
    d.iManufacturer = b[14];
    d.iProduct = b[15];
    d.iSerialNumber = b[16];
    d.bNumConfigurations = b[17];
    return d;
}

uint16_t UsbHidDescriptor::reportLength() const {
    // Type 0x22 is a report descriptor. The first such entry counts, and 0 means that none is
    // listed.
    for (const auto& c : descriptors)
        if (c.bDescriptorType == 0x22) return c.wDescriptorLength;
    return 0;
}

std::optional<UsbConfigurationDescriptor> UsbConfigurationDescriptor::parse(const UsbBytes& b) {
    // The nine fixed bytes of the header must be there before any field is read.
    if (b.size() < 9) return std::nullopt;
    UsbConfigurationDescriptor c;
    c.bLength = b[0];
    c.bDescriptorType = b[1];
    c.wTotalLength = le16(b, 2);
    c.bNumInterfaces = b[4];
    c.bConfigurationValue = b[5];
    c.iConfiguration = b[6];
    c.bmAttributes = b[7];
    c.bMaxPower = b[8];
    // From here on, oddities are noted and parsing goes on, so a listing can show both the data
    // and what is wrong with it.
    if (c.bLength != 9) c.problems.push_back(format("configuration: bLength %u", c.bLength));
    if (c.bDescriptorType != 2)
        c.problems.push_back(format("configuration: bDescriptorType %u", c.bDescriptorType));
    // The walk below is bounded by the bytes really read, never by wTotalLength, so a wrong total
    // costs only this note.
    if (c.wTotalLength != b.size())
        c.problems.push_back(
            format("configuration: wTotalLength %u, %zu bytes read", c.wTotalLength, b.size()));
    // The first descriptor follows the header at the header's own bLength. A length of 0 or 1
    // cannot even cover the length and type bytes, so the standard 9 is used instead.
    size_t at = c.bLength >= 2 ? c.bLength : 9;
    // Two bytes, length and type, must remain before either is read.
    while (at + 2 <= b.size()) {
        const uint8_t len = b[at], type = b[at + 1];
        // A length of 0 would keep the walk in place forever, and one beyond the end would read
        // outside the data. Either way the start of the next descriptor is unknown, so the walk
        // ends.
        if (len < 2 || at + len > b.size()) {
            c.problems.push_back(
                format("descriptor at offset %zu: bLength %u runs past the data", at, len));
            break;
        }
        // A copy of just this descriptor, so the offsets below match the field offsets of the USB
        // layout and d.size() equals len.
        const UsbBytes d(b.begin() + long(at), b.begin() + long(at + len));
        // Type 4 is an interface, 5 an endpoint and 0x21 a HID descriptor. Each alternate setting
        // has its own interface descriptor and so becomes its own entry.
        if (type == 4) {
            if (len < 9) {
                c.problems.push_back(format("interface at offset %zu: bLength %u", at, len));
            } else {
                UsbInterfaceDescriptor i;
                i.bLength = d[0];
                i.bDescriptorType = d[1];
                i.bInterfaceNumber = d[2];
                i.bAlternateSetting = d[3];
                i.bNumEndpoints = d[4];
                i.bInterfaceClass = d[5];
                i.bInterfaceSubClass = d[6];
                i.bInterfaceProtocol = d[7];
                i.iInterface = d[8];
                c.interfaces.push_back(i);
            }
        } else if (type == 0x21 || type == 5) {
            // HID and endpoint descriptors do not name their interface; they belong to the one
            // listed before them, which is why back() is used below.
            if (c.interfaces.empty()) {
                c.problems.push_back(
                    format("descriptor type 0x%02X at offset %zu before any "
                           "interface",
                           type, at));
            } else if (type == 0x21) {
                UsbHidDescriptor h;
                if (len < 6) {
                    c.problems.push_back(
                        format("HID descriptor at offset %zu: bLength %u", at, len));
                } else {
                    h.bLength = d[0];
                    h.bDescriptorType = d[1];
                    h.bcdHID = le16(d, 2);
                    h.bCountryCode = d[4];
                    h.bNumDescriptors = d[5];
                    // After six fixed bytes come entries of three: a type and a 16-bit length. A
                    // bLength of 9 holds one entry, 12 holds two, and an incomplete entry at the
                    // end is left out.
                    for (size_t k = 6; k + 3 <= d.size(); k += 3)
                        h.descriptors.push_back({d[k], le16(d, k + 1)});
                    // The entries are counted by what fits in the descriptor. A differing
                    // bNumDescriptors is only noted, and the descriptor is kept.
                    if (h.descriptors.size() != h.bNumDescriptors)
                        c.problems.push_back(
                            format("HID descriptor: bNumDescriptors %u, %zu "
                                   "listed",
                                   h.bNumDescriptors, h.descriptors.size()));
                    c.interfaces.back().hid = h;
                }
            } else if (len < 7) {
                c.problems.push_back(format("endpoint at offset %zu: bLength %u", at, len));
            } else {
                // Filled by position, so this order has to follow the member order of
                // UsbEndpointDescriptor: length, type, address, attributes, packet size, interval.
                c.interfaces.back().endpoints.push_back({d[0], d[1], d[2], d[3], le16(d, 4), d[6]});
            }
        }
        // Other descriptor types reach this step without a note and are passed over by their
        // length.
        at += len;
    }
    // True when exactly one byte is left over, too few for a length and a type. After a break at
    // least two bytes remain, so a bad length is not reported a second time here.
    if (at != b.size() && at + 2 > b.size() && at < b.size())
        c.problems.push_back(format("%zu stray bytes at the end", b.size() - at));
    return c;
}

std::optional<std::string> parseUsbString(const UsbBytes& b) {
    // The length byte must equal the bytes read and be even, as two header bytes and whole 16-bit
    // units make it, and type 3 marks a string. 04 03 41 00 gives "A"; a bare 02 03 gives an empty
    // string, which differs from no result.
    if (b.size() < 2 || b[0] != b.size() || b[0] % 2 != 0 || b[1] != 3) return std::nullopt;
    std::vector<uint16_t> units;
    for (size_t i = 2; i + 1 < b.size(); i += 2) units.push_back(le16(b, i));
    return utf8(units);
}

std::vector<uint16_t> parseUsbLanguages(const UsbBytes& b) {
    std::vector<uint16_t> ids;
    if (b.size() < 2 || b[1] != 3) return ids;
    // Less strict than parseUsbString(): the smaller of the stated and the real length bounds the
    // loop. 04 03 09 04 gives the single id 0x0409, and an odd byte at the end is dropped.
    const size_t end = std::min<size_t>(b[0], b.size());
    for (size_t i = 2; i + 1 < end; i += 2) ids.push_back(le16(b, i));
    return ids;
}

uint32_t HidItem::value() const {
    uint32_t v = 0;
    // Runs from the last byte to the first because the data is little-endian: 34 12 gives 0x1234.
    // No data gives 0. The result is unsigned, so a single FF is 255 and not -1.
    for (size_t i = data.size(); i-- > 0;) v = v << 8 | data[i];
    return v;
}

// On failure, items keeps what was decoded up to that point; reportText() relies on this to print
// the items before the break.
bool parseHidItems(const UsbBytes& b, std::vector<HidItem>& items) {
    items.clear();
    size_t at = 0;
    while (at < b.size()) {
        const uint8_t prefix = b[at];
        if (prefix == 0xFE) return false;  // long item: not used by this device class
        // The low two bits are a size code, where 3 stands for four bytes: prefix 0x27 is followed
        // by four data bytes, 0x26 by two.
        const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        // The prefix and all its data must fit, otherwise the item is not added.
        if (at + 1 + size > b.size()) return false;
        HidItem it;
        // Prefix 0x05 splits into size 1, type 1 (Global) and tag 0, which hidItemName() shows as
        // "Usage Page".
        it.type = HidItem::Type(prefix >> 2 & 3);
        it.tag = uint8_t(prefix >> 4);
        it.data.assign(b.begin() + long(at + 1), b.begin() + long(at + 1 + size));
        items.push_back(std::move(it));
        at += 1 + size;
    }
    return true;
}

std::string UsbDeviceInfo::string(uint8_t index) const {
    const auto it = strings.find(index);
    // Index 0 means "no string" in USB descriptors, so it gives an empty result whatever the map
    // holds. An index missing from the map gives the same, and field() then prints the number
    // alone.
    return index && it != strings.end() ? it->second : std::string();
}

// ---------------------------------------------------------------------------------------------
// lsusb -v

namespace {

// A field: its name at `indent`, the value right-aligned to column indent + 25, then the text.
std::string field(int indent, const char* name, const std::string& value,
                  const std::string& text = {}) {
    std::string s(size_t(indent), ' ');
    s += name;
    const size_t col = size_t(indent) + 25;
    // For indent 2, "bLength" and "18", the column is 27 and the padding 27 - 9 - 2 = 16. A value
    // too long for the column gets one space; the comparison also keeps the unsigned subtraction
    // from wrapping.
    const size_t pad = s.size() + value.size() < col ? col - s.size() - value.size() : 1;
    // The separating space is added even when text is empty; the loop after it trims it off again.
    s += std::string(pad, ' ') + value + " " + text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s + "\n";
}
std::string num(unsigned v) {
    return format("%u", v);
}
std::string hex2(unsigned v) {
    return format("0x%02x", v);
}
std::string hex4(unsigned v) {
    return format("0x%04x", v);
}
std::string bcd(unsigned v) {
    // Each hex digit stands for a decimal one: 0x0200 prints as 2.00 and 0x0110 as 1.10.
    return format("%x.%02x", v >> 8, v & 0xFF);
}

const char* className(uint8_t c) {
    switch (c) {
        case 0:
            return "(Defined at Interface level)";
        case 3:
            return "Human Interface Device";
        case 0xFF:
            return "Vendor Specific Class";
        default:
            // The empty text leaves just the class number on the line.
            return "";
    }
}

const char* hidItemName(const HidItem& it) {
    // Each table has 16 entries because a tag is four bits, so every tag from parseHidItems() is a
    // valid index. Entries not listed are null and end up as "Unknown".
    static const char* const kMain[16] = {
        nullptr, nullptr, nullptr,  nullptr,      nullptr,   nullptr,         nullptr,
        nullptr, "Input", "Output", "Collection", "Feature", "End Collection"};
    static const char* const kGlobal[16] = {"Usage Page",
                                            "Logical Minimum",
                                            "Logical Maximum",
                                            "Physical Minimum",
                                            "Physical Maximum",
                                            "Unit Exponent",
                                            "Unit",
                                            "Report Size",
                                            "Report ID",
                                            "Report Count",
                                            "Push",
                                            "Pop"};
    static const char* const kLocal[16] = {"Usage",
                                           "Usage Minimum",
                                           "Usage Maximum",
                                           "Designator Index",
                                           "Designator Minimum",
                                           "Designator Maximum",
                                           nullptr,
                                           "String Index",
                                           "String Minimum",
                                           "String Maximum",
                                           "Delimiter"};
    const char* name = nullptr;
    switch (it.type) {
        case HidItem::Type::Main:
            name = kMain[it.tag];
            break;
        case HidItem::Type::Global:
            name = kGlobal[it.tag];
            break;
        case HidItem::Type::Local:
            name = kLocal[it.tag];
            break;
        case HidItem::Type::Reserved:
            break;
    }
    return name ? name : "Unknown";
}

std::string reportText(const UsbBytes& report, int indent) {
    const std::string pad(size_t(indent), ' ');
    std::string s = pad + format("Report Descriptor: (length is %zu)\n", report.size());
    std::vector<HidItem> items;
    // The items are printed whether or not parsing got to the end; the result only decides on the
    // closing note.
    const bool whole = parseHidItems(report, items);
    static const char* const kType[] = {"Main  ", "Global", "Local ", "Reserved"};
    for (const HidItem& it : items) {
        std::string data;
        for (uint8_t b : it.data) data += format("0x%02x ", b);
        // kType is indexed by the two type bits of the prefix, so its order must stay Main,
        // Global, Local, Reserved.
        s += pad + format("  Item(%s): %s, data= [ %s] %u\n", kType[unsigned(it.type)],
                          hidItemName(it), data.c_str(), it.value());
    }
    if (!whole) s += pad + "  ** item runs past the end of the descriptor **\n";
    return s;
}

std::string endpointText(const UsbEndpointDescriptor& e) {
    static const char* const kTransfer[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
    std::string s = "      Endpoint Descriptor:\n";
    s += field(8, "bLength", num(e.bLength));
    s += field(8, "bDescriptorType", num(e.bDescriptorType));
    // Bit 7 of the address is the direction and the low four bits are the number: 0x81 prints as
    // "EP 1 IN".
    s += field(
        8, "bEndpointAddress", hex2(e.bEndpointAddress),
        format(" EP %u %s", e.bEndpointAddress & 0x0F, e.bEndpointAddress & 0x80 ? "IN" : "OUT"));
    s += field(8, "bmAttributes", num(e.bmAttributes));
    // The low two bits of bmAttributes select the transfer type, and the mask keeps the index
    // within the four names.
    s += "          Transfer Type            " + std::string(kTransfer[e.bmAttributes & 3]) + "\n";
    s += "          Synch Type               None\n";
    s += "          Usage Type               Data\n";
    // Bits 0..10 are the packet size and bits 11..12 the additional transactions per microframe.
    // 0x0040 prints as "1x 64 bytes", 0x1400 as "3x 1024 bytes".
    s += field(8, "wMaxPacketSize", hex4(e.wMaxPacketSize),
               format(" %ux %u bytes", 1 + (e.wMaxPacketSize >> 11 & 3), e.wMaxPacketSize & 0x7FF));
    s += field(8, "bInterval", num(e.bInterval));
    return s;
}

}  // namespace

std::string lsusbText(const UsbDeviceInfo& info, unsigned bus) {
    const UsbDeviceDescriptor& d = info.device;
    // Looked up once, as both names appear in the heading and again beside their index fields.
    std::string vendor = info.string(d.iManufacturer), product = info.string(d.iProduct);
    std::string s =
        format("Bus %03u Device %03u: ID %04x:%04x", bus, info.address, d.idVendor, d.idProduct);
    if (!vendor.empty()) s += " " + vendor;
    if (!product.empty()) s += " " + product;
    s += "\nDevice Descriptor:\n";
    s += field(2, "bLength", num(d.bLength));
    s += field(2, "bDescriptorType", num(d.bDescriptorType));
    s += field(2, "bcdUSB", bcd(d.bcdUSB));
    s += field(2, "bDeviceClass", num(d.bDeviceClass), className(d.bDeviceClass));
    s += field(2, "bDeviceSubClass", num(d.bDeviceSubClass));
    s += field(2, "bDeviceProtocol", num(d.bDeviceProtocol));
    s += field(2, "bMaxPacketSize0", num(d.bMaxPacketSize0));
    s += field(2, "idVendor", hex4(d.idVendor));
    s += field(2, "idProduct", hex4(d.idProduct));
    s += field(2, "bcdDevice", bcd(d.bcdDevice));
    s += field(2, "iManufacturer", num(d.iManufacturer), vendor);
    s += field(2, "iProduct", num(d.iProduct), product);
    s += field(2, "iSerial", num(d.iSerialNumber), info.string(d.iSerialNumber));
    s += field(2, "bNumConfigurations", num(d.bNumConfigurations));
    // The raw bytes tell whether a configuration was read at all. Without them the whole section
    // is left out, including its problem notes.
    if (!info.configurationBytes.empty()) {
        const UsbConfigurationDescriptor& c = info.configuration;
        s += "  Configuration Descriptor:\n";
        s += field(4, "bLength", num(c.bLength));
        s += field(4, "bDescriptorType", num(c.bDescriptorType));
        s += field(4, "wTotalLength", hex4(c.wTotalLength));
        s += field(4, "bNumInterfaces", num(c.bNumInterfaces));
        s += field(4, "bConfigurationValue", num(c.bConfigurationValue));
        s += field(4, "iConfiguration", num(c.iConfiguration), info.string(c.iConfiguration));
        s += field(4, "bmAttributes", hex2(c.bmAttributes));
        // Bit 7 of bmAttributes is reserved and has to be 1 by the USB specification. Bits 6 and 5
        // say what the configuration supports.
        if (!(c.bmAttributes & 0x80)) s += "      (Missing must-be-set bit!)\n";
        if (c.bmAttributes & 0x40) s += "      Self Powered\n";
        if (c.bmAttributes & 0x20) s += "      Remote Wakeup\n";
        // The field counts in units of 2 mA, so 50 prints as 100mA.
        s += field(4, "MaxPower", format("%umA", c.bMaxPower * 2u));
        for (const UsbInterfaceDescriptor& i : c.interfaces) {
            s += "    Interface Descriptor:\n";
            s += field(6, "bLength", num(i.bLength));
            s += field(6, "bDescriptorType", num(i.bDescriptorType));
            s += field(6, "bInterfaceNumber", num(i.bInterfaceNumber));
            s += field(6, "bAlternateSetting", num(i.bAlternateSetting));
            s += field(6, "bNumEndpoints", num(i.bNumEndpoints));
            s += field(6, "bInterfaceClass", num(i.bInterfaceClass), className(i.bInterfaceClass));
            s += field(6, "bInterfaceSubClass", num(i.bInterfaceSubClass));
            s += field(6, "bInterfaceProtocol", num(i.bInterfaceProtocol));
            s += field(6, "iInterface", num(i.iInterface), info.string(i.iInterface));
            // Set only for an interface that had a HID descriptor after it in the configuration.
            if (i.hid) {
                const UsbHidDescriptor& h = *i.hid;
                s += "        HID Device Descriptor:\n";
                s += field(10, "bLength", num(h.bLength));
                s += field(10, "bDescriptorType", num(h.bDescriptorType));
                s += field(10, "bcdHID", bcd(h.bcdHID));
                s += field(10, "bCountryCode", num(h.bCountryCode),
                           h.bCountryCode ? "" : "Not supported");
                s += field(10, "bNumDescriptors", num(h.bNumDescriptors));
                for (const auto& cd : h.descriptors) {
                    s += field(10, "bDescriptorType", num(cd.bDescriptorType),
                               cd.bDescriptorType == 0x22 ? "Report" : "");
                    s += field(10, "wDescriptorLength", num(cd.wDescriptorLength));
                }
                // UsbConfigurationDescriptor::parse() does not fill reportDescriptor, as it is not
                // part of the configuration bytes; whoever builds `info` has to add it, or the
                // listing says it is unavailable.
                if (!i.reportDescriptor.empty())
                    s += reportText(i.reportDescriptor, 10);
                else
                    s += "         Report Descriptors: \n           ** UNAVAILABLE **\n";
            }
            for (const UsbEndpointDescriptor& e : i.endpoints) s += endpointText(e);
        }
        // The problems come after all interfaces, so they do not break up the listing.
        for (const std::string& p : c.problems) s += "  ** " + p + " **\n";
    }
    // The status is optional and is left out when unset. Bit 0 tells the present power source and
    // bit 1 whether remote wakeup is enabled, while bmAttributes above describes what the
    // configuration offers.
    if (info.deviceStatus) {
        s += format("Device Status:     0x%04x\n", *info.deviceStatus);
        s += *info.deviceStatus & 1 ? "  Self Powered\n" : "  (Bus Powered)\n";
        if (*info.deviceStatus & 2) s += "  Remote Wakeup Enabled\n";
    }
    return s;
}

}  // namespace zsim

// The USB descriptors and start-up records as the firmware carries them in flash, read from the
// ELF: byte for byte against the badge's documented descriptors and build settings, and the
// checks a host's descriptor validator makes (lengths, totals, counts, endpoints, strings, the
// report descriptor's items).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/elf_image.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

std::string servicesImage() {
    return std::string(TAG7_FW_DIR) + "/tests/fw_services.elf";
}

// The firmware build's settings as its CMake cache holds them.
std::map<std::string, std::string> buildSettings() {
    std::map<std::string, std::string> out;
    std::ifstream in(std::string(TAG7_FW_DIR) + "/CMakeCache.txt");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const auto eq = line.find('=');
        if (line.rfind("TAG7_", 0) != 0 || colon == std::string::npos || eq == std::string::npos)
            continue;
        out[line.substr(0, colon)] = line.substr(eq + 1);
    }
    return out;
}

// UTF-8 text as the UTF-16LE code units of a string descriptor (characters of the BMP).
Bytes utf16le(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = static_cast<uint8_t>(text[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        if (n == 2) c = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
        if (n == 3) c = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        i += n;
    }
    return out;
}

Bytes stringDescriptor(const std::string& text) {
    Bytes out = utf16le(text);
    out.insert(out.begin(), {uint8_t(2 + out.size()), 0x03});
    return out;
}

class UsbDescriptors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image_ = new zsim::ElfImage(zsim::ElfImage::load(servicesImage()));
    }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }

    static const zsim::ElfImage& image() { return *image_; }
    static uint32_t address(const std::string& symbol) { return image().address(symbol); }
    // A data symbol's bytes, as many as the symbol's size.
    static Bytes symbolBytes(const std::string& symbol) {
        const auto sym = image().find(symbol);
        EXPECT_TRUE(sym.has_value()) << symbol << " is not in the image";
        if (!sym) return {};
        return bytesAt(sym->value, sym->size);
    }
    static Bytes bytesAt(uint32_t addr, size_t n) {
        Bytes out(n);
        EXPECT_TRUE(image().read(addr, out.data(), n)) << std::hex << addr;
        return out;
    }
    static uint32_t word(uint32_t addr) {
        const Bytes b = bytesAt(addr, 4);
        return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    }
    static uint16_t half(uint32_t addr) {
        const Bytes b = bytesAt(addr, 2);
        return uint16_t(b[0] | b[1] << 8);
    }
    static uint8_t byte(uint32_t addr) { return bytesAt(addr, 1)[0]; }

private:
    static zsim::ElfImage* image_;
};

zsim::ElfImage* UsbDescriptors::image_ = nullptr;

TEST_F(UsbDescriptors, DeviceDescriptorCarriesTheBuildSettings) {
    const auto settings = buildSettings();
    const uint16_t vid = uint16_t(std::stoul(settings.at("TAG7_USB_VENDOR_ID"), nullptr, 16));
    const uint16_t pid = uint16_t(std::stoul(settings.at("TAG7_USB_PRODUCT_ID"), nullptr, 16));
    // USB 2.00, class per interface, 64-byte endpoint 0, release 1.00, strings 1 and 2, no
    // serial number, one configuration.
    const Bytes expected{0x12,         0x01,
                         0x00,         0x02,
                         0x00,         0x00,
                         0x00,         0x40,
                         uint8_t(vid), uint8_t(vid >> 8),
                         uint8_t(pid), uint8_t(pid >> 8),
                         0x00,         0x01,
                         0x01,         0x02,
                         0x00,         0x01};
    EXPECT_EQ(symbolBytes("deviceDescriptor"), expected);
}

TEST_F(UsbDescriptors, ConfigurationSetAndReportDescriptorByteForByte) {
    const Bytes configuration{
        0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32,  // configuration
        0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00,  // interface 0, HID
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x1C, 0x00,  // HID 1.11, report of 28 bytes
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,              // 0x81 IN interrupt 64 B 1 ms
        0x07, 0x05, 0x01, 0x03, 0x40, 0x00, 0x01};             // 0x01 OUT interrupt 64 B 1 ms
    EXPECT_EQ(symbolBytes("fullSpeedConfigurationDescriptor"), configuration);
    const Bytes report{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x19, 0x01, 0x29,
                       0x40, 0x15, 0x01, 0x25, 0x40, 0x75, 0x08, 0x95, 0x40, 0x81,
                       0x00, 0x19, 0x01, 0x29, 0x40, 0x91, 0x00, 0xC0};
    EXPECT_EQ(symbolBytes("hid_rpt0"), report);
}

TEST_F(UsbDescriptors, StringsAreUtf16WithTheProductFromTheBuildSettings) {
    EXPECT_EQ(symbolBytes("sd000"), (Bytes{0x04, 0x03, 0x09, 0x04}));
    const Bytes manufacturer = symbolBytes("sd001");
    EXPECT_EQ(manufacturer.size(), 52u);
    EXPECT_EQ(manufacturer, stringDescriptor("Velmarion Technology Inc."));
    EXPECT_EQ(symbolBytes("sd002"), stringDescriptor(buildSettings().at("TAG7_USB_PRODUCT")));
}

TEST_F(UsbDescriptors, StartUpRecordsPointAtTheDescriptors) {
    // The table of configuration sets and the strings in index order.
    EXPECT_EQ(word(address("fullSpeedConfigDescSet")), address("fullSpeedConfigurationDescriptor"));
    const uint32_t strings = address("stringDescriptors");
    EXPECT_EQ(word(strings + 0), address("sd000"));
    EXPECT_EQ(word(strings + 4), address("sd001"));
    EXPECT_EQ(word(strings + 8), address("sd002"));

    // Master descriptor: device, one full-speed configuration, no high-speed set, three strings,
    // no qualifiers, no BOS.
    const uint32_t master = address("usbMasterDescriptor");
    EXPECT_EQ(word(master + 0), address("deviceDescriptor"));
    EXPECT_EQ(byte(master + 4), 1);
    EXPECT_EQ(word(master + 8), address("fullSpeedConfigDescSet"));
    EXPECT_EQ(word(master + 12), 0u);
    EXPECT_EQ(byte(master + 16), 0);
    EXPECT_EQ(word(master + 20), 0u);
    EXPECT_EQ(byte(master + 24), 3);
    EXPECT_EQ(word(master + 28), strings);
    EXPECT_EQ(word(master + 32), 0u);
    EXPECT_EQ(word(master + 36), 0u);
    EXPECT_EQ(word(master + 40), 0u);

    // HID start-up record: the 28-byte report descriptor, one send and one receive queued.
    const uint32_t hid = address("hidInit0");
    EXPECT_EQ(word(hid + 0), 28u);
    EXPECT_EQ(word(hid + 4), address("hid_rpt0"));
    EXPECT_EQ(word(hid + 8), 1u);
    EXPECT_EQ(word(hid + 12), 1u);

    // Registration: full and high speed, configuration 1, interfaces 0 to 0, HID instance 0.
    const uint32_t reg = address("funcRegistrationTable");
    EXPECT_EQ(bytesAt(reg, 4), (Bytes{0x03, 0x01, 0x00, 0x01}));
    EXPECT_EQ(word(reg + 4), 0u);
    EXPECT_EQ(word(reg + 8), hid);
    EXPECT_EQ(word(reg + 12), address("hidFuncDriver"));

    // Device layer: one registration entry, the master descriptor, full speed, driver 0 and the
    // controller driver's table; the fields the layer does not read stay zero.
    const uint32_t init = address("usbDevInitData");
    EXPECT_EQ(bytesAt(init, 20), Bytes(20, 0));
    EXPECT_EQ(half(init + 20), 1u);
    EXPECT_EQ(word(init + 24), reg);
    EXPECT_EQ(word(init + 28), master);
    EXPECT_EQ(byte(init + 32), 2);   // full speed
    EXPECT_EQ(word(init + 34), 0u);  // both queue sizes
    EXPECT_EQ(half(init + 38), 0u);
    EXPECT_EQ(word(init + 40), address("gDrvUSBFSV1DeviceInterface"));
}

// What a host's descriptor checker asks of the set, independent of the values chosen.
TEST_F(UsbDescriptors, PassTheChecksOfAHostValidator) {
    const Bytes dev = symbolBytes("deviceDescriptor");
    ASSERT_EQ(dev.size(), 18u);
    EXPECT_EQ(dev[0], 18);
    EXPECT_EQ(dev[1], 1);
    EXPECT_TRUE(dev[7] == 8 || dev[7] == 16 || dev[7] == 32 || dev[7] == 64) << int(dev[7]);
    const uint32_t master = address("usbMasterDescriptor");
    EXPECT_EQ(dev[17], byte(master + 4)) << "bNumConfigurations against the configuration table";
    const uint8_t stringCount = byte(master + 24);
    for (int i : {14, 15, 16}) EXPECT_LT(dev[i], stringCount) << "string index at offset " << i;

    // Configuration set: total length, counts, HID descriptor placement, endpoints.
    const Bytes cfg = symbolBytes("fullSpeedConfigurationDescriptor");
    ASSERT_GE(cfg.size(), 9u);
    const size_t total = cfg[2] | cfg[3] << 8;
    EXPECT_EQ(total, cfg.size());
    EXPECT_NE(cfg[5], 0) << "bConfigurationValue";
    EXPECT_EQ(cfg[7] & 0x9F, 0x80) << "bmAttributes: bit 7 set, bits 4:0 clear";
    size_t sum = 0, interfaces = 0, endpointsDeclared = 0, endpointsSeen = 0;
    bool hidBeforeEndpoints = false;
    std::vector<uint8_t> addresses;
    for (size_t at = 0; at < cfg.size();) {
        const uint8_t len = cfg[at], type = cfg[at + 1];
        ASSERT_GE(len, 2) << "descriptor at " << at;
        ASSERT_LE(at + len, cfg.size()) << "descriptor at " << at << " runs past the set";
        sum += len;
        if (type == 4) {
            EXPECT_EQ(len, 9);
            ++interfaces;
            endpointsDeclared += cfg[at + 4];
            EXPECT_EQ(cfg[at + 5], 3) << "HID class";
        } else if (type == 0x21) {
            EXPECT_EQ(len, 9);
            EXPECT_EQ(endpointsSeen, 0u)
                << "HID descriptor follows the interface, before endpoints";
            hidBeforeEndpoints = true;
            EXPECT_EQ(cfg[at + 2] | cfg[at + 3] << 8, 0x0111);
            EXPECT_EQ(cfg[at + 5], 1);
            EXPECT_EQ(cfg[at + 6], 0x22);
            EXPECT_EQ(size_t(cfg[at + 7] | cfg[at + 8] << 8), symbolBytes("hid_rpt0").size());
            EXPECT_EQ(size_t(cfg[at + 7] | cfg[at + 8] << 8), word(address("hidInit0")));
        } else if (type == 5) {
            EXPECT_EQ(len, 7);
            ++endpointsSeen;
            addresses.push_back(cfg[at + 2]);
            EXPECT_NE(cfg[at + 2] & 0x0F, 0) << "endpoint 0 is never described";
            EXPECT_EQ(cfg[at + 3] & 0x03, 3) << "interrupt";
            EXPECT_LE(cfg[at + 4] | cfg[at + 5] << 8, 64) << "full-speed interrupt packet";
            EXPECT_GE(cfg[at + 6], 1) << "bInterval";
        }
        at += len;
    }
    EXPECT_EQ(sum, total);
    EXPECT_EQ(interfaces, cfg[4]) << "bNumInterfaces";
    EXPECT_EQ(endpointsSeen, endpointsDeclared) << "bNumEndpoints";
    EXPECT_TRUE(hidBeforeEndpoints);
    for (size_t i = 0; i < addresses.size(); ++i)
        for (size_t j = i + 1; j < addresses.size(); ++j) EXPECT_NE(addresses[i], addresses[j]);

    // The registration entry owns what the configuration holds.
    const uint32_t reg = address("funcRegistrationTable");
    EXPECT_EQ(byte(reg + 1), cfg[5]);
    EXPECT_EQ(byte(reg + 2), cfg[9 + 2]);
    EXPECT_EQ(byte(reg + 3), interfaces);

    // Strings: even lengths of 2 + 2 units, type 3, the language list naming 0x0409.
    for (const char* s : {"sd000", "sd001", "sd002"}) {
        const Bytes d = symbolBytes(s);
        ASSERT_GE(d.size(), 2u) << s;
        EXPECT_EQ(d[0], d.size()) << s;
        EXPECT_EQ(d[0] % 2, 0) << s;
        EXPECT_EQ(d[1], 3) << s;
    }
    EXPECT_EQ(symbolBytes("sd000")[2] | symbolBytes("sd000")[3] << 8, 0x0409);

    // Report descriptor: well-formed short items, balanced collections, 64 x 8-bit input and
    // output, no report ID; one report fits one 64-byte packet.
    const Bytes rpt = symbolBytes("hid_rpt0");
    int depth = 0, reportSize = 0, reportCount = 0, inputBits = 0, outputBits = 0;
    bool reportId = false;
    for (size_t at = 0; at < rpt.size();) {
        const uint8_t prefix = rpt[at];
        ASSERT_NE(prefix, 0xFE) << "no long items";
        const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
        ASSERT_LE(at + 1 + n, rpt.size()) << "item at " << at << " runs past the descriptor";
        uint32_t data = 0;
        for (size_t k = 0; k < n; ++k) data |= uint32_t(rpt[at + 1 + k]) << (8 * k);
        switch (prefix & 0xFC) {
            case 0xA0:
                ++depth;
                break;
            case 0xC0:
                --depth;
                EXPECT_GE(depth, 0);
                break;
            case 0x74:
                reportSize = int(data);
                break;
            case 0x94:
                reportCount = int(data);
                break;
            case 0x84:
                reportId = true;
                break;
            case 0x80:
                inputBits += reportSize * reportCount;
                break;
            case 0x90:
                outputBits += reportSize * reportCount;
                break;
            default:
                break;
        }
        at += 1 + n;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_FALSE(reportId);
    EXPECT_EQ(inputBits, 64 * 8);
    EXPECT_EQ(outputBits, 64 * 8);
}

}  // namespace

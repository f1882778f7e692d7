/*
 * Turns each transfer event into one pcap record: a 16-byte record header, a 64-byte usbmon header
 * and the data bytes. The put helpers append every number byte by byte, low byte first, so the
 * file does not depend on the machine's struct layout or byte order. The constructor writes the
 * file header, attach routes a host's events to record, and a failed write stays remembered in
 * ok_.
 */
#include "usb_pcap.hpp"

#include <cstring>
#include <vector>

namespace zsim {

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}

constexpr int kEinprogress = -115;

}  // namespace

UsbPcapWriter::UsbPcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) return;
    std::vector<uint8_t> h;
    put32(h, 0xA1B2C3D4);  // microsecond time stamps
    put16(h, 2);
    put16(h, 4);
    put32(h, 0);  // time zone
    put32(h, 0);  // accuracy
    put32(h, 65535);
    put32(h, kLinkType);
    ok_ = std::fwrite(h.data(), 1, h.size(), file_) == h.size();
}

UsbPcapWriter::~UsbPcapWriter() {
    if (file_) std::fclose(file_);
}

void UsbPcapWriter::attach(UsbHost& host) {
    host.onTransfer([this](const UsbTransferEvent& e) { record(e); });
}

void UsbPcapWriter::record(const UsbTransferEvent& e) {
    if (!file_) return;
    const bool in = e.endpoint & 0x80;
    const uint64_t us = toUs(e.time);
    std::vector<uint8_t> p;
    put64(p, e.id);
    p.push_back(e.complete ? 'C' : 'S');
    p.push_back(uint8_t(e.type));
    p.push_back(e.endpoint);
    p.push_back(e.address);
    put16(p, kBus);
    p.push_back(e.setup && !e.complete ? 0 : '-');
    const bool data = !e.data.empty();
    // Data present gives 0; without data, an IN submission gives '<', an OUT completion '>', and
    // anything else, such as an IN completion that brought no bytes, 0.
    p.push_back(data ? 0 : !e.complete && in ? '<' : e.complete && !in ? '>' : 0);
    put64(p, us / 1'000'000);
    put32(p, uint32_t(us % 1'000'000));
    // A negative status is stored as two's complement: -115 becomes 0xFFFFFF8D.
    put32(p, uint32_t(e.complete ? e.status : kEinprogress));
    put32(p, e.length);
    put32(p, uint32_t(e.data.size()));
    // Both branches append 8 bytes, which keeps the header at 64.
    if (e.setup && !e.complete)
        p.insert(p.end(), e.setup->begin(), e.setup->end());
    else
        put64(p, 0);
    put32(p, e.interval);
    put32(p, 0);               // start frame
    put32(p, in ? 0x200 : 0);  // transfer flags: the direction
    put32(p, 0);               // isochronous descriptors
    p.insert(p.end(), e.data.begin(), e.data.end());

    std::vector<uint8_t> r;
    put32(r, uint32_t(us / 1'000'000));
    put32(r, uint32_t(us % 1'000'000));
    // Captured and original length are equal because data is never cut.
    put32(r, uint32_t(p.size()));
    put32(r, uint32_t(p.size()));
    r.insert(r.end(), p.begin(), p.end());
    ok_ = ok_ && std::fwrite(r.data(), 1, r.size(), file_) == r.size();
    std::fflush(file_);
    ++records_;
}

}  // namespace zsim

// Writes the USB transfers a UsbHost makes as a capture file in the Linux usbmon format that
// packet analysers read: pcap with link type 220 (USB packets with the 64-byte memory-mapped
// usbmon header), one submission ('S') and one completion ('C') record per transfer, little
// endian, bus 1, time stamps in simulated time.
//
// Header fields as usbmon fills them: id (the same for a transfer's two records), type, transfer
// type (1 interrupt, 2 control), endpoint with 0x80 for IN, device address, bus 1, setup flag 0
// with the 8 setup bytes on a control submission ('-' otherwise), data flag 0 when data follow,
// '<' on an IN submission, '>' on an OUT completion; seconds and microseconds; status -115
// (EINPROGRESS) on submission, then 0, -32, -71 or -2; length (asked for on submission, moved on
// completion) and the captured length; interval in frames for interrupt transfers.
#pragma once

#include <cstdio>
#include <string>

#include "board/usb_host.hpp"

namespace zsim {

class UsbPcapWriter {
public:
    static constexpr uint32_t kLinkType = 220;  // LINKTYPE_USB_LINUX_MMAPPED
    static constexpr size_t kHeaderSize = 64;
    static constexpr uint16_t kBus = 1;

    explicit UsbPcapWriter(const std::string& path);
    ~UsbPcapWriter();
    UsbPcapWriter(const UsbPcapWriter&) = delete;
    UsbPcapWriter& operator=(const UsbPcapWriter&) = delete;

    bool good() const { return file_ != nullptr && ok_; }
    void record(const UsbTransferEvent& e);
    // Records every transfer of `host` from now on (the writer must outlive the host's runs).
    void attach(UsbHost& host);
    size_t records() const { return records_; }

private:
    FILE* file_ = nullptr;
    bool ok_ = true;
    size_t records_ = 0;
};

}  // namespace zsim

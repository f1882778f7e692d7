// The HID side of a host that has configured the badge: output reports on the interrupt OUT
// endpoint, polling of the interrupt IN endpoint, the HID class requests to the interface, and
// output reports with faults put into them on the wire. It runs everything through a UsbHost,
// which queues the transfers and runs them one at a time inside the frames.
//
//     zsim::UsbHidHost hid(sched, host, {.address = 7});
//     hid.sendReport(report, [](const zsim::UsbTransferResult& r) { /* r.status, r.naks */ });
//
// A report the device NAKs is tried again once per frame until the host's interrupt time-out
// (UsbHostOptions::interruptTimeout), then it ends with kUsbEnoent.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "board/usb_host.hpp"
#include "core/scheduler.hpp"

namespace zsim {

// HID class requests (bRequest) and report types (high byte of wValue).
enum class HidRequest : uint8_t {
    GetReport = 0x01,
    GetIdle = 0x02,
    GetProtocol = 0x03,
    SetReport = 0x09,
    SetIdle = 0x0A,
    SetProtocol = 0x0B,
};
enum class HidReportType : uint8_t { Input = 1, Output = 2, Feature = 3 };

struct UsbHidHostOptions {
    uint8_t address = 1;
    uint8_t interface = 0;
    uint8_t outEndpoint = 0x01;
    uint8_t inEndpoint = 0x81;
    uint16_t maxPacket = 64;  // of both interrupt endpoints
};

// What can go wrong with an output report on the wire.
enum class HidOutFault : uint8_t {
    None,
    ZeroLength,   // a zero-length data packet instead of the report
    Short,        // only the first `shortLength` bytes
    Oversize,     // the bytes in one data packet longer than the endpoint's packet size
    WrongToggle,  // first sent with the toggle of the packet before it (a repeat), then right
    CrcError,     // first sent with a bad CRC (no handshake), then the host's retry
};
const char* toString(HidOutFault f);

// The badge's 64-byte output reports as a host tool builds them. A date report holds the date
// in the compiler's form ("Jan  2 2031": three-letter month, day padded with a space, year) at
// 0, the time as "hh:mm:ss" at 16 and the name at 32; a name report holds "##" and the name.
// A name is at most 15 bytes (longer ones are cut); none in a date report leaves the badge's
// stored name as it is.
std::vector<uint8_t> badgeDateReport(const std::tm& local, const std::string& name = "");
std::vector<uint8_t> badgeNameReport(const std::string& name);

class UsbHidHost : public UsbHostDriver {
public:
    using Done = UsbHost::Done;
    UsbHidHost(Scheduler& sched, UsbHost& host, UsbHidHostOptions options = {});
    ~UsbHidHost();
    UsbHidHost(const UsbHidHost&) = delete;
    UsbHidHost& operator=(const UsbHidHost&) = delete;

    const UsbHidHostOptions& options() const { return options_; }

    // ---- reports ------------------------------------------------------------------------
    // An output report on the OUT endpoint, in packets of the endpoint's size.
    void sendReport(std::vector<uint8_t> report, Done done = {});
    // The same with a fault (see HidOutFault); for Short, `shortLength` bytes are sent.
    // `done` has the result of the transfer that carries the report in the end; the faulty
    // transaction before it (WrongToggle, CrcError) is in the host's log.
    void sendFaultyReport(HidOutFault fault, std::vector<uint8_t> report, Done done = {},
                          size_t shortLength = 10);

    // Polling of the IN endpoint: one IN transaction every `intervalFrames` frames, each
    // queued on the host behind what it is running. Input reports (data packets with the
    // expected toggle) are collected; a repeated packet is acknowledged and dropped.
    void startInPolling(unsigned intervalFrames = 1);
    void stopInPolling();
    bool polling() const { return pollEvent_ != 0; }
    const std::vector<std::vector<uint8_t>>& inputReports() const { return inputReports_; }
    unsigned inPolls() const { return inPolls_; }
    unsigned inNaks() const { return inNaks_; }

    // ---- class requests to the interface ------------------------------------------------
    // GET_DESCRIPTOR of the HID descriptor (0x21) and of the report descriptor (0x22).
    void getHidDescriptor(uint16_t length, Done done);
    void getReportDescriptor(uint16_t length, Done done);
    // SET_IDLE: duration in 4 ms units (0: only on change), for one report ID or all (0).
    void setIdle(uint8_t duration, uint8_t reportId, Done done = {});
    void getIdle(uint8_t reportId, Done done);
    void getReport(HidReportType type, uint8_t reportId, uint16_t length, Done done);
    void setReport(HidReportType type, uint8_t reportId, std::vector<uint8_t> data, Done done = {});
    void getProtocol(Done done);
    void setProtocol(uint8_t protocol, Done done = {});  // 0 boot, 1 report

    // The setup packet of a class request to the interface.
    UsbSetup classRequest(HidRequest request, uint16_t value, uint16_t length) const;

    void keepState(StateKeeper& k) override {
        k.keep(options_, pollEvent_, pollInterval_, inToggle_, pollQueued_, inputReports_,
               inPolls_, inNaks_);
    }

private:
    void poll();

    Scheduler& sched_;
    UsbHost& host_;
    UsbHidHostOptions options_;
    Scheduler::EventId pollEvent_ = 0;
    unsigned pollInterval_ = 1;
    bool inToggle_ = false;
    bool pollQueued_ = false;
    std::vector<std::vector<uint8_t>> inputReports_;
    unsigned inPolls_ = 0, inNaks_ = 0;
    // Cleared when this goes, for the polls still queued on the host.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zsim

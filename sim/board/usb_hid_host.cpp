/*
 * Turns HID operations into work for the host's queue: reports go out as interrupt OUT transfers,
 * class and descriptor requests as control transfers, and polls and deliberately bad packets as
 * single transactions. The queue is first in, first out, so a bad transaction queued just before a
 * report also runs before it. Input polling hangs on a scheduler event that re-arms itself, and
 * its callback collects reports by a data toggle kept in this object. The host has to outlive the
 * object, whose destructor still calls it.
 */
#include "board/usb_hid_host.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zsim {

namespace {
constexpr uint8_t kClassToInterfaceIn = 0xA1, kClassToInterfaceOut = 0x21;
constexpr uint8_t kStandardToInterfaceIn = 0x81;
constexpr uint8_t kGetDescriptor = 6;
// The descriptor type goes into the high byte of wValue and the index, 0 here, into the low byte:
// 0x22 << 8 gives 0x2200.
constexpr uint8_t kHidDescriptorType = 0x21, kReportDescriptorType = 0x22;
}  // namespace

const char* toString(HidOutFault f) {
    switch (f) {
        case HidOutFault::None:
            return "none";
        case HidOutFault::ZeroLength:
            return "zero-length";
        case HidOutFault::Short:
            return "short";
        case HidOutFault::Oversize:
            return "oversize";
        case HidOutFault::WrongToggle:
            return "wrong toggle";
        case HidOutFault::CrcError:
            return "CRC error";
    }
    return "?";
}

namespace {
constexpr size_t kReportSize = 64, kNameBytes = 15;

// Writes no terminator: a text ends at the zeros the report was filled with. The caller keeps at +
// max inside the report, as in 32 + 15 = 47 of 64 bytes.
void putText(std::vector<uint8_t>& report, size_t at, const std::string& text, size_t max) {
    std::copy_n(text.begin(), std::min(text.size(), max), report.begin() + long(at));
}
}  // namespace

std::vector<uint8_t> badgeDateReport(const std::tm& local, const std::string& name) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<uint8_t> r(kReportSize, 0);
    char date[16], time[16];
    // The clamp keeps the month a valid index. A tm_mon of 0, tm_mday of 2 and tm_year of 131 give
    // "Jan  2 2031", which fills bytes 0 to 10.
    std::snprintf(date, sizeof date, "%s %2d %04d", kMonths[std::clamp(local.tm_mon, 0, 11)],
                  local.tm_mday % 100, (local.tm_year + 1900) % 10000);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour % 100, local.tm_min % 100,
                  std::clamp(local.tm_sec, 0, 59));
    putText(r, 0, date, 11);
    putText(r, 16, time, 8);
    putText(r, 32, name, kNameBytes);
    return r;
}

std::vector<uint8_t> badgeNameReport(const std::string& name) {
    std::vector<uint8_t> r(kReportSize, 0);
    putText(r, 0, "##", 2);
    putText(r, 2, name, kNameBytes);
    return r;
}

UsbHidHost::UsbHidHost(Scheduler& sched, UsbHost& host, UsbHidHostOptions options)
    : sched_(sched), host_(host), options_(options) {
    host_.addDriver(*this);
}

// alive_ goes false first because polls already queued on the host are not withdrawn; their
// callbacks hold a copy of the pointer and return before they touch the object.
UsbHidHost::~UsbHidHost() {
    *alive_ = false;
    stopInPolling();
    host_.removeDriver(*this);
}

void UsbHidHost::sendReport(std::vector<uint8_t> report, Done done) {
    host_.interruptOut(options_.address, options_.outEndpoint, std::move(report), std::move(done),
                       options_.maxPacket);
}

void UsbHidHost::sendFaultyReport(HidOutFault fault, std::vector<uint8_t> report, Done done,
                                  size_t shortLength) {
    const uint8_t ep = options_.outEndpoint & 0x0F;
    // The toggle is read at the call, not when the transaction runs. The packet gets its own copy
    // of the report, since the original is moved into the transfer below.
    UsbHost::Transaction first{UsbToken::Out, options_.address, ep,
                               host_.dataToggle(options_.address, ep), report};
    switch (fault) {
        case HidOutFault::None:
            break;
        case HidOutFault::ZeroLength:
            report.clear();
            break;
        case HidOutFault::Short:
            report.resize(std::min(report.size(), shortLength));
            break;
        case HidOutFault::Oversize:
            // One packet of all the bytes: the host tries it as often as it retries a
            // transaction without a handshake.
            {
                // An 80-byte report gets a packet size of 80 and so leaves in one piece. An empty
                // one gets a size of 1, not 0.
                const auto packet = uint16_t(std::max<size_t>(report.size(), 1));
                return host_.interruptOut(options_.address, options_.outEndpoint, std::move(report),
                                          std::move(done), packet);
            }
        case HidOutFault::WrongToggle:
            // If DATA0 is due, the report first goes out as DATA1. A single transaction leaves the
            // host's toggle alone, so the transfer queued after it still sends DATA0.
            first.data1 = !first.data1;
            host_.transaction(first);
            break;
        case HidOutFault::CrcError:
            first.fault = UsbPacketFault::CrcError;
            host_.transaction(first);
            break;
    }
    sendReport(std::move(report), std::move(done));
}

void UsbHidHost::startInPolling(unsigned intervalFrames) {
    stopInPolling();
    pollInterval_ = std::max(1u, intervalFrames);
    // The first poll comes one interval from now, not at once.
    pollEvent_ = sched_.after(ms(pollInterval_), [this] { poll(); });
}

void UsbHidHost::stopInPolling() {
    sched_.cancel(pollEvent_);
    pollEvent_ = 0;
}

void UsbHidHost::poll() {
    // Re-armed before the check below, so a skipped turn does not end the polling. pollQueued_
    // allows one poll on the host at a time; without it they would pile up behind a long transfer.
    pollEvent_ = sched_.after(ms(pollInterval_), [this] { poll(); });
    if (pollQueued_) return;  // the last one still waits behind a transfer
    pollQueued_ = true;
    const uint8_t ep = options_.inEndpoint & 0x0F;
    host_.transaction({UsbToken::In, options_.address, ep, inToggle_, {}},
                      [this, alive = alive_](const UsbLogEntry& e) {
                          if (!*alive) return;
                          pollQueued_ = false;
                          ++inPolls_;
                          if (e.handshake == UsbHandshake::Nak) ++inNaks_;
                          // Only a data packet with the expected toggle gets past this line and
                          // flips it. A repeat still counts in inPolls_ but is not stored twice.
                          if (e.handshake != UsbHandshake::Ack || e.data1 != inToggle_) return;
                          inToggle_ = !inToggle_;
                          inputReports_.push_back(e.data);
                      });
}

UsbSetup UsbHidHost::classRequest(HidRequest request, uint16_t value, uint16_t length) const {
    const bool in = request == HidRequest::GetReport || request == HidRequest::GetIdle ||
                    request == HidRequest::GetProtocol;
    return UsbSetup{in ? kClassToInterfaceIn : kClassToInterfaceOut, uint8_t(request), value,
                    options_.interface, length};
}

void UsbHidHost::getHidDescriptor(uint16_t length, Done done) {
    host_.control(options_.address,
                  UsbSetup{kStandardToInterfaceIn, kGetDescriptor, kHidDescriptorType << 8,
                           options_.interface, length},
                  {}, std::move(done));
}

void UsbHidHost::getReportDescriptor(uint16_t length, Done done) {
    host_.control(options_.address,
                  UsbSetup{kStandardToInterfaceIn, kGetDescriptor, kReportDescriptorType << 8,
                           options_.interface, length},
                  {}, std::move(done));
}

// wValue has the duration above the report ID: 125 (500 ms) for report 0 gives 0x7D00.
void UsbHidHost::setIdle(uint8_t duration, uint8_t reportId, Done done) {
    host_.control(options_.address,
                  classRequest(HidRequest::SetIdle, uint16_t(duration << 8 | reportId), 0), {},
                  std::move(done));
}

void UsbHidHost::getIdle(uint8_t reportId, Done done) {
    host_.control(options_.address, classRequest(HidRequest::GetIdle, reportId, 1), {},
                  std::move(done));
}

// Type Feature with report ID 2 gives a wValue of 0x0302.
void UsbHidHost::getReport(HidReportType type, uint8_t reportId, uint16_t length, Done done) {
    host_.control(
        options_.address,
        classRequest(HidRequest::GetReport, uint16_t(uint8_t(type) << 8 | reportId), length), {},
        std::move(done));
}

void UsbHidHost::setReport(HidReportType type, uint8_t reportId, std::vector<uint8_t> data,
                           Done done) {
    // Taken before the move: the order in which arguments are evaluated is not fixed, so
    // data.size() inside the call could see an emptied vector.
    const auto length = uint16_t(data.size());
    host_.control(
        options_.address,
        classRequest(HidRequest::SetReport, uint16_t(uint8_t(type) << 8 | reportId), length),
        std::move(data), std::move(done));
}

void UsbHidHost::getProtocol(Done done) {
    host_.control(options_.address, classRequest(HidRequest::GetProtocol, 0, 1), {},
                  std::move(done));
}

void UsbHidHost::setProtocol(uint8_t protocol, Done done) {
    host_.control(options_.address, classRequest(HidRequest::SetProtocol, protocol, 0), {},
                  std::move(done));
}

}  // namespace zsim

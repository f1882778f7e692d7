/*
 * Runs the command line's USB script against the badge and gathers a text line for each outcome in
 * out_. Scheduled events only append to a due list and call sendDue, which does nothing until the
 * enumerator reports the device enumerated; the enumeration's own callback calls it again, so
 * early items wait and then go out together. Sent items move to running_ or inFlight_ and leave
 * when their completion comes, which lets finish report whatever is still left in each place.
 */
#include "board/usb_host_session.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include "board/usb_descriptors.hpp"

namespace zsim {

UsbHostSession::UsbHostSession(Badge& badge, const std::vector<ControlRequest>& controls,
                               const std::vector<Report>& reports, std::string name)
    : badge_(badge),
      enumerator_(badge.machine().scheduler(), badge.usbHost()),
      name_(std::move(name)) {
    // This callback and the scheduled events below capture `this`, so the session must stay where
    // it is until the last of them has run.
    enumerator_.autoEnumerate({}, [this](const UsbEnumeration& e) { enumerated(e); });
    for (const auto& r : controls)
        badge.machine().scheduler().at(r.at, [this, r] {
            due_.push_back(r);
            sendDue();
        });
    for (const auto& r : reports)
        badge.machine().scheduler().at(r.at, [this, r] {
            Report report = r;
            // A host tool reads the computer's clock when it sends.
            if (report.setTime) report.data = localDateReport();
            reportsDue_.push_back(std::move(report));
            sendDue();
        });
}

// The lists are read but not emptied, so a second call would repeat the same lines.
void UsbHostSession::finish() {
    if (enumerator_.busy())
        out_ +=
            "usb-host: the run ended before the enumeration did: " + enumerator_.last().summary();
    for (const auto& r : due_) out_ += line(r, "not sent (the badge is not enumerated)");
    for (const auto& [id, r] : running_) out_ += line(r, "no outcome yet when the run ended");
    for (const auto& r : reportsDue_)
        out_ += reportLine(r.data, "not sent (the badge is not enumerated)");
    for (const auto& data : inFlight_)
        out_ += reportLine(data, "not taken yet when the run ended (the badge NAKs it)");
}

void UsbHostSession::enumerated(const UsbEnumeration& e) {
    out_ += "usb-host: " + e.summary();
    // After a failed enumeration the due items stay queued, and a later successful one sends them.
    if (!e.ok) return;
    // lsusb asks the device's status as it prints.
    enumerator_.request({0x80, 0, 0, 0, 2}, {}, [this, e](const UsbTransferResult& r) {
        // The captured `e` is const inside the lambda, so the status goes into a copy. The reply
        // is little endian (01 00 gives 0x0001); a failed or short one leaves deviceStatus as the
        // enumeration set it.
        UsbDeviceInfo info = e.info;
        if (r.status == kUsbOk && r.data.size() == 2)
            info.deviceStatus = uint16_t(r.data[0] | r.data[1] << 8);
        out_ += lsusbText(info);
        sendDue();
    });
}

void UsbHostSession::sendDue() {
    if (!enumerator_.enumerated()) return;
    for (const auto& r : due_) {
        // Two equal requests can be outstanding at once, so each gets its own number as the key in
        // running_.
        const unsigned id = nextId_++;
        running_.emplace(id, r);
        enumerator_.request(r.setup, r.data, [this, r, id](const UsbTransferResult& res) {
            running_.erase(id);
            out_ += line(r, describeOutcome(r.setup, res));
        });
    }
    due_.clear();
    if (reportsDue_.empty()) return;
    // The HID host is built for one device address, so it is made again when a new enumeration has
    // given the badge another one.
    if (!hid_ || hid_->options().address != enumerator_.address()) {
        UsbHidHostOptions h;
        h.address = enumerator_.address();
        hid_.emplace(badge_.machine().scheduler(), enumerator_.host(), h);
    }
    for (auto& r : reportsDue_) {
        const SimTime sent = badge_.now();
        inFlight_.push_back(r.data);
        hid_->sendReport(r.data, [this, data = r.data, sent](const UsbTransferResult& res) {
            inFlight_.pop_front();  // the host ends its transfers in order
            out_ += reportLine(data, reportOutcome(res, sent));
        });
    }
    reportsDue_.clear();
}

std::vector<uint8_t> UsbHostSession::localDateReport() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return badgeDateReport(local, name_);
}

// "usb-report 64 bytes "Dec 30 2026....11:40:02........Ada" at 2503.000 ms: ..."
std::string UsbHostSession::reportLine(const std::vector<uint8_t>& data,
                                       const std::string& outcome) const {
    // Trailing zero bytes are padding and left out of the text, while the byte count still covers
    // them: "Hi" in a 64-byte report prints as 64 bytes "Hi". Zeros between characters show as
    // dots.
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0) --end;
    std::string text;
    for (size_t i = 0; i < end; ++i) text += std::isprint(data[i]) ? char(data[i]) : '.';
    char at[48];
    std::snprintf(at, sizeof at, " at %.3f ms: ", toMs(badge_.now()));
    return "usb-report " + std::to_string(data.size()) + " bytes \"" + text + "\"" + at + outcome +
           "\n";
}

std::string UsbHostSession::reportOutcome(const UsbTransferResult& r, SimTime sent) {
    char s[96];
    if (r.status == kUsbOk)
        std::snprintf(s, sizeof s, "taken (%u NAKs, %.3f ms after it was sent)", r.naks,
                      toMs(r.completed - sent));
    else if (r.status == kUsbEnoent)
        std::snprintf(s, sizeof s, "not taken: NAKed (%u times) until the host gave up", r.naks);
    else if (r.status == kUsbEproto)
        std::snprintf(s, sizeof s, "no handshake (-71)");
    else if (r.status == kUsbEpipe)
        std::snprintf(s, sizeof s, "STALL");
    else
        std::snprintf(s, sizeof s, "error %d", r.status);
    return s;
}

std::string UsbHostSession::line(const ControlRequest& r, const std::string& outcome) const {
    const auto b = r.setup.bytes();
    std::string s = "usb-control " + hexBytes({b.begin(), b.end()});
    if (!r.data.empty()) s += " + " + hexBytes(r.data);
    char at[48];
    std::snprintf(at, sizeof at, " at %.3f ms: ", toMs(badge_.now()));
    return s + at + outcome + "\n";
}

}  // namespace zsim

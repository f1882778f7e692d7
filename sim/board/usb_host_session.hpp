// The badge on an enumerating host, as the command line runs it: the host enumerates the badge
// whenever it connects, then sends the control requests and output reports it was given at
// their times (or once the badge is enumerated, if that is later), and says in lines of text
// what happened: the enumeration, the device as lsusb prints one, each request's outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/badge.hpp"
#include "board/usb_enumerator.hpp"
#include "board/usb_hid_host.hpp"

namespace zsim {

class UsbHostSession {
public:
    struct ControlRequest {
        SimTime at;
        UsbSetup setup;
        std::vector<uint8_t> data;  // an OUT data stage
    };
    // An output report as given, or a date report from the computer's local time when it is
    // sent (setTime), with `name`.
    struct Report {
        SimTime at;
        std::vector<uint8_t> data;
        bool setTime = false;
    };

    UsbHostSession(Badge& badge, const std::vector<ControlRequest>& controls,
                   const std::vector<Report>& reports, std::string name);

    // What there is to say since the last call.
    std::string take() { return std::exchange(out_, {}); }
    bool enumerated() const { return enumerator_.enumerated(); }
    // At the end of the run: an enumeration still going, requests never sent or not ended.
    void finish();

private:
    void enumerated(const UsbEnumeration& e);
    void sendDue();
    std::vector<uint8_t> localDateReport() const;
    std::string reportLine(const std::vector<uint8_t>& data, const std::string& outcome) const;
    static std::string reportOutcome(const UsbTransferResult& r, SimTime sent);
    std::string line(const ControlRequest& r, const std::string& outcome) const;

    Badge& badge_;
    UsbEnumerator enumerator_;
    std::vector<ControlRequest> due_;
    std::map<unsigned, ControlRequest> running_;  // sent, not yet ended
    unsigned nextId_ = 0;
    std::vector<Report> reportsDue_;
    std::deque<std::vector<uint8_t>> inFlight_;
    std::string name_;
    std::optional<UsbHidHost> hid_;
    std::string out_;
};

}  // namespace zsim

// A badge for the batteries: booted, plugged and enumerated by the simulated host, with the
// requests and checks every battery needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/badge.hpp"
#include "board/usb_enumerator.hpp"
#include "board/usb_hid_host.hpp"

namespace tag7fuzz {

class Rig {
public:
    static constexpr uint8_t kAddress = 7;  // where the host puts the badge

    explicit Rig(const std::string& elfPath, zsim::BadgeOptions options = {});

    zsim::Badge& badge() { return badge_; }
    zsim::UsbHost& host() { return badge_.usbHost(); }
    zsim::UsbHidHost& hid() { return *hid_; }

    // From power-on: start-up to the main loop, the cable in, enumeration and configuration,
    // and the application's report receive armed. False with the reason in `why`.
    bool bootAndEnumerate(std::string& why);
    // Enumerates the badge again from a port reset (at kAddress unless the policy says
    // otherwise) and, when the policy configures it, runs until the report receive is armed.
    // False with the reason in `why`; the enumeration's outcome in `out` when given.
    bool reenumerate(std::string& why, zsim::UsbEnumerationPolicy policy = {},
                     zsim::UsbEnumeration* out = nullptr);
    // Runs until the application has armed its report receive (after a configuration).
    bool runUntilReceiveArmed(zsim::SimTime limit = zsim::ms(500));

    // A control transfer; nothing when it did not end within `limit`.
    std::optional<zsim::UsbTransferResult> control(uint8_t address, const zsim::UsbSetup& setup,
                                                   std::vector<uint8_t> out = {},
                                                   zsim::SimTime limit = zsim::ms(500));
    // A report on 0x01; nothing when the host was not done with it within `limit`.
    std::optional<zsim::UsbTransferResult> sendReport(std::vector<uint8_t> report,
                                                      zsim::SimTime limit = zsim::ms(500));

    // The badge still answers: GET_DESCRIPTOR(DEVICE) at `address` gives the 18-byte device
    // descriptor within `within`. Empty when it did, what happened instead otherwise.
    std::string deviceDescriptorAnswers(uint8_t address, zsim::SimTime within = zsim::ms(50));

    // Firmware faults and unclaimed register accesses since power-on ("" when none).
    std::string problems() const;

private:
    zsim::Badge badge_;
    // These go before the badge they run on.
    std::unique_ptr<zsim::UsbEnumerator> enumerator_;
    std::unique_ptr<zsim::UsbHidHost> hid_;
};

}  // namespace tag7fuzz

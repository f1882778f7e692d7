#include "rig.hpp"

namespace tag7fuzz {

using zsim::ms;
using zsim::SimTime;
using zsim::StopReason;

Rig::Rig(const std::string& elfPath, zsim::BadgeOptions options)
    : badge_(elfPath, options),
      enumerator_(std::make_unique<zsim::UsbEnumerator>(badge_.machine().scheduler(),
                                                         badge_.usbHost())),
      hid_(std::make_unique<zsim::UsbHidHost>(badge_.machine().scheduler(), badge_.usbHost(),
                                              zsim::UsbHidHostOptions{kAddress})) {}

bool Rig::runUntilReceiveArmed(SimTime limit) {
    const uint32_t state = badge_.image().address("appData");  // APP_STATES first
    badge_.machine().runUntilCondition([&] { return badge_.read8(state) == 2; }, limit);
    return badge_.read8(state) == 2;
}

bool Rig::bootAndEnumerate(std::string& why) {
    if (badge_.runUntilSymbol("SYS_Tasks", ms(3000)) != StopReason::Symbol) {
        why = "no main loop: " + badge_.describeProblems();
        return false;
    }
    std::optional<zsim::UsbEnumeration> done;
    zsim::UsbEnumerationPolicy policy;
    policy.address = kAddress;
    enumerator_->autoEnumerate(policy, [&done](const zsim::UsbEnumeration& e) { done = e; });
    badge_.plugUsb(true);
    badge_.machine().runUntilCondition([&done] { return done.has_value(); }, ms(3000));
    if (!done || !done->ok || !done->configured) {
        why = done ? done->summary() : "enumeration did not end\n" + host().logText();
        return false;
    }
    if (!runUntilReceiveArmed()) {
        why = "no report receive armed";
        return false;
    }
    return true;
}

bool Rig::reenumerate(std::string& why, zsim::UsbEnumerationPolicy policy,
                      zsim::UsbEnumeration* out) {
    if (policy.address == 0) policy.address = kAddress;
    std::optional<zsim::UsbEnumeration> done;
    enumerator_->enumerate(policy, [&done](const zsim::UsbEnumeration& e) { done = e; });
    badge_.machine().runUntilCondition([&done] { return done.has_value(); }, ms(3000));
    if (out && done) *out = *done;
    if (!done || !done->ok || done->configured != (policy.configuration != 0)) {
        why = done ? done->summary() : "enumeration did not end\n" + host().logText();
        return false;
    }
    if (done->configured && !runUntilReceiveArmed()) {
        why = "no report receive armed";
        return false;
    }
    return true;
}

std::optional<zsim::UsbTransferResult> Rig::control(uint8_t address, const zsim::UsbSetup& setup,
                                                    std::vector<uint8_t> out, SimTime limit) {
    std::optional<zsim::UsbTransferResult> r;
    host().control(address, setup, std::move(out),
                   [&r](const zsim::UsbTransferResult& res) { r = res; });
    badge_.machine().runUntilCondition([&r] { return r.has_value(); }, limit);
    if (!r) host().cancelTransfers();
    return r;
}

std::optional<zsim::UsbTransferResult> Rig::sendReport(std::vector<uint8_t> report,
                                                       SimTime limit) {
    std::optional<zsim::UsbTransferResult> r;
    hid_->sendReport(std::move(report), [&r](const zsim::UsbTransferResult& res) { r = res; });
    badge_.machine().runUntilCondition([&r] { return r.has_value(); }, limit);
    if (!r) host().cancelTransfers();
    return r;
}

std::string Rig::deviceDescriptorAnswers(uint8_t address, SimTime within) {
    const zsim::UsbSetup get{0x80, 6, 0x0100, 0, 18};
    const auto r = control(address, get, {}, within);
    if (!r) return "no answer to GET_DESCRIPTOR(DEVICE) within " +
                   std::to_string(zsim::toSeconds(within) * 1e3) + " ms";
    if (r->status != zsim::kUsbOk || r->data.size() != 18 || r->data[0] != 18 || r->data[1] != 1)
        return "GET_DESCRIPTOR(DEVICE): " + zsim::describeOutcome(get, *r);
    return "";
}

std::string Rig::problems() const {
    const auto p = badge_.problems();
    std::string s;
    for (const auto& line : p) s += (s.empty() ? "" : "; ") + line;
    return s;
}

}  // namespace tag7fuzz

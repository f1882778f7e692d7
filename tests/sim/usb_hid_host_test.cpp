// The HID side of the host against the controller model: what each faulty output report puts
// on the wire, and the polling of the IN endpoint.
#include <gtest/gtest.h>

#include "board/usb_hid_host.hpp"
#include "usb_rig.hpp"

namespace zsim::usbtest {
namespace {

struct HidRig : Rig {
    Responder fw{*this};
    UsbHidHost hid{sched, host, UsbHidHostOptions{0}};
    HidRig() : Rig(quietHost()) {
        attached();
        fw.start();
        enableEp1();
        w8(ep(1, U::EPINTENSET), U::TRCPT0);
        host.clearLog();
    }
    // Sends the report with the fault, a receive armed; the result and the OUT transactions
    // as "DATA1 64 ACK".
    std::pair<int, std::vector<std::string>> send(HidOutFault fault, std::vector<uint8_t> report) {
        w8(ep(1, U::EPSTATUSCLR), U::BK0RDY);
        host.clearLog();
        std::optional<UsbTransferResult> res;
        hid.sendFaultyReport(fault, std::move(report),
                             [&](const UsbTransferResult& x) { res = x; });
        for (int i = 0; i < 100 && !res; ++i) runFor(ms(1));
        std::vector<std::string> seen;
        for (const auto& e : host.log())
            seen.push_back(std::string(e.data1 ? "DATA1 " : "DATA0 ") +
                           std::to_string(e.data.size()) + " " + toString(e.handshake));
        return {res ? res->status : 1, seen};
    }
};

TEST(UsbHidHost, FaultyReportsOnTheWire) {
    HidRig r;
    using V = std::vector<std::string>;
    const auto a = bytes(64, 0x41), b = bytes(64, 0x42);
    // A repeat of the packet before (its toggle) is acknowledged and dropped by the device.
    EXPECT_EQ(r.send(HidOutFault::WrongToggle, a),
              std::make_pair(kUsbOk, V{"DATA1 64 ACK", "DATA0 64 ACK"}));
    // A bad CRC gets no handshake; the host sends the packet again.
    EXPECT_EQ(r.send(HidOutFault::CrcError, b),
              std::make_pair(kUsbOk, V{"DATA1 64 none", "DATA1 64 ACK"}));
    // 128 bytes in one packet: babble, three tries.
    EXPECT_EQ(r.send(HidOutFault::Oversize, bytes(128, 0x43)),
              std::make_pair(kUsbEproto, V{"DATA0 128 none", "DATA0 128 none", "DATA0 128 none"}));
    EXPECT_EQ(r.send(HidOutFault::Short, a), std::make_pair(kUsbOk, V{"DATA0 10 ACK"}));
    EXPECT_EQ(r.send(HidOutFault::ZeroLength, a), std::make_pair(kUsbOk, V{"DATA1 0 ACK"}));
    const std::vector<std::vector<uint8_t>> taken = {a, b, bytes(10, 0x41), {}};
    EXPECT_EQ(r.fw.ep1Reports, taken);
}

TEST(UsbHidHost, InPollingEveryFrame) {
    HidRig r;
    r.hid.startInPolling(2);
    r.runFor(ms(20) + us(500));
    EXPECT_EQ(r.hid.inPolls(), 10u);
    EXPECT_EQ(r.hid.inNaks(), 10u);  // nothing armed
    // An input report armed on the IN bank is taken once.
    r.put(kEp1In, bytes(8, 0x55));
    r.bank(1, 1, kEp1In, kSize64 | 8);
    r.w8(Rig::ep(1, U::EPSTATUSSET), U::BK1RDY);
    r.runFor(ms(10));
    r.hid.stopInPolling();
    EXPECT_EQ(r.hid.inputReports(), (std::vector<std::vector<uint8_t>>{bytes(8, 0x55)}));
    EXPECT_EQ(r.hid.inPolls() - r.hid.inNaks(), 1u);
}

}  // namespace
}  // namespace zsim::usbtest

// Shared set-up of the tests that run the real firmware images on the simulated badge.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "board/badge.hpp"
#include "board/usb_enumerator.hpp"
#include "board/usb_hid_host.hpp"

namespace tag7test {

using zsim::Badge;
using zsim::ms;
using zsim::SimTime;
using zsim::StopReason;
using zsim::us;

// "debug" and "production" are the two images; "services" is the debug image linked with the
// library services that the images keep only once their callers are linked; "libops" is every
// delivered object linked whole, so that each library operation can be called.
inline std::string imagePath(const std::string& variant) {
    if (variant == "services") return std::string(TAG7_FW_DIR) + "/tests/fw_services.elf";
    if (variant == "libops") return std::string(TAG7_FW_DIR) + "/tests/fw_libops.elf";
    return std::string(TAG7_FW_DIR) + "/zorvik-tag7-" + variant + ".elf";
}

inline const char* const kBanner = "Power On\r\nStart to Init ZORVIK-TAG7..\r\n";

// Copies bytes into RAM well below the running stack, where a called function can use them;
// `slot` picks one of eight 256-byte areas.
inline uint32_t scratchBuffer(Badge& badge, const void* data, size_t n, unsigned slot = 0) {
    const uint32_t sp = badge.machine().readReg(UC_ARM_REG_SP);
    const uint32_t addr = ((sp - 0x1000) & ~0xFFu) - 0x100 * slot;
    EXPECT_LE(n, 0x100u);
    EXPECT_TRUE(badge.machine().writeMemory(addr, data, n));
    return addr;
}

// The offset of a member of the application's record APP_DATA, from the debug information of
// the debug image (both images are built from the same sources, so it holds for both). Every
// entry of that name must agree; none found is a failure, so a change of the record shows.
inline uint32_t appDataMemberOffset(const std::string& member) {
    const std::string command =
        "arm-none-eabi-objdump --dwarf=info " + imagePath("debug") + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run: " << command;
        return 0;
    }
    std::vector<long> offsets;
    bool inMember = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string l = line;
        if (l.find("DW_TAG_") != std::string::npos) inMember = false;
        if (l.find("DW_AT_name") != std::string::npos) {
            const size_t end = l.find_last_not_of("\r\n");
            const size_t colon = l.rfind(' ', end);
            inMember = l.substr(colon + 1, end - colon) == member;
        }
        const char* const kLocation = "DW_AT_data_member_location:";
        const size_t at = l.find(kLocation);
        if (inMember && at != std::string::npos) {
            offsets.push_back(std::strtol(l.c_str() + at + std::strlen(kLocation), nullptr, 0));
            inMember = false;
        }
    }
    pclose(pipe);
    if (offsets.empty()) {
        ADD_FAILURE() << "no member " << member << " in the debug information of the debug image";
        return 0;
    }
    for (long o : offsets) EXPECT_EQ(o, offsets.front()) << "member " << member;
    return uint32_t(offsets.front());
}

// Where the USB stack's received flag lies in appData.
inline uint32_t hidDataReceivedOffset() {
    static const uint32_t offset = appDataMemberOffset("hidDataReceived");
    return offset;
}

// One badge per test, powered on; parameterised over the two images. Every test fails when the
// firmware touched a register no model claims, or a model complained.
class BadgeTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { badge_ = std::make_unique<Badge>(imagePath(GetParam())); }
    // Powers the badge on again with other board options (clock chip state, ...).
    void powerOn(const zsim::BadgeOptions& options) {
        hid_.reset();
        enumerator_.reset();
        badge_ = std::make_unique<Badge>(imagePath(GetParam()), options);
    }
    void TearDown() override {
        if (badge_) {
            EXPECT_TRUE(badge_->problems().empty()) << badge_->describeProblems();
        }
    }

    Badge& badge() { return *badge_; }

    // Runs from reset until the start banner is on the console: SYS_Initialize has run, the
    // timers and SysTick are started.
    void bootToBanner() {
        ASSERT_EQ(badge().runUntilConsole("Start to Init ZORVIK-TAG7..\r\n", ms(3000)),
                  StopReason::Condition)
            << badge().describeProblems() << "\nconsole: " << badge().consoleText();
    }
    // Runs from reset through the whole start-up sequence to the first pass of the main loop.
    void boot() {
        bootToBanner();
        ASSERT_EQ(badge().runUntilSymbol("SYS_Tasks", ms(3000)), StopReason::Symbol)
            << badge().describeProblems();
    }

    uint32_t addressOf(const std::string& symbol) const { return badge_->image().address(symbol); }
    uint32_t read32(uint32_t addr) { return badge().read32(addr); }
    uint8_t read8(uint32_t addr) { return badge().read8(addr); }
    uint32_t readVar32(const std::string& symbol) { return read32(addressOf(symbol)); }

    // Copies bytes into RAM well below the running stack, where a called function can use them;
    // `slot` picks one of eight 256-byte areas.
    uint32_t scratch(const void* data, size_t n, unsigned slot = 0) {
        return scratchBuffer(badge(), data, n, slot);
    }
    uint32_t scratchString(const std::string& text, unsigned slot = 0) {
        return scratch(text.c_str(), text.size() + 1, slot);
    }
    std::vector<uint8_t> readBytes(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_TRUE(badge().machine().readMemory(addr, out.data(), n));
        return out;
    }

    // The build date compiled into the image, in the compiler's form ("Dec 26 2026"): the one
    // text in flash of that shape.
    std::string buildDate() {
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::string found;
        for (const auto& seg : badge().image().segments()) {
            const auto& b = seg.bytes;
            for (size_t i = 0; i + 12 <= b.size(); ++i) {
                if (b[i + 11] != 0 || b[i + 3] != ' ' || b[i + 6] != ' ') continue;
                const std::string t(b.begin() + i, b.begin() + i + 11);
                bool month = false;
                for (const char* m : kMonths) month |= t.compare(0, 3, m) == 0;
                const bool digits = (t[4] == ' ' || isdigit(t[4])) && isdigit(t[5]) &&
                                    isdigit(t[7]) && isdigit(t[8]) && isdigit(t[9]) &&
                                    isdigit(t[10]);
                if (month && digits) found = t;
            }
        }
        return found;
    }

    // ---- USB: every report reaches the firmware through the host ----------------------
    static constexpr uint8_t kUsbAddress = 7;
    zsim::UsbHost& usbHost() { return badge().usbHost(); }
    // The HID side of the host, for the badge powered on last.
    // It sends to the address the badge was enumerated at (an attempt that failed, with the
    // cable in from power-on, moves the next one on to a new address).
    zsim::UsbHidHost& usbHid() {
        const uint8_t address =
            enumerator_ && enumerator_->address() ? enumerator_->address() : kUsbAddress;
        if (!hid_ || hid_->options().address != address) {
            hid_ = std::make_unique<zsim::UsbHidHost>(badge().machine().scheduler(), usbHost(),
                                                      zsim::UsbHidHostOptions{address});
        }
        return *hid_;
    }

    // Runs until the transfer has ended, at most `limit`.
    void runUntilDone(const std::optional<zsim::UsbTransferResult>& r, SimTime limit) {
        badge().machine().runUntilCondition([&r] { return r.has_value(); }, limit);
    }
    zsim::UsbTransferResult usbControl(uint8_t address, const zsim::UsbSetup& setup,
                                       std::vector<uint8_t> out = {}) {
        std::optional<zsim::UsbTransferResult> r;
        usbHost().control(address, setup, std::move(out),
                          [&r](const zsim::UsbTransferResult& res) { r = res; });
        runUntilDone(r, ms(500));
        EXPECT_TRUE(r.has_value()) << "control transfer did not end\n" << usbHost().logText();
        if (!r) {
            r.emplace();
            r->status = -1;
        }
        return *r;
    }
    // A bus reset from the host; runs until it has ended.
    void usbBusReset() {
        bool done = false;
        usbHost().busReset([&done] { done = true; });
        badge().machine().runUntilCondition([&done] { return done; }, ms(100));
        ASSERT_TRUE(done);
    }
    // Runs until the application has armed its report receive after a configuration.
    void runUntilReceiveArmed() {
        const uint32_t state = addressOf("appData");  // APP_STATES first
        badge().machine().runUntilCondition([&] { return read8(state) == 2; }, ms(500));
        ASSERT_EQ(read8(state), 2) << "no receive armed";
    }
    // The enumerating host, for the badge powered on last; it gives the badge kUsbAddress.
    zsim::UsbEnumerator& usbEnumerator() {
        if (!enumerator_) {
            enumerator_ =
                std::make_unique<zsim::UsbEnumerator>(badge().machine().scheduler(), usbHost());
        }
        return *enumerator_;
    }
    // Runs until the host has enumerated and configured the badge, and the application has
    // armed its report receive.
    void runUntilEnumerated() {
        badge().machine().runUntilCondition([this] { return enumeration_.has_value(); }, ms(3000));
        ASSERT_TRUE(enumeration_.has_value()) << usbHost().logText();
        ASSERT_TRUE(enumeration_->ok && enumeration_->configured) << enumeration_->summary();
        runUntilReceiveArmed();
    }
    zsim::UsbEnumerationPolicy usbPolicy() const {
        zsim::UsbEnumerationPolicy p;
        p.address = kUsbAddress;
        return p;
    }
    // Plugs the cable in; the host sees the badge connect, resets and enumerates it.
    void plugAndEnumerate() {
        enumeration_.reset();
        usbEnumerator().autoEnumerate(usbPolicy(),
                                      [this](const zsim::UsbEnumeration& e) { enumeration_ = e; });
        badge().plugUsb(true);
        runUntilEnumerated();
    }
    // The host enumerates the badge again, from a port reset.
    void reenumerate() {
        enumeration_.reset();
        usbEnumerator().enumerate(usbPolicy(),
                                  [this](const zsim::UsbEnumeration& e) { enumeration_ = e; });
        runUntilEnumerated();
    }
    // Sends a report on endpoint 0x01 and runs until the host is done with it (ACK, or its
    // time-out while the badge NAKs).
    zsim::UsbTransferResult sendReportOverUsb(const std::vector<uint8_t>& report,
                                              SimTime limit = ms(500)) {
        std::optional<zsim::UsbTransferResult> r;
        usbHid().sendReport(report, [&r](const zsim::UsbTransferResult& res) { r = res; });
        runUntilDone(r, limit);
        EXPECT_TRUE(r.has_value()) << "report not taken\n" << usbHost().logText();
        if (!r) {
            r.emplace();
            r->status = -1;
        }
        return *r;
    }
    // Enumerates the badge and lets it take a report while a called delay holds the main loop
    // at its first step: the USB interrupt has flagged the report, the main loop has not applied
    // it yet (for tests that call the firmware's report handling themselves).
    void receiveReportInCall(const std::vector<uint8_t>& report) {
        ASSERT_NO_FATAL_FAILURE(plugAndEnumerate());
        ASSERT_EQ(badge().runUntilSymbol("SYS_Tasks", ms(500)), StopReason::Symbol);
        std::optional<zsim::UsbTransferResult> r;
        usbHid().sendReport(report, [&r](const zsim::UsbTransferResult& res) { r = res; });
        call("SYSTICK_DelayMs", {5}, ms(100));
        ASSERT_TRUE(r.has_value()) << usbHost().logText();
        ASSERT_EQ(r->status, zsim::kUsbOk);
    }

    std::string cString(const std::string& symbol, size_t max = 64) {
        const auto bytes = readBytes(addressOf(symbol), max);
        return std::string(reinterpret_cast<const char*>(bytes.data()),
                           strnlen(reinterpret_cast<const char*>(bytes.data()), max));
    }

    // Calls a firmware function and expects it to return.
    uint32_t call(const std::string& fn, const std::vector<uint32_t>& args = {},
                  SimTime limit = ms(1000)) {
        auto r = badge().call(fn, args, limit);
        EXPECT_TRUE(r.has_value()) << fn << " did not return: " << badge().describeProblems();
        return r.value_or(0xDEADBEEF);
    }

private:
    std::unique_ptr<Badge> badge_;
    // These go before the badge they run on.
    std::unique_ptr<zsim::UsbEnumerator> enumerator_;
    std::unique_ptr<zsim::UsbHidHost> hid_;
    std::optional<zsim::UsbEnumeration> enumeration_;
};

// A 64-byte output report from its pieces at offsets 0, 16 and 32.
inline std::vector<uint8_t> hidReport(const std::string& at0, const std::string& at16 = "",
                                      const std::string& at32 = "") {
    std::vector<uint8_t> r(64, 0);
    std::copy(at0.begin(), at0.end(), r.begin());
    std::copy(at16.begin(), at16.end(), r.begin() + 16);
    std::copy(at32.begin(), at32.end(), r.begin() + 32);
    return r;
}

#define TAG7_BOTH_IMAGES(Suite) \
    INSTANTIATE_TEST_SUITE_P(Images, Suite, ::testing::Values("debug", "production"))

}  // namespace tag7test

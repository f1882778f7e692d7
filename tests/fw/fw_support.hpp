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
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "board/badge.hpp"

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

    // Puts a 64-byte output report into the application's receive buffer and raises the
    // received flag, as the USB stack does when a report has arrived.
    void deliverReport(const std::vector<uint8_t>& report) {
        std::vector<uint8_t> buf(64, 0);
        std::copy(report.begin(), report.begin() + std::min<size_t>(64, report.size()),
                  buf.begin());
        ASSERT_TRUE(badge().machine().writeMemory(addressOf("receiveDataBuffer"), buf.data(), 64));
        const uint8_t one = 1;
        ASSERT_TRUE(
            badge().machine().writeMemory(addressOf("appData") + hidDataReceivedOffset(), &one, 1));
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

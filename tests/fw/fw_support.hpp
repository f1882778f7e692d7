// Shared set-up of the tests that run the real firmware images on the simulated badge.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
// library services that the images keep only once their callers are linked.
inline std::string imagePath(const std::string& variant) {
    if (variant == "services") return std::string(TAG7_FW_DIR) + "/tests/fw_services.elf";
    return std::string(TAG7_FW_DIR) + "/zorvik-tag7-" + variant + ".elf";
}

inline const char* const kBanner = "Power On\r\nStart to Init ZORVIK-TAG7..\r\n";

// One badge per test, powered on; parameterised over the two images. Every test fails when the
// firmware touched a register no model claims, or a model complained.
class BadgeTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { badge_ = std::make_unique<Badge>(imagePath(GetParam())); }
    void TearDown() override {
        if (badge_) EXPECT_TRUE(badge_->problems().empty()) << badge_->describeProblems();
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

    uint32_t addressOf(const std::string& symbol) const {
        return badge_->image().address(symbol);
    }
    uint32_t read32(uint32_t addr) { return badge().read32(addr); }
    uint8_t read8(uint32_t addr) { return badge().read8(addr); }
    uint32_t readVar32(const std::string& symbol) { return read32(addressOf(symbol)); }

    // Copies bytes into RAM well below the running stack, where a called function can use them;
    // `slot` picks one of eight 256-byte areas.
    uint32_t scratch(const void* data, size_t n, unsigned slot = 0) {
        const uint32_t sp = badge().machine().readReg(UC_ARM_REG_SP);
        const uint32_t addr = ((sp - 0x1000) & ~0xFFu) - 0x100 * slot;
        EXPECT_LE(n, 0x100u);
        EXPECT_TRUE(badge().machine().writeMemory(addr, data, n));
        return addr;
    }
    uint32_t scratchString(const std::string& text, unsigned slot = 0) {
        return scratch(text.c_str(), text.size() + 1, slot);
    }
    std::vector<uint8_t> readBytes(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_TRUE(badge().machine().readMemory(addr, out.data(), n));
        return out;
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

#define TAG7_BOTH_IMAGES(Suite) \
    INSTANTIATE_TEST_SUITE_P(Images, Suite, ::testing::Values("debug", "production"))

}  // namespace tag7test

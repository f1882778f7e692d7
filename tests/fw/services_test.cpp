// Library services called one by one on a booted badge: the interrupt-state service, the console
// port and its character hooks, VBUS sense and the external interrupt line of the clock chip.
#include <cstring>

#include "fw_support.hpp"

namespace tag7test {
namespace {

constexpr int kTc1Line = 108;

using InterruptState = BadgeTest;

TEST_P(InterruptState, SourceDisableReportsAndMasksOneLine) {
    boot();
    ASSERT_TRUE(badge().machine().irqEnabled(kTc1Line));
    EXPECT_EQ(call("SYS_INT_SourceDisable", {kTc1Line}), 1u);
    EXPECT_FALSE(badge().machine().irqEnabled(kTc1Line));
    EXPECT_EQ(badge().machine().readReg(UC_ARM_REG_PRIMASK), 0u);  // global state as before
    EXPECT_EQ(call("SYS_INT_SourceDisable", {kTc1Line}), 0u);
    // A negative line (a core exception) is never disabled.
    EXPECT_EQ(call("SYS_INT_SourceDisable", {0xFFFFFFFFu}), 0u);
    // With TC1 masked the 1 ms tick is not served.
    EXPECT_EQ(badge().runUntilSymbol("TC1_TimerInterruptHandler", ms(20)), StopReason::TimeLimit);
}

TEST_P(InterruptState, DisableAndRestoreNest) {
    boot();
    // Each call runs with the caller's PRIMASK and leaves its own in place: read it back through
    // the next call's result.
    EXPECT_EQ(call("SYS_INT_Disable"), 1u);
    EXPECT_EQ(badge().machine().readReg(UC_ARM_REG_PRIMASK), 1u);
    EXPECT_EQ(call("SYS_INT_Disable"), 0u);
    call("SYS_INT_Restore", {0});
    EXPECT_EQ(badge().machine().readReg(UC_ARM_REG_PRIMASK), 1u);
    call("SYS_INT_Restore", {1});
    EXPECT_EQ(badge().machine().readReg(UC_ARM_REG_PRIMASK), 0u);
}

using Console = BadgeTest;

TEST_P(Console, WriteRejectsNullAndSendsNothingForZeroBytes) {
    boot();
    const size_t before = badge().consoleBytes().size();
    EXPECT_EQ(call("SERCOM0_USART_Write", {0, 4}), 0u);
    EXPECT_EQ(call("SERCOM0_USART_Write", {addressOf("Reset_Handler"), 0}), 1u);
    EXPECT_EQ(badge().consoleBytes().size(), before);
    EXPECT_EQ(call("SERCOM0_USART_Read", {0, 1}), 0u);
    // The system-call layer answers a null buffer with -1 and EFAULT, and reads nothing (it
    // would otherwise wait for a byte that never comes).
    const uint32_t errnoAt = call("__errno");
    constexpr uint32_t kEfault = 14;
    for (const char* fn : {"_write", "_read"}) {
        SCOPED_TRACE(fn);
        badge().machine().write32(errnoAt, 0);
        EXPECT_EQ(call(fn, {std::string(fn) == "_write" ? 1u : 0u, 0, 4}, ms(50)), 0xFFFFFFFFu);
        EXPECT_EQ(read32(errnoAt), kEfault);
    }
    EXPECT_EQ(badge().consoleBytes().size(), before);
}

TEST_P(Console, WriteHookPassesStandardStreamsOnly) {
    boot();
    // A scratch buffer well below the running stack.
    const uint32_t buf = badge().machine().readReg(UC_ARM_REG_SP) - 0x800;
    const char text[] = "abc";
    ASSERT_TRUE(badge().machine().writeMemory(buf, text, 3));
    const size_t before = badge().consoleBytes().size();
    EXPECT_EQ(call("_write", {3, buf, 3}), 3u);  // other files: nothing sent, all reported
    EXPECT_EQ(badge().consoleBytes().size(), before);
    EXPECT_EQ(call("_write", {1, buf, 3}), 3u);
    EXPECT_EQ(call("_write", {2, buf, 1}), 1u);
    badge().runFor(ms(1));
    EXPECT_EQ(badge().consoleText(before), "abca");
}

TEST_P(Console, ReadTakesTheHostsBytesAndStopsAtTheOneThatCameWithAnError) {
    boot();
    auto& port = badge().hardware().sercom0;
    // A host types on the console, one character every 100 us; the given byte arrives with a
    // framing error.
    auto typeIn = [&](const std::string& text, int badByte) {
        for (size_t i = 0; i < text.size(); ++i) {
            const uint8_t errors = int(i) == badByte ? zsim::SercomUsart::FERR : 0;
            badge().machine().scheduler().after(us(100) * (i + 1), [&port, c = text[i], errors] {
                port.receive(uint8_t(c), errors);
            });
        }
    };
    const uint32_t buf = scratch("\xEE\xEE\xEE\xEE", 4);
    // Standard input: one byte per character hook call.
    typeIn("abc", -1);
    EXPECT_EQ(call("_read", {0, buf, 3}), 3u);
    EXPECT_EQ(readBytes(buf, 4), (std::vector<uint8_t>{'a', 'b', 'c', 0xEE}));
    // The port: the byte with the error is stored and counted, then the read stops.
    typeIn("xyzw", 1);
    EXPECT_EQ(call("SERCOM0_USART_Read", {buf, 4}), 0u);
    EXPECT_EQ(readBytes(buf, 3), (std::vector<uint8_t>{'x', 'y', 'c'}));
    EXPECT_EQ(call("SERCOM0_USART_ErrorGet"), 2u);  // framing error, reported once
    EXPECT_EQ(call("SERCOM0_USART_ErrorGet"), 0u);
}

using VbusSense = BadgeTest;

TEST_P(VbusSense, FollowsPa27) {
    boot();
    EXPECT_EQ(call("DRV_USBFSV1_VBUS_Comparator"), 0u);  // pull-down, nothing plugged in
    badge().drive("PA27", true);
    EXPECT_EQ(call("DRV_USBFSV1_VBUS_Comparator"), 1u);
    badge().release("PA27");
    EXPECT_EQ(call("DRV_USBFSV1_VBUS_Comparator"), 0u);
}

using ExternalInterrupt = BadgeTest;

TEST_P(ExternalInterrupt, ClockChipSquareWaveIsServedOncePerFallingEdge) {
    // The start-up switches the clock chip's 1 Hz output on; each falling edge on PB07 raises
    // line 7, whose handler clears the flag.
    boot();
    int entries = 0;
    const SimTime end = badge().now() + ms(3500);
    while (badge().now() < end) {
        if (badge().runUntilSymbol("EIC_EXTINT_7_InterruptHandler", end - badge().now()) ==
            StopReason::Symbol) {
            ++entries;
            EXPECT_EQ(badge().level("PB07"), zsim::PinLevel::Low);  // the edge was a falling one
            badge().runFor(us(20));
            EXPECT_EQ(read32(0x40002814) & 0x80, 0u);  // INTFLAG line 7 cleared
            EXPECT_FALSE(badge().machine().irqPending(19));
        }
    }
    EXPECT_GE(entries, 3);
    EXPECT_LE(entries, 4);
}

TEST_P(ExternalInterrupt, RegistrationOnlyForTheConfiguredLine) {
    boot();
    const uint32_t table = addressOf("eicCallbackObject");
    constexpr uint32_t kEntry = 12;  // callback, context, pin number (padded)
    auto entry = [&](int line) {
        return std::array<uint32_t, 3>{read32(table + kEntry * line),
                                       read32(table + kEntry * line + 4),
                                       read32(table + kEntry * line + 8) & 0xFF};
    };
    const auto line3 = entry(3);
    EXPECT_EQ(line3[2], 16u);  // EIC_PIN_MAX: not configured
    EXPECT_EQ(entry(7)[2], 7u);
    const uint32_t fn = addressOf("RTCC_MFP_Handler") | 1;
    call("EIC_CallbackRegister", {3, fn, 0x55});
    EXPECT_EQ(entry(3), line3);
    // A number beyond the table is refused before anything is read there: even where the
    // memory behind the table happens to hold that number, nothing is written.
    for (uint32_t pin : {16u, 200u}) {
        SCOPED_TRACE("pin " + std::to_string(pin));
        const uint32_t beyond = table + kEntry * pin;
        const std::vector<uint8_t> saved = readBytes(beyond, kEntry);
        badge().machine().write32(beyond + 8, pin);
        const auto planted = entry(pin);
        call("EIC_CallbackRegister", {pin, fn, 0x55});
        EXPECT_EQ(entry(pin), planted);
        ASSERT_TRUE(badge().machine().writeMemory(beyond, saved.data(), saved.size()));
    }
    call("EIC_CallbackRegister", {7, fn, 0x66});
    EXPECT_EQ(entry(7)[0], fn);
    EXPECT_EQ(entry(7)[1], 0x66u);
}

INSTANTIATE_TEST_SUITE_P(Images, InterruptState, ::testing::Values("services"));
TAG7_BOTH_IMAGES(Console);
INSTANTIATE_TEST_SUITE_P(Images, VbusSense, ::testing::Values("services"));
TAG7_BOTH_IMAGES(ExternalInterrupt);

}  // namespace
}  // namespace tag7test

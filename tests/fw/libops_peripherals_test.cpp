// The peripheral library operations delivered only in the objects, called one by one on a
// booted badge: SPI transfers, port groups, external-interrupt lines, the cache controller,
// the program exit, the timers and SysTick, the ADC window and the accelerometer's single axis.
#include "libops_support.hpp"

namespace tag7test {
namespace {

using zsim::PinLevel;

RegWrite at(const char* block, uint32_t offset, unsigned size, uint32_t value) {
    return {block, offset, size, value};
}

// ---------------------------------------------------------------------------------------------
// SPI host on SERCOM5

constexpr uint32_t kSpiCtrla = 0x00, kSpiCtrlb = 0x04, kSpiBaud = 0x0C, kSpiIntflag = 0x18,
                   kSpiStatus = 0x1A, kSpiData = 0x28;
constexpr uint32_t kSpiBase = 0x43000400;
constexpr uint32_t kCtrlaEnabled = 0x0030000E, kCtrlaDisabled = 0x0030000C;
constexpr uint32_t kIdleHigh = 0x20000000, kTrailing = 0x10000000;

// A chip selected for the whole test in place of the display: it takes 8- or 9-bit characters
// and drives nothing back (the badge's data-in pad has no pin).
class SelectedChip : public zsim::SpiDevice {
public:
    uint8_t transfer(uint8_t) override { return 0xFF; }
    unsigned characterBits() const override { return 9; }
};

class SpiLibrary : public LibopsTest {
protected:
    void SetUp() override {
        watched = {"SERCOM5"};
        LibopsTest::SetUp();
        badge().hardware().sercom5.attach(chip);
    }
    SelectedChip chip;
    // SPI_TRANSFER_SETUP: clock rate, phase, polarity, character size.
    uint32_t setup(uint32_t hz, uint32_t phase = 0, uint32_t polarity = 0, uint32_t bits = 0) {
        const uint32_t s[4] = {hz, phase, polarity, bits};
        return scratch(s, sizeof s, 3);
    }
    // The characters written to DATA by the last operation.
    std::vector<uint32_t> sent() {
        std::vector<uint32_t> out;
        for (const auto& w : writes)
            if (w.offset == kSpiData) out.push_back(w.value);
        return out;
    }
    uint32_t op(const char* name, const std::vector<uint32_t>& args) {
        writes.clear();
        return call(name, args);
    }
};

TEST_P(SpiLibrary, TransferSetupAppliesARateTheBaudRegisterCanMake) {
    const auto s = [](uint32_t baud, uint32_t ctrla = kCtrlaDisabled, uint32_t ctrlb = 0x00020000) {
        return std::vector<RegWrite>{
            at("SERCOM5", kSpiCtrla, 4, kCtrlaDisabled), at("SERCOM5", kSpiCtrla, 4, ctrla),
            at("SERCOM5", kSpiBaud, 1, baud), at("SERCOM5", kSpiCtrlb, 4, ctrlb),
            at("SERCOM5", kSpiCtrla, 4, ctrla | 2)};
    };
    const std::vector<RegWrite> refused = {at("SERCOM5", kSpiCtrla, 4, kCtrlaDisabled),
                                           at("SERCOM5", kSpiCtrla, 4, kCtrlaEnabled)};
    struct Row {
        uint32_t hz, source;  // hz 0xFFFFFFFF: a null set-up
        std::vector<RegWrite> writes;
        uint32_t result;
    };
    const std::vector<Row> rows = {
        {1000000, 0, s(11), 1},  // 24 MHz / (2 x 1 MHz) - 1 = 11
        {6000000, 0, s(1), 1},
        {46693, 0, s(255), 1},
        {4000000, 48000000, s(5), 1},  // from a 48 MHz source
        {8000000, 0, refused, 0},
        {12000000, 0, refused, 0},
        {46000, 0, refused, 0},
        {0, 0, refused, 0},
        {0xFFFFFFFF, 0, refused, 0},
        // Twice this rate wraps to 100 kHz in 32 bits; it is far beyond what the port makes.
        {0x80000000u + 50000, 0, refused, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hz);
        const uint32_t arg = r.hz == 0xFFFFFFFF ? 0 : setup(r.hz);
        expectRow({"SERCOM5_SPI_TransferSetup", {arg, r.source}, r.writes, r.result});
    }
    EXPECT_EQ(read32(kSpiBase + kSpiCtrla), kCtrlaEnabled);
    EXPECT_EQ(read8(kSpiBase + kSpiBaud), 5u);  // the last set-up applied
}

TEST_P(SpiLibrary, PolarityPhaseAndCharacterSizeCanOnlyBeSwitchedOn) {
    EXPECT_EQ(call("SERCOM5_SPI_TransferSetup", {setup(1000000, 0, kIdleHigh), 0}), 1u);
    EXPECT_EQ(read32(kSpiBase + kSpiCtrla), kCtrlaEnabled | kIdleHigh);
    EXPECT_EQ(call("SERCOM5_SPI_TransferSetup", {setup(1000000, kTrailing, 0, 1), 0}), 1u);
    EXPECT_EQ(read32(kSpiBase + kSpiCtrla), kCtrlaEnabled | kIdleHigh | kTrailing);
    EXPECT_EQ(read32(kSpiBase + kSpiCtrlb), 0x00020001u);
    // The _INVALID enumerators (all ones) reach only the polarity, phase and size bits.
    EXPECT_EQ(call("SERCOM5_SPI_TransferSetup", {setup(1000000, 0xFFFFFFFF, 0xFFFFFFFF, 0), 0}),
              1u);
    EXPECT_EQ(read32(kSpiBase + kSpiCtrla), kCtrlaEnabled | kIdleHigh | kTrailing);
}

TEST_P(SpiLibrary, TransfersSendDummiesForTheExtraBytesToReceive) {
    const uint8_t tx[4] = {0x11, 0x22, 0x33, 0x44};
    const uint32_t txBuf = scratch(tx, 4, 0);
    const uint32_t rxBuf = scratch(std::vector<uint8_t>(8, 0xEE).data(), 8, 1);
    // The port's data-in pad has no pin on the badge: every character received is 0xFF.
    EXPECT_EQ(op("SERCOM5_SPI_Read", {rxBuf, 3}), 1u);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(readBytes(rxBuf, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xEE}));
    // Before the first character: the receiver drained, overflow and error cleared.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], at("SERCOM5", kSpiStatus, 2, 0x0004));
    EXPECT_EQ(writes[1], at("SERCOM5", kSpiIntflag, 1, 0x80));

    scratch(std::vector<uint8_t>(8, 0xEE).data(), 8, 1);
    EXPECT_EQ(op("SERCOM5_SPI_WriteRead", {txBuf, 2, rxBuf, 4}), 1u);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{0x11, 0x22, 0xFF, 0xFF}));
    EXPECT_EQ(readBytes(rxBuf, 5), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xEE}));

    scratch(std::vector<uint8_t>(8, 0xEE).data(), 8, 1);
    EXPECT_EQ(op("SERCOM5_SPI_WriteRead", {txBuf, 4, rxBuf, 2}), 1u);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(readBytes(rxBuf, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xEE}));

    EXPECT_EQ(op("SERCOM5_SPI_Write", {txBuf, 3}), 1u);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{0x11, 0x22, 0x33}));
    // The last character has left the port when the call returns.
    EXPECT_TRUE(read8(kSpiBase + kSpiIntflag) & 0x02);

    // Nothing to send or receive: refused without touching the bus.
    expectTable({{"SERCOM5_SPI_Write", {0, 4}, {}, 0},
                 {"SERCOM5_SPI_Write", {txBuf, 0}, {}, 0},
                 {"SERCOM5_SPI_Read", {0, 4}, {}, 0},
                 {"SERCOM5_SPI_WriteRead", {0, 2, 0, 2}, {}, 0}});
}

TEST_P(SpiLibrary, NineBitCharactersTravelAsSixteenBitUnits) {
    ASSERT_EQ(call("SERCOM5_SPI_TransferSetup", {setup(1000000, 0, 0, 1), 0}), 1u);
    const uint16_t tx[2] = {0x0123, 0x00AB};
    const uint32_t txBuf = scratch(tx, 4, 0);
    EXPECT_EQ(op("SERCOM5_SPI_Write", {txBuf, 3}), 0u);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(op("SERCOM5_SPI_Write", {txBuf, 4}), 1u);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{0x0123, 0x00AB}));
    const uint32_t rxBuf = scratch(std::vector<uint8_t>(6, 0xEE).data(), 6, 1);
    EXPECT_EQ(op("SERCOM5_SPI_Read", {rxBuf, 4}), 1u);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{0xFFFF, 0xFFFF}));
    EXPECT_EQ(readBytes(rxBuf, 6), (std::vector<uint8_t>{0xFF, 0x01, 0xFF, 0x01, 0xEE, 0xEE}));
}

INSTANTIATE_TEST_SUITE_P(Libops, SpiLibrary, ::testing::Values("libops"));

// ---------------------------------------------------------------------------------------------
// Port groups, the external-interrupt line, the cache controller and the program exit

constexpr uint32_t kGroupA = 0x41008000, kGroupB = 0x41008080;

class BoardLibraries : public LibopsTest {
protected:
    void SetUp() override {
        watched = {"PORT", "EIC", "CMCC"};
        LibopsTest::SetUp();
    }
};

TEST_P(BoardLibraries, PortGroupOperations) {
    const uint32_t outB = read32(kGroupB + 0x10);
    ASSERT_EQ(outB & 0xC, 0xCu);  // PB02 and PB03 start high
    expectTable({
        {"PORT_GroupWrite", {kGroupB, 0x0C, 0x04}, {at("PORT", 0x90, 4, (outB & ~0xCu) | 0x4)}, {}},
        {"PORT_GroupLatchRead", {kGroupB}, {}, (outB & ~0xCu) | 0x4},
        {"PORT_GroupSet", {kGroupA, 0x40}, {at("PORT", 0x18, 4, 0x40)}, {}},
        {"PORT_GroupClear", {kGroupA, 0x40}, {at("PORT", 0x14, 4, 0x40)}, {}},
        {"PORT_GroupToggle", {kGroupA, 0x80}, {at("PORT", 0x1C, 4, 0x80)}, {}},
        {"PORT_GroupInputEnable", {kGroupA, 0x80}, {at("PORT", 0x04, 4, 0x80)}, {}},
    });
    EXPECT_EQ(badge().level("PB02"), PinLevel::High);
    EXPECT_EQ(badge().level("PB03"), PinLevel::Low);
    EXPECT_EQ(badge().level("PB01"), (outB & 0x2) ? PinLevel::High : PinLevel::Low);
    // PA07, toggled from low, no longer drives; driving again it shows the toggled level.
    EXPECT_NE(badge().level("PA07"), PinLevel::High);
    expectRow({"PORT_GroupOutputEnable", {kGroupA, 0x80}, {at("PORT", 0x08, 4, 0x80)}, {}});
    EXPECT_EQ(badge().level("PA07"), PinLevel::High);
    EXPECT_EQ(badge().level("PA06"), PinLevel::Low);
    // Levels only of pins with their input buffer on: key SW3 on PB00 (released, pulled up)
    // reads 1, the driven PB02 reads 0.
    const uint32_t in = call("PORT_GroupRead", {kGroupB});
    EXPECT_EQ(in & 0x0F, 0x01u);
    badge().drive("PB00", false);
    EXPECT_EQ(call("PORT_GroupRead", {kGroupB}) & 0x01, 0u);
    badge().release("PB00");
}

TEST_P(BoardLibraries, ExternalInterruptLineOffAndOnKeepsItsSense) {
    const uint32_t config0 = read32(0x40002800 + 0x1C);
    expectTable({
        {"EIC_InterruptDisable", {7}, {at("EIC", 0x0C, 4, 0x80)}, {}},
        {"EIC_InterruptDisable", {16}, {}, {}},  // no such line
        {"EIC_InterruptEnable", {16}, {}, {}},
    });
    EXPECT_EQ(read32(0x40002800 + 0x1C), config0);
    // The clock chip's 1 Hz falling edges no longer reach the handler.
    EXPECT_EQ(badge().runUntilSymbol("EIC_EXTINT_7_InterruptHandler", ms(2500)),
              StopReason::TimeLimit);
    writes.clear();
    call("EIC_InterruptEnable", {7});
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], at("EIC", 0x10, 4, 0x80));
    EXPECT_EQ(badge().runUntilSymbol("EIC_EXTINT_7_InterruptHandler", ms(2500)),
              StopReason::Symbol);
}

TEST_P(BoardLibraries, CacheOperationsSwitchOffChangeOneBitSwitchOn) {
    constexpr uint32_t kCfg = 0x04, kCtrl = 0x08, kMaint0 = 0x20, kSr = 0x41006000 + 0x0C;
    ASSERT_EQ(read32(0x41006000 + kCfg), 0x4u);  // start-up: data caching off
    const auto off = at("CMCC", kCtrl, 4, 0), on = at("CMCC", kCtrl, 4, 1);
    expectTable({
        {"CMCC_DisableICache", {}, {off, at("CMCC", kCfg, 4, 0x6), on}, {}},
        {"CMCC_EnableDCache", {}, {off, at("CMCC", kCfg, 4, 0x2), on}, {}},
        {"CMCC_EnableICache", {}, {off, at("CMCC", kCfg, 4, 0x0), on}, {}},
        {"CMCC_DisableDCache", {}, {off, at("CMCC", kCfg, 4, 0x4), on}, {}},
        {"CMCC_Disable", {}, {off}, {}},
    });
    EXPECT_EQ(read32(kSr) & 1, 0u);
    call("CMCC_EnableICache");
    EXPECT_EQ(read32(kSr) & 1, 1u);
    expectRow({"CMCC_InvalidateAll", {}, {off, at("CMCC", kMaint0, 4, 1)}, {}});
    badge().runFor(ms(5));
    EXPECT_EQ(read32(kSr) & 1, 0u);  // left off
}

TEST_P(BoardLibraries, ExitNeverReturns) {
    const auto r = badge().call("_exit", {3}, ms(50));
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(badge().machine().lastStop(), StopReason::TimeLimit);
}

INSTANTIATE_TEST_SUITE_P(Libops, BoardLibraries, ::testing::Values("libops"));

// ---------------------------------------------------------------------------------------------
// TC0, TC1, TCC1 and SysTick

constexpr uint32_t kSysTickCtrl = 0xE000E010, kSysTickLoad = 0xE000E014, kSysTickVal = 0xE000E018;

class TimerLibraries : public LibopsTest {
protected:
    void SetUp() override {
        watched = {"TC0", "TC1", "TCC1"};
        LibopsTest::SetUp();
    }
};

TEST_P(TimerLibraries, TcCounterAndTopValue) {
    for (const char* tc : {"TC0", "TC1"}) {
        SCOPED_TRACE(tc);
        const std::string p = std::string(tc) + "_";
        const uint32_t base = std::string(tc) == "TC0" ? 0x40003800 : 0x40003C00;
        const uint32_t ctrla = read32(base);
        ASSERT_TRUE(ctrla & 2);
        expectRow({(p + "TimerStop").c_str(), {}, {at(tc, 0x00, 4, ctrla & ~2u)}, {}});
        expectRow({(p + "Timer16bitCounterSet").c_str(), {1234}, {at(tc, 0x14, 2, 1234)}, {}});
        expectRow({(p + "Timer16bitCounterGet").c_str(), {}, {at(tc, 0x05, 1, 0x80)}, 1234});
        expectRow({(p + "Timer16bitPeriodSet").c_str(), {0x12345}, {at(tc, 0x1C, 2, 0x2345)}, {}});
        expectRow({(p + "Timer16bitPeriodGet").c_str(), {}, {}, 0x2345});
    }
    EXPECT_EQ(call("TC0_TimerFrequencyGet"), 23437u);
    EXPECT_EQ(call("TC1_TimerFrequencyGet"), 24000000u);
}

TEST_P(TimerLibraries, TcPeriodOfPLastsPPlusOneCounts) {
    // TC1 counts the 24 MHz clock: a top of 2399 gives an overflow every 2400 counts, 100 us.
    call("TC1_TimerStop");
    call("TC1_Timer16bitPeriodSet", {2399});
    call("TC1_Timer16bitCounterSet", {0});
    call("TC1_TimerStart");
    ASSERT_EQ(badge().runUntilSymbol("TC1_TimerInterruptHandler", ms(2)), StopReason::Symbol);
    const SimTime first = badge().machine().now();
    for (int i = 0; i < 10; ++i) {
        badge().runFor(us(5));
        ASSERT_EQ(badge().runUntilSymbol("TC1_TimerInterruptHandler", ms(2)), StopReason::Symbol);
    }
    EXPECT_NEAR(zsim::toSeconds(badge().machine().now() - first), 10 * 100e-6, 2e-6);
}

TEST_P(TimerLibraries, PwmPeriodDeadTimePatternAndFlags) {
    constexpr uint32_t kWexctrl = 0x14;
    const uint32_t wex = read32(0x41018000 + kWexctrl);
    ASSERT_EQ(wex, 0x40400F00u);
    expectTable({
        {"TCC1_PWM24bitPeriodSet", {0x12345678}, {at("TCC1", 0x6C, 4, 0x00345678)}, {}},
        {"TCC1_PWM24bitPeriodGet", {}, {}, 24000},  // the old top until the next update
        {"TCC1_PWMForceUpdate", {}, {at("TCC1", 0x05, 1, 0x60)}, {}},
        {"TCC1_PWM24bitPeriodGet", {}, {}, 0x00345678},
        {"TCC1_PWMDeadTimeSet",
         {0x11, 0x22},
         {at("TCC1", kWexctrl, 4, 0x00000F00), at("TCC1", kWexctrl, 4, 0x11220F00)},
         {}},
        {"TCC1_PWMPatternSet", {0x03, 0x02}, {at("TCC1", 0x64, 2, 0x0203)}, {}},
        {"TCC1_PWM24bitCounterSet", {0xFF000010}, {at("TCC1", 0x34, 4, 0x10)}, {}},
        {"TCC1_PWMPeriodInterruptEnable", {}, {at("TCC1", 0x28, 4, 1)}, {}},
        {"TCC1_PWMPeriodInterruptDisable", {}, {at("TCC1", 0x24, 4, 1)}, {}},
    });
    // Overflow and counter flags raised: both are returned and cleared, exactly those.
    badge().hardware().tcc1.reg(0x2C) = 0x5;
    expectRow({"TCC1_PWMInterruptStatusGet", {}, {at("TCC1", 0x2C, 4, 0x5)}, 0x5});
    expectRow({"TCC1_PWMInterruptStatusGet", {}, {at("TCC1", 0x2C, 4, 0)}, 0});
}

TEST_P(TimerLibraries, SysTickPeriodStopAndRestart) {
    EXPECT_EQ(call("SYSTICK_TimerPeriodGet"), 23999u);
    EXPECT_EQ(call("SYSTICK_TimerFrequencyGet"), 24000000u);
    EXPECT_LE(call("SYSTICK_TimerCounterGet"), 23999u);
    call("SYSTICK_TimerPeriodSet", {24000});
    EXPECT_EQ(read32(kSysTickLoad), 23999u);
    EXPECT_EQ(call("SYSTICK_TimerPeriodGet"), 23999u);

    // Twice the period: a "millisecond" of the delay lasts two.
    const uint32_t ctrl = read32(kSysTickCtrl) & 0x7;  // without the count flag
    call("SYSTICK_TimerPeriodSet", {48000});
    EXPECT_EQ(read32(kSysTickCtrl) & 0x7, ctrl);  // CTRL not touched
    SimTime t0 = badge().machine().now();
    call("SYSTICK_DelayMs", {10});
    EXPECT_NEAR(zsim::toMs(badge().machine().now() - t0), 20.0, 2.1);

    call("SYSTICK_TimerStop");
    EXPECT_EQ(read32(kSysTickCtrl) & 1, 0u);
    t0 = badge().machine().now();
    call("SYSTICK_DelayMs", {10});
    EXPECT_LT(zsim::toMs(badge().machine().now() - t0), 0.1);

    call("SYSTICK_TimerPeriodSet", {24000});
    call("SYSTICK_TimerRestart");
    EXPECT_EQ(read32(kSysTickCtrl) & 0x7, ctrl);
    EXPECT_GT(read32(kSysTickVal), 23000u);  // restarted from the reload value
    t0 = badge().machine().now();
    call("SYSTICK_DelayMs", {10});
    EXPECT_NEAR(zsim::toMs(badge().machine().now() - t0), 10.0, 1.1);
}

INSTANTIATE_TEST_SUITE_P(Libops, TimerLibraries, ::testing::Values("libops"));

// ---------------------------------------------------------------------------------------------
// ADC0 window and last result

using AdcLibrary = LibopsTest;

TEST_P(AdcLibrary, WindowModeThresholdsDisableAndLastResult) {
    watched = {"ADC0"};
    constexpr uint32_t kAdc = 0x43001C00;
    ASSERT_EQ(read32(kAdc + 0x04) >> 16, 0x0008u);  // CTRLB
    const uint32_t ctrla = read32(kAdc) & 0xFFFF;
    ASSERT_EQ(ctrla, 0x0102u);  // enabled by the touch reading
    // A value in the last-result register, as a conversion leaves it.
    badge().hardware().adc0.reg(0x44) = 0x0ABC;
    expectRow({"ADC0_LastConversionResultGet", {}, {}, 0x0ABC});
    expectTable({
        {"ADC0_WindowModeSet", {3}, {at("ADC0", 0x06, 2, 0x0008), at("ADC0", 0x06, 2, 0x0308)}, {}},
        {"ADC0_WindowModeSet", {0}, {at("ADC0", 0x06, 2, 0x0008), at("ADC0", 0x06, 2, 0x0008)}, {}},
        {"ADC0_ComparisonWindowSet",
         {3000, 100},  // not compared with each other
         {at("ADC0", 0x0C, 2, 3000), at("ADC0", 0x0E, 2, 100)},
         {}},
        {"ADC0_Disable", {}, {at("ADC0", 0x00, 2, 0x0100)}, {}},
    });
}

INSTANTIATE_TEST_SUITE_P(Libops, AdcLibrary, ::testing::Values("libops"));

// ---------------------------------------------------------------------------------------------
// Accelerometer: one axis, interrupt state

class AccelerometerAxis : public LibopsTest {
protected:
    // Lets the main loop run for `t`, then stops it at the start of a pass, where none of its
    // I2C transfers is under way, so that a called operation finds the bus free.
    void settle(SimTime t) {
        badge().runFor(t);
        ASSERT_EQ(badge().runUntilSymbol("SYS_Tasks", ms(100)), zsim::StopReason::Symbol);
    }
};

TEST_P(AccelerometerAxis, ReadsOneAxisHighByteFirst) {
    // 12 bits at 8 g: 256 counts per g. Lying flat, Z is -1 g: high 0xF0, low 0x00.
    badge().accelerometer().setAcceleration(0.5, -0.25, -1.0);
    settle(ms(50));
    badge().bus1().clearTrace();
    EXPECT_EQ(int16_t(call("accel7_getAxis", {0x0A})), -256);
    const auto s = badge().bus1().summaries();
    ASSERT_GE(s.size(), 4u);
    // After the data-ready poll: register 0x0B, then 0x0A.
    EXPECT_EQ(s[s.size() - 4], "S 0x0E W A 0BA Sr");
    EXPECT_EQ(s[s.size() - 2], "S 0x0E W A 0AA Sr");
    settle(ms(50));
    EXPECT_EQ(int16_t(call("accel7_getAxis", {0x06})), 128);
    settle(ms(50));
    EXPECT_EQ(int16_t(call("accel7_getAxis", {0x08})), -64);
    settle(ms(1));
    const size_t transactions = badge().bus1().trace().size();
    EXPECT_EQ(call("accel7_getInterruptState"), 0u);
    EXPECT_EQ(badge().bus1().trace().size(), transactions);  // no bus access
}

TEST_P(AccelerometerAxis, MissingChipDoesNotHoldTheCaller) {
    zsim::BadgeOptions options;
    options.accelerometerFitted = false;
    powerOn(options);
    boot();
    EXPECT_EQ(call("accel7_getAxis", {0x0A}, ms(3000)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Libops, AccelerometerAxis, ::testing::Values("libops"));

}  // namespace
}  // namespace tag7test

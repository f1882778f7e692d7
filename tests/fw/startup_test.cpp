// Reset to main: the vector table, the reset sequence, the console banner, the interrupt set-up.
#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "fw_support.hpp"

namespace tag7test {
namespace {

// The 152 words of the vector table by name ("" = reserved).
std::vector<std::string> vectorNames() {
    std::vector<std::string> v = {"",
                                  "Reset",
                                  "NonMaskableInt",
                                  "HardFault",
                                  "MemoryManagement",
                                  "BusFault",
                                  "UsageFault",
                                  "",
                                  "",
                                  "",
                                  "",
                                  "SVCall",
                                  "DebugMonitor",
                                  "",
                                  "PendSV",
                                  "SysTick",
                                  "PM",
                                  "MCLK",
                                  "OSCCTRL_XOSC0",
                                  "OSCCTRL_XOSC1",
                                  "OSCCTRL_DFLL",
                                  "OSCCTRL_DPLL0",
                                  "OSCCTRL_DPLL1",
                                  "OSC32KCTRL",
                                  "SUPC_OTHER",
                                  "SUPC_BODDET",
                                  "WDT",
                                  "RTC"};
    for (int i = 0; i < 16; ++i) v.push_back("EIC_EXTINT_" + std::to_string(i));
    for (const char* n :
         {"FREQM", "NVMCTRL_0", "NVMCTRL_1", "DMAC_0", "DMAC_1", "DMAC_2", "DMAC_3", "DMAC_OTHER",
          "EVSYS_0", "EVSYS_1", "EVSYS_2", "EVSYS_3", "EVSYS_OTHER", "PAC", "", "", "", "RAMECC"})
        v.push_back(n);
    for (int s = 0; s < 6; ++s)
        for (const char* suffix : {"_0", "_1", "_2", "_OTHER"})
            v.push_back("SERCOM" + std::to_string(s) + suffix);
    for (int i = 0; i < 8; ++i) v.push_back("");
    for (const char* n : {"CAN0",
                          "CAN1",
                          "USB_OTHER",
                          "USB_SOF_HSOF",
                          "USB_TRCPT0",
                          "USB_TRCPT1",
                          "",
                          "TCC0_OTHER",
                          "TCC0_MC0",
                          "TCC0_MC1",
                          "TCC0_MC2",
                          "TCC0_MC3",
                          "TCC0_MC4",
                          "TCC0_MC5",
                          "TCC1_OTHER",
                          "TCC1_MC0",
                          "TCC1_MC1",
                          "TCC1_MC2",
                          "TCC1_MC3",
                          "TCC2_OTHER",
                          "TCC2_MC0",
                          "TCC2_MC1",
                          "TCC2_MC2",
                          "TCC3_OTHER",
                          "TCC3_MC0",
                          "TCC3_MC1",
                          "TCC4_OTHER",
                          "TCC4_MC0",
                          "TCC4_MC1",
                          "TC0",
                          "TC1",
                          "TC2",
                          "TC3",
                          "TC4",
                          "TC5",
                          "",
                          "",
                          "PDEC_OTHER",
                          "PDEC_MC0",
                          "PDEC_MC1",
                          "ADC0_OTHER",
                          "ADC0_RESRDY",
                          "ADC1_OTHER",
                          "ADC1_RESRDY",
                          "AC",
                          "DAC_OTHER",
                          "DAC_EMPTY_0",
                          "DAC_EMPTY_1",
                          "DAC_RESRDY_0",
                          "DAC_RESRDY_1",
                          "I2S",
                          "PCC",
                          "AES",
                          "TRNG",
                          "ICM",
                          "PUKCC",
                          "QSPI",
                          "SDHC0"})
        v.push_back(n);
    return v;
}

// Words whose handler is not named after the vector.
const std::map<int, std::string> kServed = {
    {15, "SysTick_Handler"},
    {35, "EIC_EXTINT_7_InterruptHandler"},
    {70, "SERCOM2_I2C_InterruptHandler"},
    {71, "SERCOM2_I2C_InterruptHandler"},
    {72, "SERCOM2_I2C_InterruptHandler"},
    {73, "SERCOM2_I2C_InterruptHandler"},
    {74, "SERCOM3_I2C_InterruptHandler"},
    {75, "SERCOM3_I2C_InterruptHandler"},
    {76, "SERCOM3_I2C_InterruptHandler"},
    {77, "SERCOM3_I2C_InterruptHandler"},
    {82, "SERCOM5_SPI_InterruptHandler"},
    {83, "SERCOM5_SPI_InterruptHandler"},
    {84, "SERCOM5_SPI_InterruptHandler"},
    {85, "SERCOM5_SPI_InterruptHandler"},
    {96, "DRV_USBFSV1_OTHER_Handler"},
    {97, "DRV_USBFSV1_SOF_HSOF_Handler"},
    {98, "DRV_USBFSV1_TRCPT0_Handler"},
    {99, "DRV_USBFSV1_TRCPT1_Handler"},
    {123, "TC0_TimerInterruptHandler"},
    {124, "TC1_TimerInterruptHandler"},
};
// Handlers the system itself defines (all others are weak aliases of Dummy_Handler).
const std::set<std::string> kOwnHandlers = {"Reset_Handler",
                                            "NonMaskableInt_Handler",
                                            "HardFault_Handler",
                                            "MemoryManagement_Handler",
                                            "BusFault_Handler",
                                            "UsageFault_Handler",
                                            "DebugMonitor_Handler",
                                            "SysTick_Handler",
                                            "EIC_EXTINT_7_InterruptHandler",
                                            "TC0_TimerInterruptHandler",
                                            "TC1_TimerInterruptHandler",
                                            "DRV_USBFSV1_OTHER_Handler",
                                            "DRV_USBFSV1_SOF_HSOF_Handler",
                                            "DRV_USBFSV1_TRCPT0_Handler",
                                            "DRV_USBFSV1_TRCPT1_Handler"};

using VectorTable = BadgeTest;

TEST_P(VectorTable, HoldsTheStackTopHolesAndThumbHandlers) {
    const auto names = vectorNames();
    ASSERT_EQ(names.size(), 152u);
    std::array<uint32_t, 152> words{};
    ASSERT_TRUE(badge().image().read(0, words.data(), sizeof words));
    ASSERT_EQ(addressOf("exception_table"), 0u);

    EXPECT_EQ(words[0], 0x2003FFF0u);
    EXPECT_EQ(words[1], addressOf("Reset_Handler") | 1);
    const uint32_t dummy = addressOf("Dummy_Handler") | 1;
    int reserved = 0, aliases = 0;
    for (int w = 1; w < 152; ++w) {
        SCOPED_TRACE("vector word " + std::to_string(w) + " " + names[w]);
        if (names[w].empty()) {
            EXPECT_EQ(words[w], 0u);
            ++reserved;
            continue;
        }
        auto served = kServed.find(w);
        const std::string handler =
            served != kServed.end() ? served->second : names[w] + "_Handler";
        EXPECT_EQ(words[w] & 1, 1u);
        EXPECT_EQ(words[w], addressOf(handler) | 1) << "expected " << handler;
        // Until a module defines it, every other handler runs Dummy_Handler.
        const bool own = kOwnHandlers.count(handler) != 0;
        const bool weak = !own && badge().image().find(handler)->value == dummy;
        if (!own) {
            if (weak) ++aliases;
        } else {
            EXPECT_NE(words[w], dummy);
        }
    }
    EXPECT_EQ(reserved, 19);
    EXPECT_GE(aliases, 106);  // the I2C and USB modules take over their words when they land
}

TEST_P(VectorTable, UnservedExceptionStopsInDummyHandler) {
    boot();
    // PendSV and a SERCOM5 line have no handler of their own.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "PendSV" : "SERCOM5 line 66");
        badge().reset();
        boot();
        if (which == 0)
            badge().machine().write32(0xE000ED04, 1u << 28);  // ICSR.PENDSVSET
        else
            badge().machine().write32(0xE000E200 + 4 * (66 / 32), 1u << (66 % 32));  // ISPR
        EXPECT_EQ(badge().runFor(ms(50)), StopReason::Fault);
        ASSERT_TRUE(badge().machine().fault().has_value());
        const auto& f = *badge().machine().fault();
        EXPECT_NE(f.symbol.find("Dummy_Handler"), std::string::npos) << f.text();
        if (GetParam() == "debug") {
            EXPECT_NE(f.kind.find("BKPT"), std::string::npos) << f.text();
        }
        badge().reset();  // leave no fault behind for the fixture's problem check
    }
}

using ResetSequence = BadgeTest;

TEST_P(ResetSequence, LeavesFpuOnVectorsAtZeroAndInstructionCacheOn) {
    // Entered as from a boot loader that leaves VTOR at its own table, here a table in RAM that
    // sends every exception to Dummy_Handler: the image must point VTOR at its own table.
    constexpr uint32_t kLoaderTable = 0x20020000;
    std::vector<uint32_t> loader(152, addressOf("Dummy_Handler") | 1);
    loader[0] = 0x2003FFF0;
    ASSERT_TRUE(badge().machine().writeMemory(kLoaderTable, loader.data(), 4 * loader.size()));
    badge().machine().write32(0xE000ED08, kLoaderTable);
    ASSERT_EQ(badge().runUntilSymbol("main", ms(100)), StopReason::Symbol)
        << badge().describeProblems();
    EXPECT_EQ(read32(0xE000ED08), 0u);                        // VTOR
    EXPECT_EQ(read32(0xE000ED88) & 0x00F00000, 0x00F00000u);  // CPACR CP10/CP11 full access
    EXPECT_EQ(read32(0x41006004) & 0x6, 0x4u);                // CMCC CFG: data caching off only
    EXPECT_EQ(read32(0x41006008) & 0x1, 0x1u);                // CMCC CTRL: cache on
    // The tick and the other interrupts of the start-up are served through the table at 0.
    boot();
    EXPECT_EQ(badge().runUntilSymbol("TC1_TimerInterruptHandler", ms(5)), StopReason::Symbol);
    badge().runFor(ms(100));
    EXPECT_FALSE(badge().faulted()) << badge().describeProblems();
}

TEST_P(ResetSequence, InitialisesDataAndBss) {
    // RAM holds garbage at power-on; at main every initialised variable holds its value from
    // flash and every other one is zero.
    ASSERT_EQ(badge().runUntilSymbol("main", ms(100)), StopReason::Symbol);
    const uint32_t data = addressOf("_sdata"), dataEnd = addressOf("_edata");
    const uint32_t bss = addressOf("_sbss"), bssEnd = addressOf("_ebss");
    ASSERT_LT(data, dataEnd);
    ASSERT_LT(bss, bssEnd);
    std::vector<uint8_t> initial(dataEnd - data);
    ASSERT_TRUE(badge().image().read(addressOf("_sidata"), initial.data(), initial.size()));
    EXPECT_EQ(readBytes(data, initial.size()), initial);
    EXPECT_EQ(readBytes(bss, bssEnd - bss), std::vector<uint8_t>(bssEnd - bss, 0));
    // Among them: the idle flag starts not-idle (0) and the rest detector disarmed (1).
    EXPECT_EQ(read8(addressOf("wakeup_flag")), 1);
    EXPECT_EQ(read8(addressOf("lcd_idle_flag")), 0);
    EXPECT_EQ(readVar32("tick_poweron"), 0u);
}

TEST_P(ResetSequence, SystemInitialiseCallsTheLibrariesInOrder) {
    for (const char* fn : {"SYS_Initialize", "NVMCTRL_Initialize", "PORT_Initialize",
                           "CLOCK_Initialize", "EVSYS_Initialize", "SERCOM0_USART_Initialize",
                           "SYSTICK_TimerInitialize", "EIC_Initialize", "TC1_TimerInitialize",
                           "TC0_TimerInitialize", "TCC1_PWMInitialize", "NVIC_Initialize"}) {
        EXPECT_EQ(badge().runUntilSymbol(fn, ms(100)), StopReason::Symbol)
            << fn << " not reached next: " << badge().describeProblems();
    }
    // Nothing was printed and no line was enabled before NVIC_Initialize.
    EXPECT_TRUE(badge().consoleBytes().empty());
    for (int line = 0; line < 136; ++line) EXPECT_FALSE(badge().machine().irqEnabled(line));
}

TEST_P(ResetSequence, BlocksAreSetUpInOrderAsThePeripheralsSeeIt) {
    struct Write {
        std::string block;
        uint32_t offset;
        uint32_t value;
    };
    std::vector<Write> writes;
    badge().machine().onPeripheralWrite(
        [&](const std::string& block, uint32_t offset, unsigned, uint32_t value) {
            writes.push_back({block, offset, value});
        });
    ASSERT_EQ(badge().runUntilSymbol("puts", ms(100)), StopReason::Symbol);
    badge().machine().onPeripheralWrite(nullptr);

    // The first write to each block: the cache in the reset handler, then SYS_Initialize.
    std::vector<std::string> firstTouched;
    for (const auto& w : writes)
        if (std::find(firstTouched.begin(), firstTouched.end(), w.block) == firstTouched.end())
            firstTouched.push_back(w.block);
    const std::vector<std::string> expected = {
        "CMCC",    "NVMCTRL", "PORT", "OSCCTRL", "OSC32KCTRL", "GCLK", "MCLK", "SERCOM3", "SERCOM2",
        "SERCOM0", "SERCOM5", "EIC",  "TC1",     "TC0",        "TCC1", "ADC0", "USB"};
    EXPECT_EQ(firstTouched, expected);

    // The clock tree: generators 2, 0, 1, 3, 10, then the CPU divider, the nine peripheral
    // channels in their order, each on its generator, and the bus masks last.
    struct ClockWrite {
        std::string block;
        uint32_t offset, value;
        bool operator==(const ClockWrite&) const = default;
    };
    std::vector<ClockWrite> clockWrites;
    for (const auto& w : writes)
        if (w.block == "GCLK" || w.block == "MCLK")
            clockWrites.push_back({w.block, w.offset, w.value});
    const std::vector<ClockWrite> clockOrder = {
        {"GCLK", 0x20 + 4 * 2, 0x000C0101},  {"GCLK", 0x20 + 4 * 0, 0x00010106},
        {"GCLK", 0x20 + 4 * 1, 0x00020106},  {"GCLK", 0x20 + 4 * 3, 0x00010106},
        {"GCLK", 0x20 + 4 * 10, 0x00010106}, {"MCLK", 0x05, 2},
        {"GCLK", 0x80 + 4 * 4, 0x41},        {"GCLK", 0x80 + 4 * 7, 0x41},
        {"GCLK", 0x80 + 4 * 9, 0x41},        {"GCLK", 0x80 + 4 * 10, 0x4A},
        {"GCLK", 0x80 + 4 * 23, 0x43},       {"GCLK", 0x80 + 4 * 24, 0x43},
        {"GCLK", 0x80 + 4 * 25, 0x41},       {"GCLK", 0x80 + 4 * 35, 0x41},
        {"GCLK", 0x80 + 4 * 40, 0x41},       {"MCLK", 0x10, 0x00FFFFFF},
        {"MCLK", 0x14, 0x0000D7FF},          {"MCLK", 0x18, 0x00019657},
        {"MCLK", 0x20, 0x00000082}};
    ASSERT_EQ(clockWrites.size(), clockOrder.size());
    for (size_t i = 0; i < clockOrder.size(); ++i) {
        const auto& got = clockWrites[i];
        const auto& want = clockOrder[i];
        EXPECT_EQ(got, want) << "clock write " << i << ": " << got.block << " +0x" << std::hex
                             << got.offset << " = 0x" << got.value << ", expected " << want.block
                             << " +0x" << want.offset << " = 0x" << want.value;
    }
    // The port: group A direction, output, then group B (PORT_Initialize's order).
    std::vector<uint32_t> dirOut;
    for (const auto& w : writes)
        if (w.block == "PORT" && (w.offset & 0x7F) <= 0x10 && (w.offset & 0x7F) % 0x10 == 0)
            dirOut.push_back(w.offset);
    ASSERT_GE(dirOut.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(dirOut.begin(), dirOut.begin() + 4),
              (std::vector<uint32_t>{0x00, 0x10, 0x80, 0x90}));
}

TEST_P(ResetSequence, PrintsPowerOnThenTheBannerAt115200Baud8N1) {
    boot();
    EXPECT_EQ(badge().consoleText(), kBanner);
    const auto& bytes = badge().consoleBytes();
    ASSERT_FALSE(bytes.empty());
    for (const auto& b : bytes) {
        EXPECT_NEAR(b.baud, 115200.0, 115200.0 * 0.002);
        EXPECT_EQ(b.frame, "8N1");
    }
    // The bytes of one line leave back to back, one character time apart.
    const double charTime = 10.0 / bytes[0].baud;
    for (size_t i = 1; i < 10; ++i)
        EXPECT_NEAR(zsim::toSeconds(bytes[i].time - bytes[i - 1].time), charTime, 2e-6);
    // Standard output is unbuffered: a print call has handed all its text to the port when it
    // returns, also text that ends no line. Only the debug image links the formatted print;
    // the production image prints whole lines with puts alone.
    if (GetParam() == "debug") {
        const size_t before = bytes.size();
        EXPECT_EQ(call("printf", {scratchString("no line end")}), 11u);
        badge().runFor(ms(2));
        EXPECT_EQ(badge().consoleText(before), "no line end");
    }
}

TEST_P(ResetSequence, PinsClocksAndAdcCalibrationAfterSystemInitialise) {
    // A factory word with ADC0's three fields 5 (bits 4:2), 3 (bits 10:8) and 6 (bits 7:5),
    // every other bit set.
    zsim::BadgeOptions o;
    o.calibrationWord = 0xFFFFFFFFFFFFF800ull | (5u << 2) | (3u << 8) | (6u << 5) | 0x3u;
    powerOn(o);
    // Right after SYS_Initialize, before the start-up sequence takes pins over.
    ASSERT_EQ(badge().runUntilSymbol("puts", ms(100)), StopReason::Symbol);
    // ADC0 configured, not enabled: CALIB with the fields at 2:0, 6:4 and 10:8; a mean of 128
    // samples on the 12-bit scale of AIN9 against ground, the supply as reference.
    EXPECT_EQ(badge().read16(0x43001C48), 0x0635u);          // CALIB
    EXPECT_EQ(badge().read16(0x43001C00), 0x0100u);          // CTRLA: clock / 4, disabled
    EXPECT_EQ(badge().read16(0x43001C04), 0x1809u);          // INPUTCTRL
    EXPECT_EQ(badge().read16(0x43001C06), 0x0008u);          // CTRLB: 16-bit result (averaging)
    EXPECT_EQ(read8(0x43001C08), 0x03);                      // REFCTRL
    EXPECT_EQ(read8(0x43001C0A), 0x47);                      // AVGCTRL: 128 samples, shifted by 4
    EXPECT_EQ(read8(0x43001C0B), 0x01);                      // SAMPCTRL
    EXPECT_EQ(read32(0x41008000), 0x0030CDF0u);              // group A DIR
    EXPECT_EQ(read32(0x41008080), 0x0000300Eu);              // group B DIR
    EXPECT_EQ(badge().level("PA20"), zsim::PinLevel::High);  // display deselected
    EXPECT_EQ(badge().level("PA14"), zsim::PinLevel::High);  // display out of reset
    EXPECT_EQ(badge().level("PA27"), zsim::PinLevel::Low);   // VBUS sense pull-down
    EXPECT_EQ(badge().level("PB07"), zsim::PinLevel::High);  // clock chip line pull-up
    for (auto [gen, value] : std::vector<std::pair<int, uint32_t>>{
             {0, 0x00010106}, {1, 0x00020106}, {2, 0x000C0101}, {3, 0x00010106}, {10, 0x00010106}})
        EXPECT_EQ(read32(0x40001C20 + 4 * gen), value) << "GCLK_GENCTRL" << gen;
    for (int gen : {4, 5, 6, 7, 8, 9, 11}) EXPECT_EQ(read32(0x40001C20 + 4 * gen), 0u);
    EXPECT_EQ(read8(0x40000805), 2);  // CPU at 24 MHz
    EXPECT_EQ(badge().machine().cpuHz(), 24'000'000u);
    EXPECT_EQ(read32(0x41004000) & 0xFFFF, 0x0004u);  // NVMCTRL CTRLA
    EXPECT_EQ(read8(0x4300040C), 0);                  // SERCOM5 BAUD: SPI clock 12 MHz
}

TEST_P(ResetSequence, InterruptPrioritiesAndEnables) {
    boot();
    std::set<int> expected = {19, 54, 55, 56, 57, 58, 59, 60,  61, 66,
                              67, 68, 69, 80, 81, 82, 83, 107, 108};
    for (int line = 0; line < 136; ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        EXPECT_EQ(badge().machine().irqEnabled(line), expected.count(line) == 1);
        if (expected.count(line)) {
            EXPECT_EQ(badge().machine().irqPriority(line),
                      (line == 58 || line == 59) ? 0xC0 : 0xE0);
        }
    }
    EXPECT_EQ((read32(0xE000ED0C) >> 8) & 7, 4u);  // AIRCR.PRIGROUP
    EXPECT_EQ(read32(0xE000ED20) >> 24, 0u);       // SysTick keeps priority 0
    EXPECT_EQ(badge().machine().readReg(UC_ARM_REG_PRIMASK), 0u);
    // The SERCOM5 lines are enabled but never pending.
    badge().runFor(ms(100));
    for (int line = 66; line <= 69; ++line) EXPECT_FALSE(badge().machine().irqPending(line));
}

TAG7_BOTH_IMAGES(VectorTable);
TAG7_BOTH_IMAGES(ResetSequence);

}  // namespace
}  // namespace tag7test

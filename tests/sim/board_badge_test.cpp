// The Badge test API end to end, with a small hand-assembled program instead of the firmware:
// it routes PA04 to SERCOM0, sends "Hi\r\n" on the console at 115200 8N1 and then mirrors key
// SW1 (PA00) onto PB02 for ever. The I2C masters and the SPI host are driven by the test
// through their registers, as a driver would.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/badge.hpp"
#include "board/png_writer.hpp"

namespace zsim {
namespace {

// Thumb code at address 0 (arm-none-eabi-as, Cortex-M4).
// clang-format off
const uint8_t kProgram[] = {
    0x00, 0x10, 0x00, 0x20,  // 00: initial SP 0x20001000
    0x11, 0x00, 0x00, 0x00,  // 04: reset vector Reset_Handler
    0x69, 0x00, 0x00, 0x00,  // 08: NMI -> Fault_Loop
    0x69, 0x00, 0x00, 0x00,  // 0c: HardFault -> Fault_Loop
    // Reset_Handler:
    0x18, 0x48,              // 10: ldr   r0, =0x41008000      PORT group A
    0x01, 0x21,              // 12: movs  r1, #1
    0x80, 0xf8, 0x44, 0x10,  // 14: strb  r1, [r0, #0x44]      PINCFG PA04 = PMUXEN
    0x03, 0x21,              // 18: movs  r1, #3
    0x80, 0xf8, 0x32, 0x10,  // 1a: strb  r1, [r0, #0x32]      PMUX2: PA04 function D
    0x02, 0x21,              // 1e: movs  r1, #2
    0x80, 0xf8, 0x40, 0x10,  // 20: strb  r1, [r0, #0x40]      PINCFG PA00 = INEN
    0x14, 0x4a,              // 24: ldr   r2, =0x41008080      PORT group B
    0x04, 0x21,              // 26: movs  r1, #4
    0x91, 0x60,              // 28: str   r1, [r2, #8]         DIRSET PB02
    0x14, 0x4b,              // 2a: ldr   r3, =0x40003000      SERCOM0
    0x14, 0x49,              // 2c: ldr   r1, =0x40100104
    0x19, 0x60,              // 2e: str   r1, [r3]             CTRLA
    0x4e, 0xf6, 0x56, 0x41,  // 30: movw  r1, #0xEC56
    0x99, 0x81,              // 34: strh  r1, [r3, #0xC]       BAUD
    0x4f, 0xf4, 0x40, 0x31,  // 36: mov.w r1, #0x30000
    0x59, 0x60,              // 3a: str   r1, [r3, #4]         CTRLB: TX and RX on
    0x19, 0x68,              // 3c: ldr   r1, [r3]
    0x41, 0xf0, 0x02, 0x01,  // 3e: orr   r1, r1, #2
    0x19, 0x60,              // 42: str   r1, [r3]             ENABLE
    0x09, 0xa4,              // 44: adr   r4, msg
    0x14, 0xf8, 0x01, 0x1b,  // 46: 1: ldrb r1, [r4], #1
    0x21, 0xb1,              // 4a: cbz   r1, message_sent
    0x1d, 0x7e,              // 4c: 2: ldrb r5, [r3, #0x18]    INTFLAG
    0xed, 0x07,              // 4e: lsls  r5, r5, #31          DRE?
    0xfc, 0xd0,              // 50: beq   2b
    0x99, 0x62,              // 52: str   r1, [r3, #0x28]      DATA
    0xf7, 0xe7,              // 54: b     1b
    // message_sent:
    0x04, 0x21,              // 56: movs  r1, #4
    0x05, 0x6a,              // 58: 3: ldr r5, [r0, #0x20]     IN of group A
    0xed, 0x07,              // 5a: lsls  r5, r5, #31          PA00?
    0x0c, 0xbf,              // 5c: ite   eq
    0x51, 0x61,              // 5e: streq r1, [r2, #0x14]      OUTCLR PB02 (key down)
    0x91, 0x61,              // 60: strne r1, [r2, #0x18]      OUTSET PB02
    0xf9, 0xe7,              // 62: b     3b
    // add2:
    0x40, 0x18,              // 64: adds  r0, r0, r1
    0x70, 0x47,              // 66: bx    lr
    // Fault_Loop:
    0xfe, 0xe7,              // 68: b     Fault_Loop
    0x00, 0xbf,              // 6a: nop
    0x48, 0x69, 0x0d, 0x0a, 0x00, 0x00, 0x00, 0xbf,  // 6c: msg "Hi\r\n"
    0x00, 0x80, 0x00, 0x41, 0x80, 0x80, 0x00, 0x41,  // 74: literal pool
    0x00, 0x30, 0x00, 0x40, 0x04, 0x01, 0x10, 0x40,
};
// clang-format on

struct ProgramSymbol {
    const char* name;
    uint32_t value;  // bit 0 set: Thumb
};
const ProgramSymbol kSymbols[] = {
    {"Reset_Handler", 0x11}, {"message_sent", 0x57}, {"add2", 0x65}, {"Fault_Loop", 0x69}};

// Writes the program as a 32-bit ARM executable: one loadable segment at 0 and a symbol table.
std::string writeProgramElf() {
    std::string strtab(1, '\0');
    std::vector<Elf32_Sym> syms(1);
    for (const auto& s : kSymbols) {
        Elf32_Sym e{};
        e.st_name = Elf32_Word(strtab.size());
        e.st_value = s.value;
        e.st_size = 2;
        e.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
        e.st_shndx = 1;
        syms.push_back(e);
        strtab += s.name;
        strtab.push_back('\0');
    }
    const std::string shstrtab = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);

    const uint32_t textOff = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
    const uint32_t symOff = (textOff + sizeof kProgram + 3) & ~3u;
    const uint32_t strOff = symOff + uint32_t(syms.size() * sizeof(Elf32_Sym));
    const uint32_t shstrOff = strOff + uint32_t(strtab.size());
    const uint32_t shOff = (shstrOff + uint32_t(shstrtab.size()) + 3) & ~3u;

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_entry = 0x11;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_shoff = shOff;
    eh.e_flags = 0x05000200;  // EABI 5, soft-float ABI
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = 5;
    eh.e_shstrndx = 4;

    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = textOff;
    ph.p_filesz = ph.p_memsz = sizeof kProgram;
    ph.p_flags = PF_R | PF_X;
    ph.p_align = 4;

    Elf32_Shdr sh[5]{};
    sh[1] = {1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, textOff, sizeof kProgram, 0, 0, 4, 0};
    sh[2] = {7, SHT_SYMTAB,       0, 0, symOff, uint32_t(syms.size() * sizeof(Elf32_Sym)), 3, 1,
             4, sizeof(Elf32_Sym)};
    sh[3] = {15, SHT_STRTAB, 0, 0, strOff, uint32_t(strtab.size()), 0, 0, 1, 0};
    sh[4] = {23, SHT_STRTAB, 0, 0, shstrOff, uint32_t(shstrtab.size()), 0, 0, 1, 0};

    std::string file(shOff + sizeof sh, '\0');
    auto put = [&](uint32_t off, const void* p, size_t n) { std::memcpy(&file[off], p, n); };
    put(0, &eh, sizeof eh);
    put(eh.e_phoff, &ph, sizeof ph);
    put(textOff, kProgram, sizeof kProgram);
    put(symOff, syms.data(), syms.size() * sizeof(Elf32_Sym));
    put(strOff, strtab.data(), strtab.size());
    put(shstrOff, shstrtab.data(), shstrtab.size());
    put(shOff, sh, sizeof sh);

    const std::string path =
        ::testing::TempDir() + "badge_program_" + std::to_string(::getpid()) + ".elf";
    std::ofstream(path, std::ios::binary) << file;
    return path;
}

class BoardBadge : public ::testing::Test {
protected:
    static void SetUpTestSuite() { path_ = new std::string(writeProgramElf()); }
    static void TearDownTestSuite() {
        std::remove(path_->c_str());
        delete path_;
    }
    static std::string* path_;

    // ---- Pin levels as the board sees them ----
    struct Edge {
        SimTime time;
        Pin pin;
        PinLevel level;
    };
    std::vector<Edge> edges_;
    void watch(std::vector<Pin> watched) {
        badge.hardware().port.onLevelChange([this, watched](Pin p, PinLevel level) {
            for (Pin w : watched)
                if (w == p) edges_.push_back({badge.now(), p, level});
        });
    }
    // "1000.000 L" per change of `pin`: microseconds and the new level.
    std::vector<std::string> timeline(Pin pin) const {
        std::vector<std::string> out;
        for (const Edge& e : edges_)
            if (e.pin == pin) out.push_back(at(e.time, e.level == PinLevel::High ? 'H' : 'L'));
        return out;
    }
    static std::string at(SimTime t, char level) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f %c", double(t) / double(kTicksPerUs), level);
        return buf;
    }

    // ---- The LCD controller through SERCOM5, with select PA20, data/command PA15 and reset
    // PA14 as port outputs, one byte per select, as the display driver frames them ----
    static constexpr uint32_t kCs = 1u << 20, kDc = 1u << 15, kReset = 1u << 14;
    void lcdSetUp() {
        Port& port = badge.hardware().port;
        SercomSpi& spi = badge.hardware().sercom5;
        port.busWrite(Port::DIRSET, 4, kCs | kDc | kReset);
        port.busWrite(Port::OUTSET, 4, kCs | kDc | kReset);
        port.busWrite(Port::kGroupStride + Port::PINCFG + 16, 1, Port::PINCFG_PMUXEN);  // PB16
        port.busWrite(Port::kGroupStride + Port::PINCFG + 17, 1, Port::PINCFG_PMUXEN);  // PB17
        port.busWrite(Port::kGroupStride + Port::PMUX + 8, 1, 0x22);  // both on function C
        spi.busWrite(SercomSpi::CTRLB, 4, 0x00020000);  // receiver on, 8-bit characters
        spi.busWrite(SercomSpi::BAUD, 1, 0);            // 12 MHz
        spi.busWrite(SercomSpi::CTRLA, 4, 0x0030000E);  // host, mode 0, MSB first, enabled
    }
    void lcdByte(bool command, uint8_t b) {
        Port& port = badge.hardware().port;
        SercomSpi& spi = badge.hardware().sercom5;
        port.busWrite(Port::OUTCLR, 4, kCs);
        port.busWrite(command ? Port::OUTCLR : Port::OUTSET, 4, kDc);
        spi.busWrite(SercomSpi::DATA, 4, b);
        for (int i = 0; i < 100 && !(spi.busRead(SercomSpi::INTFLAG, 1) & SercomSpi::RXC); ++i)
            badge.runFor(us(1));
        (void)spi.busRead(SercomSpi::DATA, 4);
        port.busWrite(Port::OUTSET, 4, kCs);
    }
    void lcdSend(uint8_t command, std::vector<uint8_t> params = {}) {
        lcdByte(true, command);
        for (uint8_t p : params) lcdByte(false, p);
    }

    // ---- An I2C master (SERCOM2 or SERCOM3) at about 400 kHz in smart mode, pads on their
    // pins ----
    void i2cSetUp(SercomI2c& m, Pin sda, Pin scl) {
        Port& port = badge.hardware().port;
        for (Pin p : {sda, scl})
            port.busWrite(p.group * Port::kGroupStride + Port::PINCFG + p.index, 1,
                          Port::PINCFG_PMUXEN);
        port.busWrite(sda.group * Port::kGroupStride + Port::PMUX + sda.index / 2, 1, 0x22);
        m.busWrite(SercomI2c::CTRLB, 4, 0x00000100);
        m.busWrite(SercomI2c::BAUD, 4, 52);
        m.busWrite(SercomI2c::CTRLA, 4, 0x00100016);
        m.busWrite(SercomI2c::STATUS, 2, 0x0010);  // bus idle
    }
    // A write of `bytes` to `addr7`, ended with a stop; false when a part was not acknowledged
    // (the master then stops at once).
    bool i2cWrite(SercomI2c& m, uint8_t addr7, const std::vector<uint8_t>& bytes) {
        auto sent = [&] {
            for (int i = 0; i < 100 && !(m.busRead(SercomI2c::INTFLAG, 1) & SercomI2c::MB); ++i)
                badge.runFor(us(5));
            return m.busRead(SercomI2c::INTFLAG, 1) & SercomI2c::MB &&
                   !(m.busRead(SercomI2c::STATUS, 2) & SercomI2c::RXNACK);
        };
        m.busWrite(SercomI2c::ADDR, 4, uint32_t(addr7) << 1);
        bool acked = sent();
        for (size_t i = 0; acked && i < bytes.size(); ++i) {
            m.busWrite(SercomI2c::DATA, 1, bytes[i]);
            acked = sent();
        }
        m.busWrite(SercomI2c::CTRLB, 4, 0x00030100);  // stop
        badge.runFor(us(20));
        return acked;
    }

    Badge badge{*path_};
};
std::string* BoardBadge::path_ = nullptr;

TEST_F(BoardBadge, ConsoleShowsTheGreetingAt115200EightNOne) {
    ASSERT_EQ(badge.runUntilConsole("Hi\r\n", ms(5)), StopReason::Condition)
        << badge.describeProblems();
    EXPECT_EQ(badge.consoleText(), "Hi\r\n");
    EXPECT_EQ(badge.consoleFormats(), std::vector<std::string>{"115219 8N1"});
    const auto& bytes = badge.consoleBytes();
    ASSERT_EQ(bytes.size(), 4u);
    // Back to back: one character (10 bits at 115219 baud, 86.79 us) apart.
    for (size_t i = 1; i < bytes.size(); ++i)
        EXPECT_NEAR(toSeconds(bytes[i].time - bytes[i - 1].time), 10 / 115219.1, 0.2e-6) << i;
    // Waiting again needs new output: nothing more comes.
    EXPECT_EQ(badge.runUntilConsole("Hi", ms(2)), StopReason::TimeLimit);
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
    EXPECT_EQ(badge.describeProblems(), "no problems");
}

TEST_F(BoardBadge, RunsToASymbolAndCallsFunctions) {
    ASSERT_EQ(badge.runUntilSymbol("message_sent", ms(5)), StopReason::Symbol);
    // The last byte is in the data register when the loop ends: all four have started.
    EXPECT_EQ(badge.consoleText(), "Hi\r\n");
    EXPECT_NEAR(toUs(badge.now()), 3 * 86.8, 5.0);
    EXPECT_EQ(badge.call("add2", {40, 2}), std::optional<uint32_t>(42));
    EXPECT_EQ(badge.read32(0x0000006C), 0x0A0D6948u);  // "Hi\r\n" in flash
    EXPECT_EQ(badge.read32(0x41008080 + 0x08), 0x4u);  // PB02 is an output
}

TEST_F(BoardBadge, ScheduledPinDrivesReachTheFirmware) {
    badge.drivePinAt("PA00", false, ms(2));             // key pressed ...
    badge.drivePinAt(pins::PA00, std::nullopt, ms(3));  // ... and released
    badge.runUntil(ms(4));
    EXPECT_EQ(badge.level("PA00"), PinLevel::High);
    EXPECT_EQ(badge.level(pins::PB02), PinLevel::High);

    std::vector<PinChange> pb02;
    for (const auto& c : badge.outputTrace())
        if (c.pin == pins::PB02) pb02.push_back(c);
    // Output (low), then high while the key is up, low from 2 ms, high again from 3 ms.
    ASSERT_EQ(pb02.size(), 4u) << badge.describeProblems();
    EXPECT_FALSE(pb02[0].high);
    EXPECT_TRUE(pb02[1].high);
    EXPECT_FALSE(pb02[2].high);
    EXPECT_TRUE(pb02[3].high);
    EXPECT_NEAR(toUs(pb02[2].time), 2000.0, 2.0);
    EXPECT_NEAR(toUs(pb02[3].time), 3000.0, 2.0);
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
}

TEST_F(BoardBadge, DriveAndResetArePowerOn) {
    badge.drive(Badge::keyPin(Key::SW3), false);
    EXPECT_EQ(badge.level(pins::PB00), PinLevel::Low);
    badge.runFor(ms(2));
    ASSERT_FALSE(badge.consoleBytes().empty());
    badge.reset();
    EXPECT_EQ(badge.now(), 0u);
    EXPECT_TRUE(badge.consoleBytes().empty());
    EXPECT_TRUE(badge.outputTrace().empty());
    EXPECT_EQ(badge.level(pins::PB00), PinLevel::High);  // released by the power-on
    EXPECT_THROW(badge.drive("PZ9", true), std::invalid_argument);
    ASSERT_EQ(badge.runUntilConsole("Hi\r\n", ms(5)), StopReason::Condition);
}

TEST_F(BoardBadge, UsbCableSuppliesVbusAndTheControllerAnswersOnTheBus) {
    // No cable at power-on: nothing drives VBUS sense, nobody is on the data lines.
    badge.runFor(ms(1));
    EXPECT_EQ(badge.level(board::kVbusSense), PinLevel::Floating);
    badge.plugUsbAt(ms(2), true);
    badge.plugUsbAt(ms(4), false);
    badge.runUntil(ms(3));
    EXPECT_EQ(badge.level(board::kVbusSense), PinLevel::High);
    EXPECT_TRUE(badge.usbHost().plugged());
    EXPECT_FALSE(badge.usbHost().deviceConnected()) << "the controller's pull-up is off";
    // The block answers at 0x41000000 as the CPU reaches it.
    EXPECT_EQ(badge.read16(UsbController::kBase + UsbController::CTRLB), 0x0001u);
    badge.machine().write32(UsbController::kBase + UsbController::DESCADD, 0x20000100);
    EXPECT_EQ(badge.read32(UsbController::kBase + UsbController::DESCADD), 0x20000100u);
    badge.runUntil(ms(5));
    EXPECT_FALSE(badge.usbHost().plugged());
    EXPECT_EQ(badge.level(board::kVbusSense), PinLevel::Floating);
    EXPECT_TRUE(badge.usbHost().log().empty());
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
    badge.plugUsb(true);
    badge.reset();
    EXPECT_FALSE(badge.usbHost().plugged()) << "power-on: no cable";
}

// ---- Keys ------------------------------------------------------------------------------

TEST_F(BoardBadge, KeyContactBouncesAtPressAndReleaseThenSettles) {
    watch({pins::PA00});
    // Four changes of 200 us (the default width) before each transition settles.
    badge.press(Key::SW1, ms(5), ms(1), Badge::Bounce{4});
    badge.runUntil(ms(8));
    EXPECT_EQ(timeline(pins::PA00),
              (std::vector<std::string>{"1000.000 L", "1200.000 H", "1400.000 L", "1600.000 H",
                                        "1800.000 L", "6000.000 H", "6200.000 L", "6400.000 H",
                                        "6600.000 L", "6800.000 H"}));
    EXPECT_EQ(badge.level(pins::PA00), PinLevel::High);  // the pull-up again
    // The program mirrors the key onto PB02: it saw every contact change, a few cycles later.
    std::vector<SimTime> mirrored;
    for (const auto& c : badge.outputTrace())
        if (c.pin == pins::PB02 && c.time >= ms(1)) mirrored.push_back(c.time);
    ASSERT_EQ(mirrored.size(), 10u);
    for (size_t i = 0; i < mirrored.size(); ++i)
        EXPECT_NEAR(toUs(mirrored[i]), (i < 5 ? 1000.0 : 6000.0) + 200.0 * double(i % 5), 2.0) << i;
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
}

TEST_F(BoardBadge, KeysAreIndependentAndTheLaterDriveOfAPinWins) {
    watch({pins::PA00, pins::PA01, pins::PB00});
    badge.press(Key::SW1, ms(4), ms(1), {2, us(300)});
    // SW2 pressed twice, the second press inside the first: its release ends both.
    badge.press(Key::SW2, ms(6), ms(1));
    badge.press(Key::SW2, ms(2), ms(3));
    badge.runUntil(ms(2));
    badge.pressNow(Key::SW3, ms(4));
    badge.runUntil(ms(9));
    struct Case {
        Pin pin;
        std::vector<std::string> changes;
    };
    const Case cases[] = {
        {pins::PA00,
         {"1000.000 L", "1300.000 H", "1600.000 L", "5000.000 H", "5300.000 L", "5600.000 H"}},
        {pins::PA01, {"1000.000 L", "5000.000 H"}},
        {pins::PB00, {"2000.000 L", "6000.000 H"}},  // from now, at 2 ms
    };
    for (const Case& c : cases) EXPECT_EQ(timeline(c.pin), c.changes) << c.pin.name();

    struct Bad {
        const char* what;
        SimTime duration, at;
        Badge::Bounce bounce;
    };
    const Bad bad[] = {
        {"odd edges", ms(5), ms(10), {3, us(200)}},
        {"negative edges", ms(5), ms(10), {-2, us(200)}},
        {"edges without width", ms(5), ms(10), {2, 0}},
        {"bounce longer than the press", ms(1), ms(10), {6, us(200)}},
        {"no duration", 0, ms(10), {}},
        {"in the past", ms(5), ms(8), {}},
    };
    for (const Bad& b : bad)
        EXPECT_THROW(badge.press(Key::SW1, b.duration, b.at, b.bounce), std::invalid_argument)
            << b.what;
}

// ---- LCD and screenshots --------------------------------------------------------------

TEST_F(BoardBadge, ScreenshotsShowThePanelWhenTheyAreDue) {
    const std::string dir = ::testing::TempDir() + "badge_" + std::to_string(::getpid()) + "_";
    for (const char* f : {"off.png", "late.png", "now.png", "soon.png"})
        std::remove((dir + f).c_str());
    badge.screenshotAt(ms(50), dir + "off.png");                 // the display is still off
    badge.screenshotAt(ms(60), "/nonexistent-directory/x.png");  // cannot be written
    badge.screenshotAt(ms(900), dir + "late.png");               // the run never gets there

    // Past the controller's reset recovery: sleep out, 120 ms, 16-bit pixels, rotated address
    // order, display on; red everywhere, then one green pixel at the top left corner.
    badge.runUntil(ms(6));
    lcdSetUp();
    lcdSend(0x11);
    badge.runFor(ms(121));
    lcdSend(0x3A, {0x55});
    lcdSend(0x36, {0xC0});
    lcdSend(0x29);
    badge.lcd().fillMemory(0xF800);
    lcdSend(0x2A, {0, 2, 0, 2});
    lcdSend(0x2B, {0, 1, 0, 1});
    lcdSend(0x2C, {0x07, 0xE0});
    ASSERT_TRUE(badge.lcd().displayOn());

    badge.screenshot(dir + "now.png", 3);
    badge.screenshotAt(badge.now() + ms(1), dir + "soon.png");
    badge.runFor(ms(2));

    const Rgb8 black{0, 0, 0}, red{255, 0, 0}, green{0, 255, 0};
    auto load = [&](const std::string& f, unsigned scale) {
        auto img = readPng(dir + f);
        EXPECT_TRUE(img) << f;
        if (!img) return RgbImage{};
        EXPECT_EQ(img->width, 128 * scale) << f;
        EXPECT_EQ(img->height, 160 * scale) << f;
        return *img;
    };
    auto px = [](const RgbImage& img, unsigned x, unsigned y) {
        if (x >= img.width || y >= img.height) return Rgb8{1, 2, 3};
        const uint8_t* p = &img.rgb[(size_t(y) * img.width + x) * 3];
        return Rgb8{p[0], p[1], p[2]};
    };
    const RgbImage off = load("off.png", 1);
    bool allBlack = !off.rgb.empty();
    for (uint8_t v : off.rgb) allBlack = allBlack && v == 0;
    EXPECT_TRUE(allBlack);
    const RgbImage now = load("now.png", 3);
    EXPECT_EQ(px(now, 0, 0), green);
    EXPECT_EQ(px(now, 2, 2), green);
    EXPECT_EQ(px(now, 3, 0), red);
    EXPECT_EQ(px(now, 0, 3), red);
    EXPECT_EQ(px(now, 383, 479), red);
    const RgbImage soon = load("soon.png", 1);
    EXPECT_EQ(px(soon, 0, 0), green);
    EXPECT_EQ(px(soon, 1, 0), red);
    EXPECT_EQ(px(soon, 127, 159), red);
    EXPECT_NE(px(soon, 64, 80), black);

    const auto& shots = badge.screenshots();
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_TRUE(shots[0].taken && shots[0].error.empty()) << shots[0].error;
    EXPECT_TRUE(shots[1].taken);
    EXPECT_FALSE(shots[1].error.empty());
    EXPECT_FALSE(shots[2].taken);
    EXPECT_FALSE(readPng(dir + "late.png"));
    EXPECT_TRUE(shots[3].taken && shots[3].error.empty()) << shots[3].error;

    EXPECT_THROW(badge.screenshot(dir + "bad.png", 0), std::invalid_argument);
    EXPECT_THROW(badge.screenshot(dir + "bad.png", Badge::kMaxScreenshotScale + 1),
                 std::invalid_argument);
    EXPECT_THROW(badge.screenshot("/nonexistent-directory/y.png"), std::runtime_error);
    EXPECT_THROW(badge.screenshotAt(badge.now() - 1, dir + "bad.png"), std::invalid_argument);
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
    for (const char* f : {"off.png", "now.png", "soon.png"}) std::remove((dir + f).c_str());
}

// ---- I2C buses ---------------------------------------------------------------------------

TEST_F(BoardBadge, EachI2cMasterReachesItsOwnBus) {
    struct Case {
        SercomI2c* master;
        I2cBus* bus;
        I2cBus* other;
        Pin sda, scl;
        uint8_t chip, absent;  // a chip on this bus, one on the other bus
    };
    BadgeHardware& hw = badge.hardware();
    // Bus 1 has the board's clock chip (0x6F) and accelerometer (0x40), bus 2 the temperature
    // sensor (0x18); a test chip on each bus at a free address.
    auto& accel = badge.bus1().add<I2cRegisterDevice>(0x40, 16);
    auto& sensor = badge.bus2().add<I2cRegisterDevice>(0x41, 16);
    const Case cases[] = {
        {&hw.sercom2, &badge.bus1(), &badge.bus2(), pins::PA12, pins::PA13, 0x40, 0x41},
        {&hw.sercom3, &badge.bus2(), &badge.bus1(), pins::PA22, pins::PA23, 0x41, 0x40},
    };
    EXPECT_EQ(badge.bus1().name(), "sercom2");
    EXPECT_EQ(badge.bus2().name(), "sercom3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus->name());
        c.bus->clearTrace();
        c.other->clearTrace();
        i2cSetUp(*c.master, c.sda, c.scl);
        EXPECT_FALSE(i2cWrite(*c.master, c.absent, {0x01}));
        EXPECT_TRUE(i2cWrite(*c.master, c.chip, {0x05, 0xA5}));
        char nack[32], write[32];
        std::snprintf(nack, sizeof nack, "S 0x%02X W N NACK", c.absent);
        std::snprintf(write, sizeof write, "S 0x%02X W A 05A A5A P", c.chip);
        EXPECT_EQ(c.bus->summaries(), (std::vector<std::string>{nack, write}));
        EXPECT_TRUE(c.other->trace().empty());
    }
    EXPECT_EQ(accel.at(5), 0xA5);
    EXPECT_EQ(sensor.at(5), 0xA5);

    // The clock chip is reached through SERCOM2 only: the date register over the bus.
    EXPECT_FALSE(i2cWrite(hw.sercom3, ClockChip::kRegisterAddress, {ClockChip::REG_DATE, 0x24}));
    EXPECT_TRUE(i2cWrite(hw.sercom2, ClockChip::kRegisterAddress, {ClockChip::REG_DATE, 0x24}));
    EXPECT_EQ(badge.clockChip().time().day, 24);
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();
}

TEST_F(BoardBadge, ChipsAndPictureOutliveAResetOfTheMicrocontroller) {
    auto& accel = badge.bus1().add<I2cRegisterDevice>(0x40, 16);
    accel.at(3) = 0x42;
    badge.clockChip().loadEeprom({0x5A}, 3);
    badge.lcd().fillMemory(0x1234);
    ASSERT_EQ(badge.runUntilConsole("Hi\r\n", ms(5)), StopReason::Condition);
    badge.machine().write32(0xE000ED0C, 0x05FA0004);  // AIRCR: system reset request
    ASSERT_EQ(badge.runUntilConsole("Hi\r\n", ms(5)), StopReason::Condition);
    EXPECT_EQ(badge.consoleText(), "Hi\r\nHi\r\n");  // the program started again
    EXPECT_EQ(badge.lcd().pixel(10, 10), 0x1234);
    EXPECT_EQ(badge.lcd().resets(), 0u);
    i2cSetUp(badge.hardware().sercom2, pins::PA12, pins::PA13);
    EXPECT_TRUE(i2cWrite(badge.hardware().sercom2, 0x40, {0x04, 0x43}));
    EXPECT_TRUE(i2cWrite(badge.hardware().sercom2, ClockChip::kEepromAddress, {0x04, 0xA6}));
    EXPECT_EQ(accel.at(3), 0x42);
    EXPECT_EQ(accel.at(4), 0x43);
    EXPECT_EQ(badge.clockChip().eeprom()[3], 0x5A);
    EXPECT_EQ(badge.clockChip().eeprom()[4], 0xA6);
    EXPECT_TRUE(badge.problems().empty()) << badge.describeProblems();

    // Power-on builds the board again: no test chip on the bus, the frame memory lost, the
    // clock chip as the options give it (here its first power-up: EEPROM erased).
    badge.reset();
    EXPECT_NE(badge.lcd().pixel(10, 10), 0x1234);
    EXPECT_EQ(badge.clockChip().eeprom()[3], 0xFF);
    EXPECT_EQ(badge.clockChip().eeprom()[4], 0xFF);
    i2cSetUp(badge.hardware().sercom2, pins::PA12, pins::PA13);
    EXPECT_FALSE(i2cWrite(badge.hardware().sercom2, 0x40, {0x04}));
    EXPECT_TRUE(i2cWrite(badge.hardware().sercom2, ClockChip::kEepromAddress, {0x04}));
}

// ---- The clock chip from the options, across resets and a power cycle ------------------

TEST_F(BoardBadge, ClockChipStartsAsTheOptionsSayAndKeepsCountingThroughAReset) {
    struct Case {
        bool running;
        const char* after1050ms;  // what the chip holds 1.05 s after power-on
        int weekday;              // 1 = Sunday
    };
    const Case cases[] = {
        {true, "2020-01-01 00:00:00", 4},   // a Wednesday
        {false, "2019-12-31 23:59:59", 3},  // Tuesday, oscillator stopped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running ? "running" : "stopped");
        BadgeOptions o;
        o.clock.time = parseClockTime("2019-12-31 23:59:59");
        o.clock.running = c.running;
        o.clock.eeprom = {'Z', 'o', 'r'};
        Badge b(*path_, o);
        EXPECT_EQ(b.clockChip().oscillatorRunning(), c.running);
        EXPECT_EQ(formatClockTime(b.clockChip().time()), "2019-12-31 23:59:59");
        EXPECT_EQ(b.clockChip().eeprom()[0], 'Z');
        EXPECT_EQ(b.clockChip().eeprom()[2], 'r');
        EXPECT_EQ(b.clockChip().eeprom()[3], 0xFF);

        b.runUntil(ms(200));
        b.machine().write32(0xE000ED0C, 0x05FA0004);  // AIRCR: system reset request
        ASSERT_EQ(b.runUntilConsole("Hi\r\n", ms(5)), StopReason::Condition);
        b.runUntil(ms(1050));
        EXPECT_EQ(b.consoleText(), "Hi\r\nHi\r\n");  // the program did start again
        const ClockTime t = b.clockChip().time();
        EXPECT_EQ(formatClockTime(t), c.after1050ms);
        EXPECT_EQ(t.weekday, c.weekday);

        // A power cycle: the chip is built again from the options, unless it is given back
        // what the battery kept.
        const ClockChipState kept = b.clockChip().state();
        b.reset();
        EXPECT_EQ(formatClockTime(b.clockChip().time()), "2019-12-31 23:59:59");
        b.clockChip().restore(kept);
        EXPECT_EQ(formatClockTime(b.clockChip().time()), c.after1050ms);
        EXPECT_EQ(b.clockChip().oscillatorRunning(), c.running);
        EXPECT_EQ(b.clockChip().eeprom()[0], 'Z');
        EXPECT_TRUE(b.problems().empty()) << b.describeProblems();
    }
}

// ---- Output trace ------------------------------------------------------------------------

TEST_F(BoardBadge, OutputTraceHasTheLcdFrameLinesOnlyWhenAskedFor) {
    for (bool withLcd : {false, true}) {
        SCOPED_TRACE(withLcd ? "with LCD frame pins" : "default");
        BadgeOptions o;
        o.traceLcdFramePins = withLcd;
        Badge b(*path_, o);
        Port& port = b.hardware().port;
        // The display driver's lines: outputs, high, then one byte's worth of changes.
        port.busWrite(Port::DIRSET, 4, kCs | kDc | kReset);
        port.busWrite(Port::OUTSET, 4, kCs | kDc | kReset);
        port.busWrite(Port::OUTCLR, 4, kCs);
        port.busWrite(Port::OUTCLR, 4, kDc);
        port.busWrite(Port::OUTSET, 4, kCs);
        port.busWrite(Port::OUTCLR, 4, kReset);
        b.runUntil(ms(3));  // the program's PB02 comes in as well
        struct Count {
            Pin pin;
            size_t entries;
        };
        const size_t frame = withLcd ? 4 : 0;  // output low, high, low (high for PA20)
        const Count counts[] = {
            {LcdController::kPins.chipSelect, frame},
            {LcdController::kPins.dataCommand, withLcd ? 3u : 0u},
            {LcdController::kPins.reset, 3},  // always: output low, high, low
            {pins::PB02, 2},                  // output low, then high (key up)
        };
        for (const Count& c : counts) {
            size_t n = 0;
            for (const PinChange& e : b.outputTrace()) n += e.pin == c.pin;
            EXPECT_EQ(n, c.entries) << c.pin.name();
        }
    }
}

}  // namespace
}  // namespace zsim

// The Badge test API end to end, with a small hand-assembled program instead of the firmware:
// it routes PA04 to SERCOM0, sends "Hi\r\n" on the console at 115200 8N1 and then mirrors key
// SW1 (PA00) onto PB02 for ever.
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/badge.hpp"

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

}  // namespace
}  // namespace zsim

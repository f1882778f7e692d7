// Reading firmware images: segments, sections, symbols and addresses described by symbol.
#include <cstdio>
#include <fstream>

#include "core_support.hpp"

namespace coretest {
namespace {

// Checks the loaded firmware image from both ends: names are turned into addresses and back, and
// raw bytes are read by address or by section. find() hands out the symbol value with its Thumb
// bit, while address() clears bit 0, so its result can go straight into describe(). Input that
// cannot be loaded has to throw.
TEST(CoreElf, SymbolsAndDescribedAddresses) {
    const zsim::ElfImage& img = coreImage();
    const auto main = img.find("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_TRUE(main->function);
    EXPECT_EQ(main->value & 1, 1u) << "Thumb bit as in the ELF";
    EXPECT_EQ(img.address("main"), main->value & ~1u);
    EXPECT_EQ(img.describe(img.address("do_bkpt") + 2), "do_bkpt+0x2");
    // Weak aliases share the default handler's address; the handler's own name wins.
    EXPECT_EQ(img.describe(img.address("SVCall_Handler")), "Dummy_Handler+0x0");
    EXPECT_EQ(img.describe(img.address("tick_count")), "tick_count+0x0");
    EXPECT_FALSE(img.find("no_such_symbol").has_value());
    EXPECT_THROW(img.address("no_such_symbol"), std::runtime_error);
}

TEST(CoreElf, SegmentsAndConfigSections) {
    const zsim::ElfImage& img = coreImage();
    uint32_t words[2] = {};
    ASSERT_TRUE(img.read(0, words, sizeof words));
    EXPECT_EQ(words[0], 0x2003FFF0u) << "initial stack pointer";
    // The reset vector keeps its Thumb bit, so it is compared with the raw symbol value and not
    // with address().
    EXPECT_EQ(words[1], img.find("Reset_Handler")->value);
    bool found = false;
    for (const zsim::Section& s : img.sections()) {
        if (s.name != "__config_00804000") continue;
        found = true;
        EXPECT_EQ(s.addr, 0x00804000u);
        // Bytes in memory order: read as a little-endian word they are 0x3C001239.
        EXPECT_EQ(s.bytes, (std::vector<uint8_t>{0x39, 0x12, 0x00, 0x3C}));
    }
    EXPECT_TRUE(found);
}

TEST(CoreElf, RejectsWhatIsNotAnArmElf) {
    EXPECT_THROW(zsim::ElfImage::load("/nonexistent/image.elf"), std::runtime_error);
    const std::string path = testing::TempDir() + "not_an_elf.bin";
    std::ofstream(path) << "this is not an ELF file, just some text";
    EXPECT_THROW(zsim::ElfImage::load(path), std::runtime_error);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace coretest

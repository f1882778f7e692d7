// Both I2C masters, driven through the library's own entry points on a booted badge, against a
// register chip on each bus: wire sequences, results and every error path.
#include "fw_support.hpp"
#include "screen_compare.hpp"

namespace tag7test {
namespace {

using zsim::I2cBus;
using zsim::I2cRegisterDevice;

// The main loop uses both buses itself, so the tests start at the top of a pass, where both
// masters are idle, and keep the loop parked: every wait is a millisecond delay called on the
// badge, during which the masters' interrupts run the transfer.

// SERCOM_I2C_OBJ as laid out in RAM.
constexpr uint32_t kState = 28, kError = 29, kReadCount = 24, kWriteCount = 20;
constexpr uint8_t kStateIdle = 0;
constexpr uint8_t kErrorNone = 0, kErrorNak = 1, kErrorBus = 2;
constexpr uint8_t kChip = 0x50;

struct BusCase {
    const char* image;
    int bus;  // 1: SERCOM2 (about 400 kHz), 2: SERCOM3 (about 100 kHz)
    const char* prefix;
    const char* record;
    double sclHz;
    int errorLine;  // the block's last interrupt line: ERROR and the flags without a line
};

void PrintTo(const BusCase& c, std::ostream* os) {
    *os << c.prefix << " on the " << c.image << " image";
}

std::string caseName(const ::testing::TestParamInfo<BusCase>& info) {
    return std::string(info.param.prefix) + "_" + info.param.image;
}

class I2cMaster : public ::testing::TestWithParam<BusCase> {
protected:
    void SetUp() override {
        badge_ = std::make_unique<Badge>(imagePath(GetParam().image));
        chip_ = &bus().add<I2cRegisterDevice>(kChip, 256);
        for (int i = 0; i < 256; ++i) chip_->at(i) = uint8_t(0xA0 ^ i);
        ASSERT_EQ(badge_->runUntilSymbol("SYS_Tasks", ms(3000)), StopReason::Symbol)
            << badge_->describeProblems();
        // The loop's own transfers may have ended without a stop (no chip answers them yet):
        // one transfer to the test chip leaves the bus stopped.
        uint32_t rbuf = 0;
        transfer({0x00}, 0, rbuf);
        bus().clearTrace();
    }
    void TearDown() override {
        if (badge_) {
            EXPECT_TRUE(badge_->problems().empty()) << badge_->describeProblems();
        }
    }

    I2cBus& bus() { return GetParam().bus == 1 ? badge_->bus1() : badge_->bus2(); }
    std::string fn(const char* op) { return std::string(GetParam().prefix) + "_I2C_" + op; }
    uint32_t record() { return badge_->image().address(GetParam().record); }
    uint8_t state() { return badge_->read8(record() + kState); }
    uint8_t error() { return badge_->read8(record() + kError); }

    uint32_t call(const std::string& name, const std::vector<uint32_t>& args = {}) {
        auto r = badge_->call(name, args, ms(100));
        EXPECT_TRUE(r.has_value()) << name << ": " << badge_->describeProblems();
        return r.value_or(0xDEAD);
    }
    uint32_t buffer(const std::vector<uint8_t>& bytes, unsigned slot) {
        return scratchBuffer(*badge_, bytes.data(), bytes.size(), slot);
    }
    // Starts a write-read (a write when rlen is 0 on the bus without a plain write) and runs
    // until the master is idle again.
    bool transfer(const std::vector<uint8_t>& w, uint32_t rlen, uint32_t& rbuf,
                  uint16_t address = kChip) {
        const uint32_t wbuf = buffer(w, 0);
        rbuf = buffer(std::vector<uint8_t>(16, 0xEE), 1);
        const bool started = call(fn("WriteRead"), {address, wbuf, uint32_t(w.size()), rbuf, rlen});
        waitIdle();
        return started;
    }
    void waitIdle() {
        for (int i = 0; i < 20 && state() != kStateIdle; ++i) call("SYSTICK_DelayMs", {2});
        EXPECT_EQ(state(), kStateIdle);
        EXPECT_EQ(call(fn("IsBusy")), 0u);
    }
    std::vector<uint8_t> read(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        badge_->machine().readMemory(addr, out.data(), n);
        return out;
    }

    std::unique_ptr<Badge> badge_;
    I2cRegisterDevice* chip_ = nullptr;
};

TEST_P(I2cMaster, WriteReadSendsRepeatedStartAndNacksTheLastByte) {
    uint32_t rbuf = 0;
    ASSERT_TRUE(transfer({0x10}, 3, rbuf));
    EXPECT_EQ(read(rbuf, 4), (std::vector<uint8_t>{0xB0, 0xB1, 0xB2, 0xEE}));
    EXPECT_EQ(bus().summaries(),
              (std::vector<std::string>{"S 0x50 W A 10A Sr", "Sr 0x50 R A B0A B1A B2N P"}));
    EXPECT_EQ(error(), kErrorNone);
    EXPECT_EQ(call(fn("ErrorGet")), kErrorNone);
    // Nine clocks per byte at the bus rate: the write phase, address and one byte, lasts 18
    // clock periods and the start and repeated-start set-up times.
    const auto& t = bus().trace();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(zsim::toSeconds(t[1].time - t[0].time) * GetParam().sclHz, 19.4, 0.8);
}

TEST_P(I2cMaster, ReadOfOneByteAndWriteWithoutReadPart) {
    uint32_t rbuf = 0;
    ASSERT_TRUE(transfer({0x7F}, 1, rbuf));
    EXPECT_EQ(read(rbuf, 2), (std::vector<uint8_t>{0xDF, 0xEE}));
    ASSERT_TRUE(transfer({0x20, 0x01, 0x02}, 0, rbuf));  // rlength 0: a plain write
    EXPECT_EQ(chip_->at(0x20), 0x01);
    EXPECT_EQ(chip_->at(0x21), 0x02);
    EXPECT_EQ(bus().summaries(), (std::vector<std::string>{"S 0x50 W A 7FA Sr", "Sr 0x50 R A DFN P",
                                                           "S 0x50 W A 20A 01A 02A P"}));
    EXPECT_EQ(read(record() + kWriteCount, 1)[0], 3);
}

// A register chip that answers to one 10-bit address and to no 7-bit one.
class TenBitChip : public I2cRegisterDevice {
public:
    explicit TenBitChip(uint16_t address) : I2cRegisterDevice(0, 16), address_(address) {}
    bool matches(uint8_t) const override { return false; }
    bool matchesTenBit(uint16_t address) const override { return address == address_; }

private:
    uint16_t address_;
};

TEST_P(I2cMaster, TenBitAddressWriteAndWriteRead) {
    constexpr uint16_t kTenBit = 0x2A5;  // header 11110 10, low byte 0xA5
    auto& chip = bus().add<TenBitChip>(kTenBit);
    for (int i = 0; i < 16; ++i) chip.at(i) = uint8_t(0x30 + i);
    uint32_t rbuf = 0;
    ASSERT_TRUE(transfer({0x04, 0x5A, 0x5B}, 0, rbuf, kTenBit));
    EXPECT_EQ(error(), kErrorNone);
    EXPECT_EQ(chip.at(4), 0x5A);
    EXPECT_EQ(chip.at(5), 0x5B);
    ASSERT_TRUE(transfer({0x02}, 2, rbuf, kTenBit));
    EXPECT_EQ(error(), kErrorNone);
    EXPECT_EQ(read(rbuf, 3), (std::vector<uint8_t>{0x32, 0x33, 0xEE}));
    // The read part: the full address in write direction once more, then the read header
    // after a second repeated start.
    EXPECT_EQ(bus().summaries(),
              (std::vector<std::string>{"S 0x2A5/10 W A 04A 5AA 5BA P", "S 0x2A5/10 W A 02A Sr",
                                        "Sr 0x2A5/10 W A Sr", "Sr 0x2A5/10 R A 32A 33N P"}));
}

TEST_P(I2cMaster, CallbackGetsItsContextAtTheEndOfEveryTransfer) {
    // LCD_Clear as the callback shows each call and its context: the screen's colour.
    const uint32_t clear = badge_->image().address("LCD_Clear") | 1;
    uint32_t rbuf = 0;
    call(fn("CallbackRegister"), {clear, 0x001F});
    ASSERT_TRUE(transfer({0x10}, 1, rbuf));
    EXPECT_TRUE(screenAreaIs(*badge_, 0, 0, 127, 159, 0x001F));
    call(fn("CallbackRegister"), {clear, 0xF800});
    bus().nackAddress(kChip);
    ASSERT_TRUE(transfer({0x10}, 1, rbuf));
    EXPECT_EQ(error(), kErrorNak);
    EXPECT_TRUE(screenAreaIs(*badge_, 0, 0, 127, 159, 0xF800));
}

TEST_P(I2cMaster, StartWhileBusyIsRefusedAndTheFirstTransferEndsNormally) {
    const uint32_t wbuf = buffer({0x30}, 0), rbuf = buffer({0, 0, 0, 0}, 1);
    EXPECT_EQ(call(fn("WriteRead"), {kChip, wbuf, 1, rbuf, 4}), 1u);
    EXPECT_EQ(call(fn("IsBusy")), 1u);
    EXPECT_EQ(call(fn("WriteRead"), {0x51, wbuf, 1, rbuf, 1}), 0u);
    waitIdle();
    EXPECT_EQ(read(rbuf, 4), (std::vector<uint8_t>{0x90, 0x91, 0x92, 0x93}));
    EXPECT_EQ(bus().summaries().size(), 2u);
    EXPECT_EQ(error(), kErrorNone);
}

TEST_P(I2cMaster, MissingAcknowledgeEndsWithoutStop) {
    uint32_t rbuf = 0;
    bus().nackAddress(kChip);
    ASSERT_TRUE(transfer({0x10}, 2, rbuf));
    EXPECT_EQ(error(), kErrorNak);
    EXPECT_EQ(call(fn("ErrorGet")), kErrorNak);
    EXPECT_EQ(read(rbuf, 2), (std::vector<uint8_t>{0xEE, 0xEE}));  // buffer untouched
    // The master kept the bus: the next transfer starts with a repeated start.
    bus().nackData(kChip, 2);
    ASSERT_TRUE(transfer({0x40, 0x55, 0x66, 0x77}, 0, rbuf));
    EXPECT_EQ(error(), kErrorNak);
    EXPECT_EQ(chip_->at(0x40), 0x55);
    EXPECT_EQ(chip_->at(0x41), uint8_t(0xA0 ^ 0x41));  // the refused byte and none after it
    EXPECT_EQ(chip_->at(0x42), uint8_t(0xA0 ^ 0x42));
    const auto s = bus().summaries();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "S 0x50 W N NACK");
    EXPECT_EQ(s[1], "Sr 0x50 W A 40A 55A 66N NACK");
    // A good transfer clears the error.
    ASSERT_TRUE(transfer({0x10}, 1, rbuf));
    EXPECT_EQ(error(), kErrorNone);
}

TEST_P(I2cMaster, BusErrorEndsTheTransfer) {
    uint32_t rbuf = 0;
    bus().busErrorAtNext();
    ASSERT_TRUE(transfer({0x10}, 2, rbuf));
    EXPECT_EQ(error(), kErrorBus);
    EXPECT_EQ(call(fn("ErrorGet")), kErrorBus);
    ASSERT_TRUE(transfer({0x10}, 2, rbuf));
    EXPECT_EQ(error(), kErrorNone);
    EXPECT_EQ(read(rbuf, 2), (std::vector<uint8_t>{0xB0, 0xB1}));
}

TEST_P(I2cMaster, ArbitrationLossRestartsFromTheFirstByte) {
    const uint32_t wbuf = buffer({0x10}, 0), rbuf = buffer({0, 0, 0}, 1);
    bus().loseArbitrationAtNext();
    ASSERT_EQ(call(fn("WriteRead"), {kChip, wbuf, 1, rbuf, 3}), 1u);
    waitIdle();
    EXPECT_EQ(error(), kErrorNone);
    EXPECT_EQ(read(rbuf, 3), (std::vector<uint8_t>{0xB0, 0xB1, 0xB2}));
    EXPECT_EQ(read(record() + kReadCount, 1)[0], 3);
    const auto s = bus().summaries();
    ASSERT_GE(s.size(), 3u);
    bool lost = false;
    for (const auto& line : s) lost |= line.find("ARBLOST") != std::string::npos;
    EXPECT_TRUE(lost) << ::testing::PrintToString(s);
    // The whole write part went out again before the read part.
    EXPECT_EQ(s[s.size() - 2], "S 0x50 W A 10A Sr");
    EXPECT_EQ(s.back(), "Sr 0x50 R A B0A B1A B2N P");
}

// A lost arbitration raises MB and ERROR together, on two lines; the restart clears both flags,
// but the ERROR line stays pending at the NVIC and its entry finds no flag set. Work at the ERROR
// line's priority (7) can delay that entry into the restarted transfer. Here the ERROR line is
// pended at every moment around the first MB of a write-read: before MB is set, while its entry
// runs, and on SERCOM3, whose MB line has priority 6, with the MB entry nested inside the ERROR
// one. The transfer must go out unchanged every time.
TEST_P(I2cMaster, StaleErrorLineEntryAtAnyMomentLeavesTheTransferIntact) {
    auto& m = badge_->machine();
    const uint32_t wbuf = buffer({0x10}, 0);
    const std::vector<std::string> wire = {"S 0x50 W A 10A Sr", "Sr 0x50 R A B0A B1N P"};
    const std::string block = GetParam().prefix;
    const int errorException = 16 + GetParam().errorLine;
    SimTime firstData = 0;
    unsigned nested = 0, runs = 0;
    m.onPeripheralWrite([&](const std::string& b, uint32_t offset, unsigned, uint32_t) {
        if (b != block) return;
        if (offset == 0x28 && firstData == 0) firstData = m.now();
        if (m.irqActive(GetParam().errorLine) && m.currentException() != errorException) ++nested;
    });
    // An undisturbed transfer tells when the first MB is served (the first DATA write).
    uint32_t rbuf = buffer({0, 0}, 1);
    ASSERT_EQ(call(fn("WriteRead"), {kChip, wbuf, 1, rbuf, 2}), 1u);
    const SimTime started = m.now();
    waitIdle();
    ASSERT_GT(firstData, started);
    const SimTime served = firstData - started;
    ASSERT_EQ(bus().summaries(), wire);

    const SimTime cycle = zsim::cyclesAt(1, m.cpuHz());
    for (SimTime d = served - 300 * cycle; d <= served + 60 * cycle; d += cycle) {
        ++runs;
        bus().clearTrace();
        rbuf = buffer({0, 0}, 1);
        ASSERT_EQ(call(fn("WriteRead"), {kChip, wbuf, 1, rbuf, 2}), 1u);
        m.scheduler().after(d, [&m] { m.pulse(GetParam().errorLine); });
        waitIdle();
        const std::string at = "ERROR line pended " + std::to_string(zsim::toUs(d)) + " us (" +
                               std::to_string(d / cycle) + " cycles) after the start";
        ASSERT_EQ(bus().summaries(), wire) << at;
        ASSERT_EQ(read(rbuf, 2), (std::vector<uint8_t>{0xB0, 0xB1})) << at;
        ASSERT_TRUE(badge_->problems().empty()) << at << "\n" << badge_->describeProblems();
    }
    m.onPeripheralWrite(nullptr);
    EXPECT_EQ(runs, 361u);
    // Priority 6 pre-empts 7 on SERCOM3; equal priorities never nest on SERCOM2.
    if (GetParam().bus == 2)
        EXPECT_GT(nested, 0u);
    else
        EXPECT_EQ(nested, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, I2cMaster,
    ::testing::Values(BusCase{"debug", 1, "SERCOM2", "sercom2I2CObj", 400e3, 57},
                      BusCase{"debug", 2, "SERCOM3", "sercom3I2CObj", 100e3, 61},
                      BusCase{"production", 1, "SERCOM2", "sercom2I2CObj", 400e3, 57},
                      BusCase{"production", 2, "SERCOM3", "sercom3I2CObj", 100e3, 61}),
    caseName);

// The read-only and write-only variants, delivered in the objects: on both buses, from the
// program that links every operation.
class I2cVariant : public I2cMaster {
protected:
    // Starts the variant and runs until the master is idle again.
    bool start(const char* op, uint16_t address, uint32_t buf, uint32_t length) {
        const bool started = call(fn(op), {address, buf, length});
        waitIdle();
        return started;
    }
};

TEST_P(I2cVariant, ReadTakesBytesFromTheCurrentRegisterAndNacksTheLast) {
    uint32_t rbuf = 0;
    ASSERT_TRUE(transfer({0x40}, 0, rbuf));  // set the chip's register pointer
    rbuf = buffer(std::vector<uint8_t>(4, 0xEE), 1);
    ASSERT_TRUE(start("Read", kChip, rbuf, 3));
    EXPECT_EQ(read(rbuf, 4), (std::vector<uint8_t>{0xE0, 0xE1, 0xE2, 0xEE}));
    ASSERT_TRUE(start("Read", kChip, rbuf, 1));
    EXPECT_EQ(read(rbuf, 1)[0], 0xE3);
    EXPECT_EQ(bus().summaries(),
              (std::vector<std::string>{"S 0x50 W A 40A P", "S 0x50 R A E0A E1A E2N P",
                                        "S 0x50 R A E3N P"}));
    EXPECT_EQ(call(fn("ErrorGet")), kErrorNone);
}

TEST_P(I2cVariant, ReadErrorsAndRefusals) {
    const uint32_t rbuf = buffer({0xEE, 0xEE}, 1);
    // No acknowledge of the address: buffer untouched, NAK reported.
    bus().nackAddress(kChip);
    ASSERT_TRUE(start("Read", kChip, rbuf, 2));
    EXPECT_EQ(call(fn("ErrorGet")), kErrorNak);
    EXPECT_EQ(read(rbuf, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
    // A read of nothing is refused and leaves the bus free.
    bus().clearTrace();
    EXPECT_EQ(call(fn("Read"), {kChip, rbuf, 0}), 0u);
    EXPECT_EQ(call(fn("IsBusy")), 0u);
    EXPECT_TRUE(bus().summaries().empty());
    // A read started while a write-read runs is refused; the write-read completes.
    const uint32_t wbuf = buffer({0x10}, 0);
    ASSERT_EQ(call(fn("WriteRead"), {kChip, wbuf, 1, rbuf, 2}), 1u);
    EXPECT_EQ(call(fn("Read"), {kChip, rbuf, 1}), 0u);
    waitIdle();
    EXPECT_EQ(read(rbuf, 2), (std::vector<uint8_t>{0xB0, 0xB1}));
    EXPECT_EQ(call(fn("ErrorGet")), kErrorNone);
}

TEST_P(I2cVariant, ReadWithTenBitAddressStartsWithTheFullAddressForWriting) {
    const uint32_t rbuf = buffer({0xEE}, 1);
    ASSERT_TRUE(start("Read", 0x2A5, rbuf, 1));
    // Nobody answers to it: the read ends at the address with NAK, the buffer untouched.
    EXPECT_EQ(bus().summaries(), (std::vector<std::string>{"S 0x2A5/10 W N NACK"}));
    EXPECT_EQ(call(fn("ErrorGet")), kErrorNak);
    EXPECT_EQ(read(rbuf, 1)[0], 0xEE);
}

TEST_P(I2cVariant, WriteSendsTheBytesAndStops) {
    const uint32_t wbuf = buffer({0x30, 0x07, 0x08}, 0);
    ASSERT_TRUE(start("Write", kChip, wbuf, 3));
    EXPECT_EQ(chip_->at(0x30), 0x07);
    EXPECT_EQ(chip_->at(0x31), 0x08);
    ASSERT_TRUE(start("Write", kChip, wbuf, 0));
    EXPECT_EQ(bus().summaries(),
              (std::vector<std::string>{"S 0x50 W A 30A 07A 08A P", "S 0x50 W A P"}));
}

INSTANTIATE_TEST_SUITE_P(
    Libops, I2cVariant,
    ::testing::Values(BusCase{"libops", 1, "SERCOM2", "sercom2I2CObj", 400e3, 57},
                      BusCase{"libops", 2, "SERCOM3", "sercom3I2CObj", 100e3, 61}),
    caseName);

// The plain write exists on SERCOM2 only in the images.
using I2cWrite = BadgeTest;

TEST_P(I2cWrite, WriteOfZeroBytesIsAnAddressProbe) {
    auto& chip = badge().bus1().add<I2cRegisterDevice>(0x51, 16);
    (void)chip;
    boot();
    const uint32_t buf = scratch("\x00", 1);
    EXPECT_EQ(call("SERCOM2_I2C_Write", {0x51, buf, 0}), 1u);  // ends the loop's open transfer
    call("SYSTICK_DelayMs", {2});
    badge().bus1().clearTrace();
    EXPECT_EQ(call("SERCOM2_I2C_Write", {0x51, buf, 0}), 1u);
    call("SYSTICK_DelayMs", {2});
    EXPECT_EQ(call("SERCOM2_I2C_ErrorGet"), 0u);
    EXPECT_EQ(call("SERCOM2_I2C_Write", {0x52, buf, 0}), 1u);  // nobody there
    call("SYSTICK_DelayMs", {2});
    EXPECT_EQ(call("SERCOM2_I2C_ErrorGet"), 1u);
    EXPECT_EQ(badge().bus1().summaries(),
              (std::vector<std::string>{"S 0x51 W A P", "S 0x52 W N NACK"}));
}

TAG7_BOTH_IMAGES(I2cWrite);

}  // namespace
}  // namespace tag7test

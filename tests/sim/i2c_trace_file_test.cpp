// The I2C trace file of zorvik-sim --trace-i2c: the address phases of both buses in the order
// they started, written while the run goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bus/i2c_trace_file.hpp"
#include "periph_fakes.hpp"

namespace zsim {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(I2cTraceFile, EntriesOfBothBusesGoOutInStartOrderOnceNoEarlierOneCanCome) {
    fake::Context f;
    I2cBus bus1(f.ctx, "sercom2"), bus2(f.ctx, "sercom3");
    bus1.add<I2cRegisterDevice>(0x6F);
    bus2.add<I2cRegisterDevice>(0x18);
    const std::string path = ::testing::TempDir() + "tag7_i2c_trace.txt";
    I2cTraceFile file(path, {&bus1, &bus2});
    ASSERT_TRUE(file.good());

    // Bus 1 starts first and is still busy when bus 2's shorter transfer has ended.
    f.runFor(ms(1) + us(50));
    ASSERT_EQ(bus1.start(ms(1), 0x6F, false, false, false), I2cResult::Ack);
    f.runFor(us(100));
    ASSERT_EQ(bus2.start(ms(1) + us(100), 0x18, false, false, false), I2cResult::Ack);
    ASSERT_EQ(bus2.write(0x05), I2cResult::Ack);
    bus2.stop();
    f.runFor(ms(3));
    file.flush(f.sched.now());
    EXPECT_EQ(readFile(path), "") << "bus 1's running entry started earlier";

    ASSERT_EQ(bus1.write(0x00), I2cResult::Ack);
    bus1.stop();
    // A third entry, still running when the file is finished.
    ASSERT_EQ(bus1.start(f.sched.now(), 0x6F, false, true, false), I2cResult::Ack);
    file.flush(f.sched.now());
    EXPECT_EQ(readFile(path),
              "    1.000000 ms sercom2 S 0x6F W A 00A P\n"
              "    1.100000 ms sercom3 S 0x18 W A 05A P\n");
    file.finish();
    EXPECT_EQ(readFile(path),
              "    1.000000 ms sercom2 S 0x6F W A 00A P\n"
              "    1.100000 ms sercom3 S 0x18 W A 05A P\n"
              "    4.150000 ms sercom2 S 0x6F R A ...\n");
}

}  // namespace
}  // namespace zsim

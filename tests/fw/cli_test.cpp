// zorvik-sim as a person runs it: the observability options write their files from one run of
// the debug image, --help lists them, and a block name it does not know is a usage error.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fw_support.hpp"

namespace tag7test {
namespace {

// Runs the command line with `args`; its exit status, stdout and stderr in `output`.
int runSim(const std::string& args, std::string& output) {
    const std::string cmd = std::string("'") + TAG7_SIM + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    output.clear();
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Cli, ObservabilityOptionsWriteTheirFilesFromOneRun) {
    const std::string dir = ::testing::TempDir() + "tag7_cli_";
    const std::string lcd = dir + "lcd.txt", writes = dir + "writes.txt", con = dir + "con.txt";
    std::string out;
    ASSERT_EQ(runSim("'" + imagePath("debug") + "' --ms 260 --trace-lcd '" + lcd +
                         "' --trace-writes TC0,eic '" + writes + "' --console-timed '" + con + "'",
                     out),
              0)
        << out;
    // The console as it was printed, line by line with times.
    EXPECT_NE(out.find(kBanner), std::string::npos) << out;
    const std::string timed = readFile(con);
    EXPECT_NE(timed.find(" ms Power On\n"), std::string::npos) << timed;
    EXPECT_NE(timed.find(" ms Start to Init ZORVIK-TAG7..\n"), std::string::npos) << timed;
    // The logo's full-screen memory write, complete by 260 ms.
    const std::string l = readFile(lcd);
    EXPECT_NE(l.find(" ms 0x2C RAMWR 40960 bytes, columns 2..129, rows 1..160, screen x 0..127, "
                     "y 0..159\n"),
              std::string::npos)
        << l;
    // Writes of the two blocks named, and of no other.
    const std::string w = readFile(writes);
    EXPECT_NE(w.find(" ms TC0 CTRLA +0x00 4 "), std::string::npos) << w.substr(0, 2000);
    EXPECT_NE(w.find(" ms EIC "), std::string::npos) << w.substr(0, 2000);
    std::istringstream lines(w);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.find(" ms TC0 ") != std::string::npos ||
                    line.find(" ms EIC ") != std::string::npos)
            << line;
}

TEST(Cli, HelpListsTheTraceOptionsAndAnUnknownBlockIsAUsageError) {
    std::string out;
    ASSERT_EQ(runSim("--help", out), 0);
    for (const char* option :
         {"--trace-lcd FILE", "--trace-writes BLOCK[,BLOCK] FILE", "--console-timed FILE"})
        EXPECT_NE(out.find(option), std::string::npos) << option;

    const std::string file = ::testing::TempDir() + "tag7_cli_none.txt";
    EXPECT_EQ(
        runSim("'" + imagePath("debug") + "' --ms 1 --trace-writes GCLK,TIMER9 '" + file + "'",
               out),
        64);
    EXPECT_NE(out.find("no block TIMER9"), std::string::npos) << out;
    EXPECT_EQ(runSim("'" + imagePath("debug") + "' --trace-writes GCLK", out), 64);
    EXPECT_EQ(
        runSim("'" + imagePath("debug") + "' --ms 1 --trace-writes GCLK,,TC0 '" + file + "'", out),
        64);
}

}  // namespace
}  // namespace tag7test

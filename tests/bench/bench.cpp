// Prints the simulator's speed on the debug image and the images' flash and RAM use.
// Figures only: nothing here passes or fails on a time.
#include <chrono>
#include <cstdio>
#include <string>

#include "board/badge.hpp"
#include "image_size.hpp"

namespace {

std::string imagePath(const char* variant) {
    return std::string(TAG7_FW_DIR) + "/zorvik-tag7-" + variant + ".elf";
}

void printSpeed(const std::string& elf, double seconds) {
    zsim::Badge badge(elf, {.wallClockLimitSeconds = 600});
    const auto start = std::chrono::steady_clock::now();
    badge.runFor(zsim::ms(uint64_t(seconds * 1000)));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& st = badge.machine().stats();
    const double simulated = zsim::toSeconds(badge.now());
    std::printf("simulator, debug image, start-up and main loop for %.1f s of badge time:\n",
                simulated);
    std::printf("  wall time                    %10.3f s\n", wall);
    std::printf("  simulated s per wall s       %10.2f\n", simulated / wall);
    std::printf("  instructions executed        %10llu\n", (unsigned long long)st.instructions);
    std::printf("  instructions per wall s      %10.2f M\n", st.instructions / wall / 1e6);
    std::printf("  time skipped in idle loops   %10.3f s (%llu skips)\n",
                zsim::toSeconds(st.idleSkippedTime), (unsigned long long)st.idleSkips);
    std::printf("  exceptions taken             %10llu\n", (unsigned long long)st.exceptionsTaken);
    if (!badge.problems().empty()) std::printf("  problems: %s\n", badge.describeProblems().c_str());
}

void printSize(const char* variant) {
    const auto s = tag7bench::measureImage(imagePath(variant));
    std::printf("%s image:\n", variant);
    std::printf("  code            %9llu bytes (flash)\n", (unsigned long long)s.code);
    std::printf("  constant data   %9llu bytes (flash)\n", (unsigned long long)s.constData);
    std::printf("  data            %9llu bytes (RAM, initial values in flash)\n",
                (unsigned long long)s.data);
    std::printf("  bss             %9llu bytes (RAM; heap and stack reserve included)\n",
                (unsigned long long)s.bss);
    std::printf("  flash total     %9llu bytes of 1048576\n", (unsigned long long)s.flash());
    std::printf("  RAM total       %9llu bytes of 262144\n", (unsigned long long)s.ram());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 10.0;
    printSpeed(imagePath("debug"), seconds);
    printSize("debug");
    printSize("production");
    return 0;
}

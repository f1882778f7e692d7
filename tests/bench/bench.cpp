// Prints the simulator's speed on the debug image, the images' flash and RAM use and the USB
// stack's share of them.
// Figures only: nothing here passes or fails on a time.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board/badge.hpp"
#include "board/usb_enumerator.hpp"
#include "board/usb_hid_host.hpp"
#include "image_size.hpp"

namespace {

std::string imagePath(const char* variant) {
    return std::string(TAG7_FW_DIR) + "/zorvik-tag7-" + variant + ".elf";
}

void printSpeed(const std::string& elf, double seconds, bool idleSkip) {
    zsim::Badge badge(elf, {.wallClockLimitSeconds = 600, .idleSkip = idleSkip});
    const auto start = std::chrono::steady_clock::now();
    badge.runFor(zsim::ms(uint64_t(seconds * 1000)));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& st = badge.machine().stats();
    const double simulated = zsim::toSeconds(badge.now());
    std::printf(
        "simulator, debug image, start-up and main loop for %.1f s of badge time, idle "
        "skipping %s:\n",
        simulated, idleSkip ? "on" : "off");
    std::printf("  wall time                    %10.3f s\n", wall);
    std::printf("  simulated s per wall s       %10.2f\n", simulated / wall);
    std::printf("  instructions executed        %10llu\n", (unsigned long long)st.instructions);
    std::printf("  instructions per wall s      %10.2f M\n", st.instructions / wall / 1e6);
    std::printf("  time skipped in idle loops   %10.3f s (%llu skips)\n",
                zsim::toSeconds(st.idleSkippedTime), (unsigned long long)st.idleSkips);
    std::printf("  exceptions taken             %10llu\n", (unsigned long long)st.exceptionsTaken);
    std::printf("  blocks executed              %10llu\n", (unsigned long long)st.blocks);
    std::printf("  engine starts                %10llu\n", (unsigned long long)st.slices);
    if (!badge.problems().empty())
        std::printf("  problems: %s\n", badge.describeProblems().c_str());
}

// Simulated time of a firmware function called on the booted badge, in seconds.
double timeCall(zsim::Badge& badge, const char* fn, std::vector<uint32_t> args) {
    const zsim::SimTime t0 = badge.now();
    if (!badge.call(fn, args, zsim::ms(5000))) return -1;
    return zsim::toSeconds(badge.now() - t0);
}

void printDrawing(const std::string& elf) {
    zsim::Badge badge(elf, {.wallClockLimitSeconds = 600});
    badge.runUntilConsole("Start to Init ZORVIK-TAG7..\r\n", zsim::ms(3000));
    badge.runFor(zsim::ms(300));
    std::printf("display, debug image (simulated time):\n");
    const double bound = 40960.0 * 8 / 12e6;  // every byte of a full screen at the SPI clock
    const double clear = timeCall(badge, "LCD_Clear", {0x0000});
    std::printf("  LCD_Clear                    %10.3f ms  (SPI bound %.3f ms, ratio %.2f)\n",
                clear * 1e3, bound * 1e3, clear / bound);
    // A full-screen page: showimage(0, 0, 0, 128, 160, IMAGE_PAGE1).
    const double page = timeCall(badge, "showimage", {0, 0, 0, 128, 160, 34});
    std::printf("  one full-screen page         %10.3f ms  (SPI bound %.3f ms, ratio %.2f)\n",
                page * 1e3, bound * 1e3, page / bound);
    // The clock face: fifteen pictures, 10 of 24 x 32, 4 of 12 x 16 and one of 36 x 16.
    const double faceBound = (10 * 24 * 32 + 4 * 12 * 16 + 36 * 16) * 2 * 8 / 12e6;
    const double face = timeCall(badge, "showLcdTime", {0x24, 0x06, 0x18, 0x14, 0x37, 3});
    std::printf("  one clock face               %10.3f ms  (SPI bound %.3f ms, ratio %.2f)\n",
                face * 1e3, faceBound * 1e3, face / faceBound);
}

// One main-loop pass on the clock screen between two redraws of the clock face, beside the time
// its bus transfers and ADC conversions need on their own: every address and data byte is nine
// SCL clocks at its bus's rate, every conversion the converter's conversion time.
void printMainLoopPass(const std::string& elf) {
    zsim::BadgeOptions o;
    o.wallClockLimitSeconds = 600;
    o.clock.time = zsim::parseClockTime("2024-06-18 14:37:20");
    zsim::Badge badge(elf, o);
    badge.runFor(zsim::ms(3500));
    zsim::BadgeHardware& hw = badge.hardware();
    double best = 1e9, bestBound = 0;
    for (int i = 0; i < 20; ++i) {
        badge.runUntilSymbol("SYS_Tasks", zsim::ms(100));
        const zsim::SimTime t0 = badge.now();
        badge.bus1().clearTrace();
        badge.bus2().clearTrace();
        const size_t conversions = hw.adc0.completed();
        badge.runFor(zsim::us(1));
        badge.runUntilSymbol("SYS_Tasks", zsim::ms(100));
        const double pass = zsim::toSeconds(badge.now() - t0);
        double bound =
            double(hw.adc0.completed() - conversions) * zsim::toSeconds(hw.adc0.conversionTime());
        for (auto [bus, master] :
             {std::pair{&badge.bus1(), &hw.sercom2}, std::pair{&badge.bus2(), &hw.sercom3}})
            for (const auto& t : bus->trace())
                bound += double(1 + t.bytes.size()) * 9.0 / master->sclHz();
        if (pass < best) best = pass, bestBound = bound;
    }
    std::printf("main loop, debug image, one pass on the clock screen (simulated time):\n");
    std::printf(
        "  one pass                     %10.3f ms  (bus and ADC bound %.3f ms, ratio %.2f)\n",
        best * 1e3, bestBound * 1e3, best / bestBound);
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

void printModules(const char* what, const tag7bench::ModuleSize& m) {
    std::printf("  %-28s code %6llu, constant data %5llu, flash %6llu bytes; RAM %5llu bytes\n",
                what, (unsigned long long)m.code, (unsigned long long)m.constData,
                (unsigned long long)m.flash(), (unsigned long long)m.ram());
}

// The USB controller driver and the whole USB stack as linked into the production image, and
// one control transfer through the real driver (the services build's test client answers it)
// against the bus time of its transactions.
void printUsb() {
    const std::string map = std::string(TAG7_FW_DIR) + "/zorvik-tag7-production.map";
    std::printf("USB, production image (linked sections, from its map):\n");
    const auto driver = tag7bench::measureModules(map, {"drv_usbfsv1"});
    printModules("controller driver", driver);
    const auto stack = tag7bench::measureModules(
        map, {"drv_usbfsv1", "/usb/src/", "usb_device_init_data", "usb_device_hid"});
    printModules("USB stack", stack);
    std::printf(
        "  USB stack against its target   flash %6llu of 12288 bytes, RAM %5llu of 1024 "
        "bytes\n",
        (unsigned long long)stack.flash(), (unsigned long long)stack.ram());

    zsim::Badge badge(std::string(TAG7_FW_DIR) + "/tests/fw_services.elf",
                      {.wallClockLimitSeconds = 600});
    badge.runUntilSymbol("SYS_Tasks", zsim::ms(6000));
    badge.call("usbDrvTestStart", {3});  // attach at session valid, endpoint 0 served eagerly
    badge.plugUsb(true);
    badge.runFor(zsim::ms(150));
    std::printf(
        "USB, one control transfer through the controller driver (simulated time, "
        "SETUP to the end of the status stage):\n");
    struct Transfer {
        const char* name;
        zsim::UsbSetup setup;
        std::vector<uint8_t> out;
    };
    const Transfer transfers[] = {
        {"read of 18 bytes", {0x80, 6, 0x0100, 0, 64}, {}},
        {"read of 100 bytes", {0xC0, 0x10, 0, 0, 100}, {}},
        {"request without data", {0x40, 0x11, 7, 0, 0}, {}},
        {"write of 10 bytes", {0x40, 0x12, 0, 0, 10}, std::vector<uint8_t>(10, 0x5A)}};
    badge.call("usbDrvTestSetAnswerSize", {100});
    for (const Transfer& t : transfers) {
        zsim::UsbHost& host = badge.usbHost();
        const size_t from = host.log().size();
        bool finished = false;
        zsim::UsbTransferResult r;
        host.control(0, t.setup, t.out, [&](const zsim::UsbTransferResult& x) {
            r = x;
            finished = true;
        });
        badge.machine().runUntilCondition([&] { return finished; }, zsim::ms(1000));
        const auto& log = host.log();
        zsim::SimTime first = 0, last = 0;
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].kind != zsim::UsbLogEntry::Kind::Transaction) continue;
            if (first == 0) first = log[i].time;
            last = log[i].time + log[i].busTime;
        }
        const double span = zsim::toSeconds(last - first), bus = zsim::toSeconds(r.busTime);
        std::printf("  %-28s %8.1f us  (bus time %.1f us in %u transactions, ratio %.1f)%s\n",
                    t.name, span * 1e6, bus * 1e6, r.transactions, bus > 0 ? span / bus : 0.0,
                    finished && r.status == 0 ? "" : "  FAILED");
    }
}

// Snapshot and restore of the whole badge, enumerated and idle on the clock screen with the HID
// host polling: the wall time of each, and of a restore followed by 10 ms of badge time.
void printSnapshot(const std::string& elf) {
    using Clock = std::chrono::steady_clock;
    zsim::BadgeOptions o;
    o.wallClockLimitSeconds = 600;
    o.clock.time = zsim::parseClockTime("2024-06-18 14:37:20");
    o.clock.running = true;
    zsim::Badge badge(elf, o);
    const auto bootStart = Clock::now();
    badge.runUntilConsole(" \r\n", zsim::ms(8000));  // the clock screen is up
    zsim::UsbEnumerator enumerator(badge.machine().scheduler(), badge.usbHost());
    zsim::UsbEnumerationPolicy policy;
    policy.address = 7;
    bool enumerated = false;
    enumerator.autoEnumerate(policy, [&](const zsim::UsbEnumeration& e) { enumerated = e.ok; });
    badge.plugUsb(true);
    badge.machine().runUntilCondition([&] { return enumerated; }, zsim::ms(3000));
    zsim::UsbHidHost hid(badge.machine().scheduler(), badge.usbHost(), {7});
    hid.startInPolling(8);
    badge.runFor(zsim::ms(200));
    const double boot = std::chrono::duration<double>(Clock::now() - bootStart).count();

    constexpr int kRounds = 200;
    auto start = Clock::now();
    for (int i = 0; i < kRounds - 1; ++i) badge.snapshot();
    const zsim::BadgeSnapshot idle = badge.snapshot();
    const double snap = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
    badge.runFor(zsim::ms(10));
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) badge.restore(idle);
    const double restore = std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        badge.restore(idle);
        badge.runFor(zsim::ms(10));
    }
    const double restoreRun =
        std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
    std::printf("snapshots, debug image enumerated and idle at %.1f ms of badge time%s:\n",
                zsim::toMs(idle.time()), enumerated ? "" : " (NOT ENUMERATED)");
    std::printf("  start-up to there (wall)     %10.3f ms\n", boot * 1e3);
    std::printf("  snapshot (wall)              %10.1f us\n", snap * 1e6);
    std::printf("  restore (wall)               %10.1f us\n", restore * 1e6);
    std::printf("  restore and 10 ms (wall)     %10.1f us\n", restoreRun * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 10.0;
    printSpeed(imagePath("debug"), seconds, true);
    printSpeed(imagePath("debug"), seconds / 5, false);
    printDrawing(imagePath("debug"));
    printMainLoopPass(imagePath("debug"));
    printSize("debug");
    printSize("production");
    printUsb();
    printSnapshot(imagePath("debug"));
    return 0;
}

// What the USB batteries share: the badge in each device state to start a case from (both
// images), the watch over a case (the controller's writes into RAM against the buffers the
// firmware lent it, the writes on the clock chip's bus, firmware faults), and the host's
// single transactions run to their end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "battery.hpp"
#include "rig.hpp"

namespace tag7fuzz {

enum class DeviceState : uint8_t { Default, Addressed, Configured };
const char* toString(DeviceState s);
constexpr unsigned kImages = 2;  // 0 debug, 1 production: case i runs on image i % 2
const char* imageName(unsigned image);

// A write the clock chip's bus carried to the EEPROM (0x57) or the clock registers (0x6F).
struct ChipWrite {
    uint8_t chip = 0;  // 0x57 or 0x6F
    uint8_t address = 0;
    uint8_t value = 0;
    friend bool operator==(const ChipWrite&, const ChipWrite&) = default;
};
std::string describe(const std::vector<ChipWrite>& writes);

// Watches one badge through a case.
class CaseWatch {
public:
    explicit CaseWatch(Rig& rig);
    CaseWatch(const CaseWatch&) = delete;
    CaseWatch& operator=(const CaseWatch&) = delete;

    // The start of a case: what came before is forgotten.
    void begin();
    // Controller writes into RAM outside the buffers lent to it ("" when none): data of
    // endpoint 0 belongs in the endpoint-0 receive buffer, data of endpoint 1 in the HID receive
    // buffer, byte counts and bank status in the endpoint descriptor table.
    std::string strayWrites() const;
    // Writes to the clock chip and its EEPROM since begin(), in bus order.
    std::vector<ChipWrite> chipWrites() const;
    // Firmware faults, unclaimed accesses and model complaints since begin() ("" when none).
    std::string newProblems() const;
    // What every case fails on first: its new problems as a Fault, else its stray writes as a
    // StrayWrite; nothing when there are neither.
    struct Seen {
        Failure kind;
        std::string what;
    };
    std::optional<Seen> faultOrStray() const;
    // The application's flag of a received report that the main loop has still to apply.
    bool reportPending();

private:
    struct Area {
        const char* what;
        uint32_t at, size;
        bool holds(uint32_t addr, size_t n) const {
            return addr >= at && uint64_t(addr) + n <= uint64_t(at) + size;
        }
    };
    Rig& rig_;
    Area ep0_, receive_, driver_;
    uint32_t reportFlag_ = 0;
    size_t problemsBefore_ = 0;
    std::vector<std::string> strays_;
};

// The result of one transaction: nothing when it did not end within the limit.
std::optional<zsim::UsbLogEntry> runTransaction(Rig& rig, zsim::UsbHost::Transaction t,
                                                zsim::SimTime limit = zsim::ms(20));

// Both images, each booted and enumerated once per worker process and brought into each device
// state once, a snapshot of each; every case starts from one of them, restored.
class Starts {
public:
    explicit Starts(const RunOptions& o);
    ~Starts();
    // Runs `body` (case `index` of the run) on image `image` in state `state`, from the state
    // as it was set up, and returns what the body counted. The badge's own address then is
    // `address(state)`.
    using Body = std::function<void(Rig&, CaseWatch&, Tally&)>;
    Tally run(unsigned image, DeviceState state, const RunOptions& o, uint64_t index,
              const Body& body);
    static uint8_t address(DeviceState s) { return s == DeviceState::Default ? 0 : Rig::kAddress; }

private:
    struct Start;
    Start* get(unsigned image);
    RunOptions options_;
    std::vector<std::unique_ptr<Start>> starts_;
    std::string error_;
};

}  // namespace tag7fuzz

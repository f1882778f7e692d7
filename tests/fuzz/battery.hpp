// Batteries of hostile input against the real images: each is a list of cases, every case
// reproducible from the run's seed and its index alone. tag7_fuzz runs them at full size over
// several worker processes; CTest runs a short run of each.
//
// A battery registers itself from its own source file:
//
//     void runSetupFuzz(const tag7fuzz::RunOptions& o, tag7fuzz::Tally& t) {
//         for (uint64_t i = o.worker; i < o.cases; i += o.workers) {
//             tag7fuzz::Random rng(tag7fuzz::caseSeed(o.seed, i));
//             ...
//             t.cases++;
//             if (broken) t.fail(tag7fuzz::Failure::Fault, o, i, "what happened, the packets");
//         }
//     }
//     const tag7fuzz::Register kSetup{{"setup", "generated setup packets", 2000, 1000000,
//                                      runSetupFuzz}};
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tag7fuzz {

struct RunOptions {
    std::string fwDir;  // where the firmware images are
    uint64_t cases = 0;  // case indices 0 .. cases-1
    uint64_t seed = 1;
    bool full = false;  // a full-size run (batteries may widen what each case covers)
    unsigned worker = 0, workers = 1;  // this process runs the indices i with i % workers == worker
    bool verbose = false;  // one line per case

    std::string image(const std::string& variant) const {
        return fwDir + "/zorvik-tag7-" + variant + ".elf";
    }
};

// What went wrong in a case.
enum class Failure : uint8_t {
    Fault,       // a firmware fault or an access to a register no model claims
    Hang,        // the badge stopped answering (no device descriptor in time, a run that stuck)
    StrayWrite,  // an EEPROM or clock-chip write without a valid report, a controller write
                 // outside the buffers the firmware lent it
    Check,       // any other expectation of the case
};

struct Tally {
    uint64_t cases = 0, faults = 0, hangs = 0, strayWrites = 0, checks = 0;
    double wallSeconds = 0;
    std::vector<std::string> reports;  // a text per failing case, kept up to kMaxReports

    static constexpr size_t kMaxReports = 50;
    uint64_t failures() const { return faults + hangs + strayWrites + checks; }
    // Counts a failed case and keeps its report, which starts with what reproduces it.
    void fail(Failure kind, const RunOptions& o, uint64_t index, const std::string& what);
    void add(const Tally& other);
    std::string serialize() const;
    static Tally deserialize(const std::string& text);
};

struct Battery {
    const char* name;
    const char* summary;
    uint64_t shortCases;  // a short run, part of the test suite
    uint64_t fullCases;   // the full size
    void (*run)(const RunOptions&, Tally&);
};

const std::vector<Battery>& batteries();
struct Register {
    explicit Register(const Battery& b);
};

// The seed of case `index` of a run: every case stands on its own.
uint64_t caseSeed(uint64_t runSeed, uint64_t index);

// A small fast generator (splitmix64), the same on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    uint8_t byte() { return uint8_t(next()); }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = byte();
        return v;
    }
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    uint64_t state_;
};

}  // namespace tag7fuzz

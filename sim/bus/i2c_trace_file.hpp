// The address phases of several I2C buses written to a file in the order they started, as the
// run goes, so that a long run keeps little in memory (zorvik-sim --trace-i2c).
#pragma once

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "bus/i2c_bus.hpp"

namespace zsim {

// A bus reports an entry when it ends; an entry is written once no bus can still report one
// that started earlier: every bus's running entry started later, and any entry still to come
// starts after `now - kLateStart` (the start condition is reported when the address phase after
// it is done).
class I2cTraceFile {
public:
    static constexpr SimTime kLateStart = 1 * kTicksPerMs;

    // Takes over the buses' trace sinks until it is destroyed; the buses must outlive it.
    I2cTraceFile(const std::string& path, std::vector<I2cBus*> buses);
    ~I2cTraceFile();
    I2cTraceFile(const I2cTraceFile&) = delete;
    I2cTraceFile& operator=(const I2cTraceFile&) = delete;

    bool good() const { return bool(out_); }
    // Writes what can no longer be preceded by an entry still to come, out to the file.
    void flush(SimTime now);
    // Everything, the entries still running included ("..." at their end).
    void finish();

private:
    // Merges the per-bus queues (each already in start order) up to `horizon`, inclusive.
    void writeUpTo(SimTime horizon);

    std::ofstream out_;
    std::vector<I2cBus*> buses_;
    std::vector<std::deque<I2cTransaction>> pending_;
};

}  // namespace zsim

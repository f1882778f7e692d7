/*
 * Ended address phases arrive through each bus's trace sink and wait in one queue per bus. A merge
 * repeatedly takes the earliest queue front, so output is ordered by start time although entries
 * arrive by end time. Periodic flushes stop at a horizon; the final call drains everything.
 */
#include "i2c_trace_file.hpp"

#include <algorithm>

namespace zsim {

I2cTraceFile::I2cTraceFile(const std::string& path, std::vector<I2cBus*> buses)
    : out_(path), buses_(std::move(buses)), pending_(buses_.size()) {
    for (size_t i = 0; i < buses_.size(); ++i) {
        buses_[i]->setTraceSink([this, i](const I2cTransaction& t) { pending_[i].push_back(t); });
        buses_[i]->setTraceLimit(16);  // the file has them all
    }
}

I2cTraceFile::~I2cTraceFile() {
    // The sinks capture `this`, so they must be gone before the queues are.
    for (I2cBus* b : buses_) b->setTraceSink(nullptr);
}

void I2cTraceFile::flush(SimTime now) {
    // At 3 ms the horizon is 2 ms; during the first millisecond it stays at 0.
    SimTime horizon = now > kLateStart ? now - kLateStart : 0;
    for (I2cBus* b : buses_)
        if (b->transactionOpen() && !b->trace().empty())
            horizon = std::min(horizon, b->trace().back().time);
    writeUpTo(horizon);
    out_.flush();  // a person may be watching the file
}

void I2cTraceFile::finish() {
    for (size_t i = 0; i < buses_.size(); ++i)
        if (buses_[i]->transactionOpen() && !buses_[i]->trace().empty())
            pending_[i].push_back(buses_[i]->trace().back());
    writeUpTo(kNever);
    out_.flush();
}

void I2cTraceFile::writeUpTo(SimTime horizon) {
    for (;;) {
        std::deque<I2cTransaction>* first = nullptr;
        // The strict comparison lets the bus listed first win equal start times.
        for (auto& q : pending_)
            if (!q.empty() && q.front().time <= horizon &&
                (!first || q.front().time < first->front().time))
                first = &q;
        if (!first) return;
        out_ << first->front().text() << '\n';
        first->pop_front();
    }
}

}  // namespace zsim

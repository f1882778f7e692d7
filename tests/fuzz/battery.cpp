/*
 * Collects the batteries that register themselves during static initialisation and keeps count of
 * how their cases went. A battery seeds a case's generator from caseSeed and records failures
 * through Tally::fail. A tally can be turned into text and back, and add merges it into another.
 */
#include "battery.hpp"

#include <cstdio>
#include <sstream>

namespace tag7fuzz {

namespace {
// Function-local, so the list is built on first use: Register objects in other source files may be
// constructed before this file's own statics.
std::vector<Battery>& registry() {
    static std::vector<Battery> list;
    return list;
}
const char* kindName(Failure kind) {
    switch (kind) {
        case Failure::Fault: return "fault";
        case Failure::Hang: return "hang";
        case Failure::StrayWrite: return "stray write";
        case Failure::Check: return "failed check";
    }
    return "?";
}
}  // namespace

const std::vector<Battery>& batteries() {
    return registry();
}

Register::Register(const Battery& b) {
    registry().push_back(b);
}

// Within one run, distinct indices give distinct seeds, since the XOR and splitmix64's steps are
// one-to-one.
uint64_t caseSeed(uint64_t runSeed, uint64_t index) {
    Random r(runSeed * 0xD6E8FEB86659FD93ull ^ index);
    r.next();
    return r.next();
}

void Tally::fail(Failure kind, const RunOptions& o, uint64_t index, const std::string& what) {
    switch (kind) {
        case Failure::Fault: ++faults; break;
        case Failure::Hang: ++hangs; break;
        case Failure::StrayWrite: ++strayWrites; break;
        case Failure::Check: ++checks; break;
    }
    // The counter has already gone up, so failures() stays exact when a 51st report is dropped.
    if (reports.size() >= kMaxReports) return;
    char head[160];
    std::snprintf(head, sizeof head, "%s in case %llu (--seed %llu --case %llu): ", kindName(kind),
                  (unsigned long long)index, (unsigned long long)o.seed,
                  (unsigned long long)index);
    reports.push_back(head + what);
}

void Tally::add(const Tally& o) {
    cases += o.cases;
    faults += o.faults;
    hangs += o.hangs;
    strayWrites += o.strayWrites;
    checks += o.checks;
    // Merging 30 reports into 30 keeps the first 50, while the counts add up in full.
    for (const auto& r : o.reports)
        if (reports.size() < kMaxReports) reports.push_back(r);
}

// One line of counts, then each report ended by a NUL.
std::string Tally::serialize() const {
    std::ostringstream s;
    s << cases << ' ' << faults << ' ' << hangs << ' ' << strayWrites << ' ' << checks << '\n';
    for (const auto& r : reports) s << r << '\0';
    return s.str();
}

Tally Tally::deserialize(const std::string& text) {
    Tally t;
    std::istringstream s(text);
    s >> t.cases >> t.faults >> t.hangs >> t.strayWrites >> t.checks;
    const size_t body = text.find('\n');
    if (body == std::string::npos) return t;
    size_t at = body + 1;
    // Reports may hold newlines, so only a NUL ends one; a last piece without its NUL is dropped.
    while (at < text.size()) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        t.reports.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return t;
}

}  // namespace tag7fuzz

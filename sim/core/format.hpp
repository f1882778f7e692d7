// Text forms shared by reports and trace files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim_time.hpp"

namespace zsim {

// "0x" and the value in upper-case hex digits, padded with zeros to `digits` (0: as few as the
// value needs): formatHex(0x2A) "0x2A", formatHex(0x2A, 8) "0x0000002A".
inline std::string formatHex(uint32_t v, unsigned digits = 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", int(digits > 8 ? 8 : digits), unsigned(v));
    return buf;
}

// A moment of simulated time as trace files write it, milliseconds with six decimals right-
// aligned in 12 columns: "   12.345678 ms".
inline std::string formatTimeMs(SimTime t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%12.6f ms", toMs(t));
    return buf;
}

}  // namespace zsim

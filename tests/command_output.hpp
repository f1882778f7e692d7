// What a shell command prints on its standard output (tools the tests run, such as tshark).
#pragma once

#include <cstdio>
#include <string>

namespace tag7tests {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace tag7tests

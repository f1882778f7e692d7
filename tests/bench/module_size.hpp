// Flash and RAM that given source modules take in a linked firmware image, read from the
// linker's map file: the input sections placed in the image, attributed to their object file.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tag7bench {

struct ModuleSize {
    uint64_t code = 0, constData = 0, data = 0, bss = 0;
    uint64_t flash() const { return code + constData + data; }
    uint64_t ram() const { return data + bss; }
};

// Sums the sections of the objects compiled from the sources whose file names (e.g.
// "usb_device.cpp") are listed.
inline ModuleSize measureModules(const std::string& mapPath,
                                 const std::vector<std::string>& sources) {
    std::ifstream in(mapPath);
    if (!in) throw std::runtime_error("cannot open " + mapPath);
    std::string line, section;
    bool placed = false;  // past the discarded sections, in the memory map
    ModuleSize s;
    while (std::getline(in, line)) {
        if (!placed) {
            placed = line.rfind("Linker script and memory map", 0) == 0;
            continue;
        }
        // " .text.name 0xADDR 0xSIZE object", or the name alone with the rest on the next line.
        std::istringstream fields(line);
        std::string first, address, size, object;
        if (line.size() > 1 && line[0] == ' ' && line[1] == '.') {
            fields >> section;
            if (!(fields >> address)) continue;
        } else if (!section.empty() && line.rfind("                0x", 0) == 0) {
            fields >> address;
        } else {
            section.clear();
            continue;
        }
        if (!(fields >> size >> object)) {
            section.clear();
            continue;
        }
        const uint64_t at = std::stoull(address, nullptr, 16), n = std::stoull(size, nullptr, 16);
        bool ours = false;
        for (const auto& source : sources) {
            const std::string suffix = "/" + source + ".obj";
            ours |= object.size() >= suffix.size() &&
                    object.compare(object.size() - suffix.size(), suffix.size(), suffix) == 0;
        }
        if (ours && at != 0 && n != 0) {
            if (section.rfind(".text", 0) == 0)
                s.code += n;
            else if (section.rfind(".rodata", 0) == 0)
                s.constData += n;
            else if (section.rfind(".data", 0) == 0)
                s.data += n;
            else if (section.rfind(".bss", 0) == 0)
                s.bss += n;
        }
        section.clear();
    }
    return s;
}

}  // namespace tag7bench

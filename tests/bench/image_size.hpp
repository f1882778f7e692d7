// Flash and RAM use of a firmware image, by kind of section, read from its ELF section headers.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tag7bench {

struct ImageSize {
    uint64_t code = 0;       // executable sections in flash (vector table included)
    uint64_t constData = 0;  // read-only data in flash (fonts, pictures, strings, init arrays)
    uint64_t data = 0;       // initialised variables: RAM, with their initial values in flash
    uint64_t bss = 0;        // zero-initialised variables, heap and stack reserve: RAM only
    uint64_t userRow = 0;    // configuration words outside main flash
    uint64_t flash() const { return code + constData + data; }
    uint64_t ram() const { return data + bss; }
};

inline ImageSize measureImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf32_Ehdr)) throw std::runtime_error(path + ": not an ELF file");
    const auto* eh = reinterpret_cast<const Elf32_Ehdr*>(file.data());
    if (eh->e_shoff + uint64_t(eh->e_shnum) * sizeof(Elf32_Shdr) > file.size())
        throw std::runtime_error(path + ": bad section table");
    const auto* sh = reinterpret_cast<const Elf32_Shdr*>(file.data() + eh->e_shoff);
    ImageSize s;
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        const Elf32_Shdr& h = sh[i];
        if (!(h.sh_flags & SHF_ALLOC) || h.sh_size == 0) continue;
        const bool inRam = h.sh_addr >= 0x20000000u && h.sh_addr < 0x40000000u;
        if (h.sh_addr >= 0x00800000u && h.sh_addr < 0x00810000u)
            s.userRow += h.sh_size;
        else if (h.sh_type == SHT_NOBITS)
            s.bss += h.sh_size;
        else if (inRam)
            s.data += h.sh_size;
        else if (h.sh_flags & SHF_EXECINSTR)
            s.code += h.sh_size;
        else
            s.constData += h.sh_size;
    }
    return s;
}

}  // namespace tag7bench

namespace tag7bench {

// Flash and RAM that the linker placed from the objects whose path contains one of `parts`, read
// from the image's map file (input sections of the memory map, after garbage collection).
struct ModuleSize {
    uint64_t code = 0, constData = 0, data = 0, bss = 0;
    uint64_t flash() const { return code + constData + data; }
    uint64_t ram() const { return data + bss; }
};

inline ModuleSize measureModules(const std::string& mapPath,
                                 const std::vector<std::string>& parts) {
    std::ifstream in(mapPath);
    if (!in) throw std::runtime_error("cannot open " + mapPath);
    ModuleSize s;
    std::string line, section;
    bool inMap = false;
    while (std::getline(in, line)) {
        if (!inMap) {
            inMap = line.rfind("Linker script and memory map", 0) == 0;
            continue;
        }
        // " .text.name  0xADDR  0xSIZE object" or " .text.name" with the rest on the next line.
        char name[512] = "", object[1024] = "";
        unsigned long long addr = 0, size = 0;
        if (line.size() > 1 && line[0] == ' ' && line[1] == '.') {
            const int n = std::sscanf(line.c_str(), " %511s 0x%llx 0x%llx %1023s", name, &addr,
                                      &size, object);
            section = name;
            if (n < 4) continue;
        } else if (!section.empty() &&
                   std::sscanf(line.c_str(), " 0x%llx 0x%llx %1023s", &addr, &size, object) == 3) {
        } else {
            section.clear();
            continue;
        }
        const std::string obj = object;
        bool ours = false;
        for (const auto& p : parts) ours = ours || obj.find(p) != std::string::npos;
        if (!ours || size == 0 || addr == 0) {
            section.clear();
            continue;
        }
        if (section.rfind(".text", 0) == 0)
            s.code += size;
        else if (section.rfind(".rodata", 0) == 0)
            s.constData += size;
        else if (section.rfind(".data", 0) == 0)
            s.data += size;
        else if (section.rfind(".bss", 0) == 0)
            s.bss += size;
        section.clear();
    }
    return s;
}

}  // namespace tag7bench

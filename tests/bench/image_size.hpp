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

// A firmware image read from an ELF file: loadable segments and the symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

struct Segment {
    uint32_t addr;               // load (physical) address
    std::vector<uint8_t> bytes;  // file bytes; memsz beyond them is zero
};

struct Symbol {
    std::string name;
    uint32_t value;  // bit 0 set for Thumb functions, as in the ELF
    uint32_t size;
    bool function;
};

// An allocated section with contents (not NOBITS), at its load address.
struct Section {
    std::string name;
    uint32_t addr;  // load (physical) address
    std::vector<uint8_t> bytes;
};

class ElfImage {
public:
    // Throws std::runtime_error with a readable message when the file is not a 32-bit ARM ELF.
    static ElfImage load(const std::string& path);

    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    // Allocated sections with contents, for areas such as the user row that are described by
    // named sections (`__config_00804000`) whatever segments the linker made of them.
    const std::vector<Section>& sections() const { return sections_; }
    std::optional<Symbol> find(const std::string& name) const;
    // Address of a symbol (bit 0 cleared); throws when missing.
    uint32_t address(const std::string& name) const;
    // "name+0xoff" for the symbol containing or nearest below `addr`.
    std::string describe(uint32_t addr) const;
    // Reads bytes at an address from the loadable segments (flash contents, initial data).
    bool read(uint32_t addr, void* dst, size_t n) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;  // sorted by address
    std::vector<Section> sections_;
    std::vector<size_t> byName_;   // indices into symbols_, sorted by name (globals first)
    std::vector<size_t> located_;  // symbols that name a place in memory, for describe()
};

}  // namespace zsim

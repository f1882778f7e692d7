/*
 * Parses an ELF file once into address-sorted and name-sorted tables, then answers lookups from
 * them without touching the file again. Loading copies each range through a bounds-checked reader,
 * so a header pointing past the end of the file throws instead of reading stray memory. Symbols
 * are gathered with ranks, sorted by address and only then indexed. The two index tables hold
 * positions in the sorted symbol list, so reordering that list later would break the lookups by
 * name and by address.
 */
#include "elf_image.hpp"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zsim {

namespace {

// Preference among symbols at one address or of one name: a strong global definition names a
// place better than a weak alias (the many vector names bound to one default handler), and
// both better than a file-local name.
int bindRank(unsigned bind) {
    switch (bind) {
        case STB_GLOBAL:
            return 0;
        case STB_WEAK:
            return 1;
        default:
            return 2;
    }
}

int typeRank(unsigned type) {
    switch (type) {
        case STT_FUNC:
            return 0;
        case STT_OBJECT:
            return 1;
        default:
            return 2;
    }
}

struct RawSymbol {
    Symbol sym;
    // Binding weighs more than type: bindRank * 4 + typeRank gives 0 for a global function, 4 for
    // a weak one and 10 for a local symbol without a type.
    int rank;  // lower is better
    int bindRank;
    bool located;  // defined in a section (not absolute, not undefined)
};

class Reader {
public:
    Reader(const std::string& path, std::vector<uint8_t> bytes)
        : path_(path), bytes_(std::move(bytes)) {}

    const uint8_t* at(uint64_t off, uint64_t len) const {
        // The offset is tested first so that the subtraction cannot wrap; adding off and len could
        // overflow for a corrupt header.
        if (off > bytes_.size() || len > bytes_.size() - off)
            throw std::runtime_error(path_ + ": truncated ELF file");
        return bytes_.data() + off;
    }
    template <typename T>
    T get(uint64_t off) const {
        // Copied out rather than cast in place, since a file offset need not be aligned for T.
        T v;
        std::memcpy(&v, at(off, sizeof v), sizeof v);
        return v;
    }
    size_t size() const { return bytes_.size(); }

private:
    // A reference, so the path passed in must outlive the reader.
    const std::string& path_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const Reader r(path, std::move(bytes));

    // Tested before the header is fetched, so a tiny file is reported as not ELF rather than as
    // truncated.
    if (r.size() < sizeof(Elf32_Ehdr)) throw std::runtime_error(path + ": not an ELF file");
    const auto eh = r.get<Elf32_Ehdr>(0);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        throw std::runtime_error(path + ": not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_machine != EM_ARM)
        throw std::runtime_error(path + ": not a 32-bit little-endian ARM ELF file");

    ElfImage img;
    img.path_ = path;

    std::vector<Elf32_Phdr> loads;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const auto ph = r.get<Elf32_Phdr>(eh.e_phoff + uint64_t(i) * eh.e_phentsize);
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // Recorded even without file bytes, but such an entry never matches in the section lookup
        // below, where an offset must lie within p_filesz.
        loads.push_back(ph);
        if (ph.p_filesz == 0) continue;
        const uint8_t* p = r.at(ph.p_offset, ph.p_filesz);
        img.segments_.push_back(Segment{ph.p_paddr, std::vector<uint8_t>(p, p + ph.p_filesz)});
    }

    std::vector<Elf32_Shdr> sh;
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        sh.push_back(r.get<Elf32_Shdr>(eh.e_shoff + uint64_t(i) * eh.e_shentsize));

    auto stringAt = [&](const Elf32_Shdr& strtab, uint32_t off) -> std::string {
        if (off >= strtab.sh_size) return {};
        const char* s = reinterpret_cast<const char*>(r.at(strtab.sh_offset, strtab.sh_size));
        // The length is capped at the end of the table, so a name without its terminator cannot
        // run past it.
        return std::string(s + off, strnlen(s + off, strtab.sh_size - off));
    };

    // Sections with contents, at the load address the segment holding them gives.
    if (eh.e_shstrndx != SHN_UNDEF && eh.e_shstrndx < sh.size()) {
        const Elf32_Shdr& names = sh[eh.e_shstrndx];
        for (const Elf32_Shdr& s : sh) {
            if (!(s.sh_flags & SHF_ALLOC) || s.sh_type == SHT_NOBITS || s.sh_size == 0) continue;
            // sh_addr is where the section is at run time, which for initialised data differs from
            // where it is loaded. With a segment at file offset 0x10000 and p_paddr 0x8000, a
            // section at offset 0x10200 gets 0x8200. Without a matching segment sh_addr stays.
            uint32_t lma = s.sh_addr;
            for (const Elf32_Phdr& ph : loads)
                if (s.sh_offset >= ph.p_offset && s.sh_offset - ph.p_offset < ph.p_filesz)
                    lma = ph.p_paddr + (s.sh_offset - ph.p_offset);
            const uint8_t* p = r.at(s.sh_offset, s.sh_size);
            img.sections_.push_back(
                Section{stringAt(names, s.sh_name), lma, std::vector<uint8_t>(p, p + s.sh_size)});
        }
    }

    std::vector<RawSymbol> raw;
    for (const Elf32_Shdr& s : sh) {
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= sh.size()) continue;
        const Elf32_Shdr& strtab = sh[s.sh_link];
        const size_t count = s.sh_entsize ? s.sh_size / s.sh_entsize : 0;
        // Entry 0 of an ELF symbol table is a reserved null symbol.
        for (size_t i = 1; i < count; ++i) {
            const auto es = r.get<Elf32_Sym>(s.sh_offset + i * s.sh_entsize);
            const unsigned type = ELF32_ST_TYPE(es.st_info);
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (es.st_shndx == SHN_UNDEF) continue;
            std::string name = stringAt(strtab, es.st_name);
            // Mapping symbols ($t, $d, $a) mark code and data inside sections; not names.
            if (name.empty() || name[0] == '$') continue;
            const unsigned bind = ELF32_ST_BIND(es.st_info);
            // Absolute symbols hold plain values, not places. They stay findable by name but must
            // not be offered as the name of an address.
            const bool located = es.st_shndx != SHN_ABS && es.st_shndx != SHN_COMMON;
            raw.push_back(
                RawSymbol{Symbol{std::move(name), es.st_value, es.st_size, type == STT_FUNC},
                          bindRank(bind) * 4 + typeRank(type), bindRank(bind), located});
        }
    }

    std::stable_sort(raw.begin(), raw.end(), [](const RawSymbol& a, const RawSymbol& b) {
        // Bit 0 is ignored so that a Thumb function with value 0x101 and a label at 0x100 count as
        // the same address and compete by rank.
        const uint32_t aa = a.sym.value & ~1u, ba = b.sym.value & ~1u;
        if (aa != ba) return aa < ba;
        return a.rank > b.rank;  // the best name of an address comes last among its equals
    });
    for (size_t i = 0; i < raw.size(); ++i) {
        img.symbols_.push_back(raw[i].sym);
        // Filled in address order, which the binary search in describe() relies on.
        if (raw[i].located) img.located_.push_back(i);
    }
    img.byName_.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) img.byName_[i] = i;
    // Symbols of one name end up together, strongest binding first; equal bindings keep address
    // order because the sort is stable.
    std::stable_sort(img.byName_.begin(), img.byName_.end(), [&](size_t a, size_t b) {
        const int c = raw[a].sym.name.compare(raw[b].sym.name);
        if (c != 0) return c < 0;
        return raw[a].bindRank < raw[b].bindRank;
    });
    return img;
}

std::optional<Symbol> ElfImage::find(const std::string& name) const {
    // lower_bound lands on the first of several equal names, hence the preferred one. The
    // comparison has to agree with the order byName_ was sorted in.
    auto it =
        std::lower_bound(byName_.begin(), byName_.end(), name,
                         [&](size_t i, const std::string& n) { return symbols_[i].name < n; });
    if (it == byName_.end() || symbols_[*it].name != name) return std::nullopt;
    return symbols_[*it];
}

uint32_t ElfImage::address(const std::string& name) const {
    const auto s = find(name);
    if (!s) throw std::runtime_error(path_ + ": no symbol " + name);
    // Only a Thumb function's value carries bit 0; a data object may sit at an odd address.
    return s->function ? s->value & ~1u : s->value;
}

std::string ElfImage::describe(uint32_t addr) const {
    // Finds the first symbol above addr, so the one before it is the last at or below, and the
    // best ranked among equals. With symbols at 0x100 and 0x140, 0x12A gives the first name with
    // +0x2a. The symbol's size is not consulted, so an address past its end still gets its name.
    auto it = std::upper_bound(located_.begin(), located_.end(), addr,
                               [&](uint32_t a, size_t i) { return a < (symbols_[i].value & ~1u); });
    char buf[32];
    // Nothing lies at or below addr, or there are no located symbols: the bare address is
    // returned.
    if (it == located_.begin()) {
        std::snprintf(buf, sizeof buf, "0x%08x", addr);
        return buf;
    }
    const Symbol& s = symbols_[*(it - 1)];
    std::snprintf(buf, sizeof buf, "+0x%x", addr - (s.value & ~1u));
    return s.name + buf;
}

bool ElfImage::read(uint32_t addr, void* dst, size_t n) const {
    auto* out = static_cast<uint8_t*>(dst);
    // Each pass copies what one segment can supply, so a read may span adjoining segments: 8 bytes
    // from 0xFFC, with one ending at 0x1000, take 4 and then look up 0x1000. A gap returns false,
    // with the bytes before it already written to dst. Zero length succeeds at any address.
    while (n > 0) {
        const Segment* seg = nullptr;
        // Where segments overlap, the last one listed wins. Only bytes present in the file count,
        // so the zero-filled tail of a segment is not readable here.
        for (const Segment& s : segments_)
            if (addr >= s.addr && addr - s.addr < s.bytes.size()) seg = &s;
        if (!seg) return false;
        const size_t off = addr - seg->addr;
        const size_t chunk = std::min(n, seg->bytes.size() - off);
        std::memcpy(out, seg->bytes.data() + off, chunk);
        out += chunk;
        addr += uint32_t(chunk);
        n -= chunk;
    }
    return true;
}

}  // namespace zsim

/*
 * Writes what a run does as text, either line by line during the run or from recorded lists
 * afterwards. LcdTraceFile and WriteTraceFile install a callback that holds `this` and clear it in
 * their destructors, so each must be destroyed before the object it watches. The LCD trace gets a
 * command through its sink when that command completes; finish() adds the one still open, so it
 * belongs at the end of the run. The console, pin and buzzer functions keep no state and only
 * format the vector they are given.
 */
#include "trace_files.hpp"

#include <unicorn/unicorn.h>
#include <cctype>
#include <cstdio>

#include "core/format.hpp"

namespace zsim {

namespace {
bool sameName(const std::string& a, const std::string& b) {
    // Equal lengths let the loop index both strings with one counter.
    if (a.size() != b.size()) return false;
    // toupper() is undefined for negative values, hence the casts to unsigned char.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper((unsigned char)a[i]) != std::toupper((unsigned char)b[i])) return false;
    return true;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// LCD

LcdTraceFile::LcdTraceFile(const std::string& path, LcdController& lcd)
    : out_(path), lcd_(lcd), keptLimit_(lcd.commandLimit()) {
    // keptLimit_ took the earlier limit in the initializer list, before this call replaces it.
    lcd_.setCommandLimit(16);  // the file has them all
    lcd_.setCommandSink([this](const LcdCommand& c) { out_ << line(c) << '\n'; });
}

LcdTraceFile::~LcdTraceFile() {
    // The sink goes first, because it writes to out_, which is destroyed after this body.
    lcd_.setCommandSink(nullptr);
    lcd_.setCommandLimit(keptLimit_);
}

void LcdTraceFile::finish() {
    // The open command is the last one in the controller's log and has not been through the sink.
    if (lcd_.commandOpen()) out_ << line(lcd_.commands().back()) << '\n';
    out_.flush();
}

std::string LcdTraceFile::line(const LcdCommand& c) {
    std::string s = formatTimeMs(c.time) + " " + formatHex(c.code, 2);
    if (const char* name = lcdCommandName(c.code)) s += std::string(" ") + name;
    char buf[128];
    for (uint8_t p : c.params) {
        std::snprintf(buf, sizeof buf, " %02X", p);
        s += buf;
    }
    // For a memory write the pixel bytes are counted, not listed. The window holds first and last
    // column, then first and last row.
    if (c.code == 0x2C) {
        const auto& w = c.window;
        std::snprintf(buf, sizeof buf, " %u bytes, columns %u..%u, rows %u..%u", c.dataBytes, w[0],
                      w[1], w[2], w[3]);
        s += buf;
        if (const auto a = LcdController::screenArea(w, c.addressMode)) {
            std::snprintf(buf, sizeof buf, ", screen x %u..%u, y %u..%u", a->x0, a->x1, a->y0,
                          a->y1);
            s += buf;
        } else {
            s += ", off the screen";
        }
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Register writes

const Peripheral* WriteTraceFile::findBlock(const std::vector<Peripheral*>& all,
                                            const std::string& name) {
    // The first block whose name matches wins.
    for (const Peripheral* p : all)
        if (sameName(p->name(), name)) return p;
    return nullptr;
}

WriteTraceFile::WriteTraceFile(const std::string& path, Machine& machine,
                               const std::vector<Peripheral*>& all,
                               const std::vector<std::string>& blocks)
    : out_(path), machine_(machine) {
    // A name that matches no block is skipped without notice; findBlock() lets a caller check
    // names beforehand.
    for (const std::string& name : blocks)
        if (const Peripheral* p = findBlock(all, name)) blocks_.push_back(p);
    machine_.onPeripheralWrite(
        [this](const std::string& block, uint32_t offset, unsigned size, uint32_t value) {
            const Peripheral* p = nullptr;
            // The comparison is exact here, since blocks_ holds the peripherals themselves and not
            // the names as the user typed them. Writes to other blocks return before the PC is
            // read.
            for (const Peripheral* b : blocks_)
                if (b->name() == block) p = b;
            if (!p) return;
            const uint32_t pc = machine_.readReg(UC_ARM_REG_PC);
            const char* reg = p->registerName(offset);
            out_ << formatTimeMs(machine_.now()) << ' ' << block << ' ' << (reg ? reg : "?") << " +"
                 << formatHex(offset, 2) << ' ' << size << ' ' << formatHex(value, 8) << " pc "
                 << formatHex(pc, 8) << ' ' << machine_.image().describe(pc) << '\n';
        });
}

WriteTraceFile::~WriteTraceFile() {
    // Leaves the machine with no observer; one installed before this object is not put back.
    machine_.onPeripheralWrite(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Console

std::string timedConsoleText(const std::vector<SerialByte>& bytes) {
    std::string out, line;
    SimTime start = 0;
    bool open = false;
    // Ends the current line: drops one trailing carriage return, and writes an empty line as the
    // time alone, without a trailing space.
    auto end = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += formatTimeMs(start) + (line.empty() ? "" : " ") + line + "\n";
        line.clear();
        open = false;
    };
    for (const SerialByte& b : bytes) {
        // The first byte after a line end sets the time, even if it is itself a line feed.
        if (!open) {
            start = b.time;
            open = true;
        }
        const unsigned char c = (unsigned char)(b.value & 0xFF);
        if (c == '\n') {
            end();
            continue;
        }
        // A carriage return waits to see whether a line feed follows it.
        if (!line.empty() && line.back() == '\r') line.replace(line.size() - 1, 1, "\\x0D");
        // A carriage return is stored raw until the next byte decides. "A\r\n" gives "A", while
        // "A\rB\n" gives "A\x0DB".
        if (c == '\r' || (c >= 0x20 && c < 0x7F)) {
            line.push_back(char(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            line += buf;
        }
    }
    // Tests `open` and not the text, so input that ends in a line feed adds no extra line.
    if (open) end();
    return out;
}

namespace {
// One line per item, as `format` writes it into a buffer.
template <class Item, class Format>
std::string lineEach(const std::vector<Item>& items, Format format) {
    std::string s;
    char line[64];
    // `format` must leave a terminated string within the given size and supply its own line feed,
    // as nothing is added between items.
    for (const Item& item : items) {
        format(line, sizeof line, item);
        s += line;
    }
    return s;
}
}  // namespace

std::string pinTraceText(const std::vector<PinChange>& changes) {
    return lineEach(changes, [](char* line, size_t n, const PinChange& c) {
        // The cast makes the argument fit %llu whatever integer type toUs() returns.
        std::snprintf(line, n, "%llu %s %d\n", (unsigned long long)toUs(c.time),
                      c.pin.name().c_str(), c.high ? 1 : 0);
    });
}

std::string buzzerTraceText(const std::vector<ToneEvent>& tones) {
    return lineEach(tones, [](char* line, size_t n, const ToneEvent& t) {
        std::snprintf(line, n, "%llu %s %.2f\n", (unsigned long long)toUs(t.time),
                      t.on ? "on" : "off", t.frequencyHz);
    });
}

}  // namespace zsim

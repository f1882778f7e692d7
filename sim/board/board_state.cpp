/*
 * Turns a snapshot of the clock chip into the text of a board state file and back, and moves that
 * text to and from disk. Saving formats the whole snapshot, writes it beside the target and
 * renames it into place; loading reads the whole file, parses it and puts the path in front of the
 * parser's message. The parser fills a fresh BoardState and hands it over only after the last line
 * has passed, so keys may come in any order and a repeated key takes its later value.
 */
#include "board_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zsim {

namespace {

constexpr std::string_view kEepromKey = "clock.eeprom.";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A carriage return is dropped at the end only, which lets files with CRLF line ends parse.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex numbers separated by blanks, each 0..max.
bool parseHexList(std::string_view s, unsigned max, std::vector<unsigned>& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        unsigned v = 0;
        size_t digits = 0;
        for (; i < s.size() && s[i] != ' ' && s[i] != '\t'; ++i, ++digits) {
            const int d = hexDigit(s[i]);
            // A fifth digit is refused before it is added, so v stays within 0xFFFF and cannot
            // overflow. Leading zeros count as digits: 0012 passes, 00012 does not.
            if (d < 0 || digits >= 4) return false;
            v = v * 16 + unsigned(d);
        }
        if (v > max) return false;
        out.push_back(v);
    }
    // Blank text gives true with an empty list, so a caller that needs a certain number of values
    // has to check the size itself.
    return true;
}

bool parseTicks(std::string_view s, SimTime& out) {
    // Nineteen digits stay below 2^64, so the sum needs no overflow check; signs and blanks fail
    // the digit test.
    if (s.empty() || s.size() > 19) return false;
    SimTime v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + SimTime(c - '0');
    }
    out = v;
    return true;
}

const char* toString(ClockChipState::Oscillator o) {
    switch (o) {
        case ClockChipState::Oscillator::Stopped:
            return "stopped";
        case ClockChipState::Oscillator::Starting:
            return "starting";
        case ClockChipState::Oscillator::Running:
            return "running";
    }
    return "stopped";
}

void appendBytes(std::string& out, const uint8_t* bytes, size_t n) {
    // Room for a blank, two hex digits and the terminating null.
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
}

}  // namespace

std::string formatBoardState(const BoardState& state) {
    const ClockChipState& c = state.clock;
    std::string out = "# Badge board state: the clock chip's registers and EEPROM.\n";
    out += "clock.registers = ";
    appendBytes(out, c.registers.data(), c.registers.size());
    out += "\nclock.oscillator = ";
    out += toString(c.oscillator);
    out += "\nclock.subsecond_ticks = " + std::to_string(c.subsecond);
    out += "\nclock.saved_at_ticks = " + std::to_string(c.takenAt);
    out += '\n';
    for (size_t off = 0; off < c.eeprom.size(); off += 16) {
        char key[48];
        // The key carries the offset of the row's first byte in hex, so the second row starts with
        // clock.eeprom.10.
        std::snprintf(key, sizeof key, "clock.eeprom.%02zX = ", off);
        out += key;
        appendBytes(out, c.eeprom.data() + off, std::min<size_t>(16, c.eeprom.size() - off));
        out += '\n';
    }
    return out;
}

bool parseBoardState(std::string_view text, BoardState& out, std::string& error) {
    BoardState s;
    unsigned lineNo = 0;
    // Returns false so that a caller can report and leave in one statement. lineNo is captured by
    // reference, so the message names the line being parsed.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    std::vector<unsigned> values;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        // The last line may lack its newline. npos + 1 would wrap to 0 and give the same text
        // again, so that case ends the loop explicitly.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Blank and comment lines count too, so the number matches what an editor shows.
        ++lineNo;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("expected key = value");
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        const std::string k(key);

        if (key == "clock.registers") {
            if (!parseHexList(value, 0xFF, values) || values.size() != s.clock.registers.size())
                return fail("clock.registers needs 8 hex bytes");
            for (size_t i = 0; i < values.size(); ++i) s.clock.registers[i] = uint8_t(values[i]);
        } else if (key == "clock.oscillator") {
            if (value == "stopped")
                s.clock.oscillator = ClockChipState::Oscillator::Stopped;
            else if (value == "starting")
                s.clock.oscillator = ClockChipState::Oscillator::Starting;
            else if (value == "running")
                s.clock.oscillator = ClockChipState::Oscillator::Running;
            else
                return fail("clock.oscillator is stopped, starting or running");
        } else if (key == "clock.subsecond_ticks") {
            if (!parseTicks(value, s.clock.subsecond)) return fail("bad tick count");
        } else if (key == "clock.saved_at_ticks") {
            if (!parseTicks(value, s.clock.takenAt)) return fail("bad tick count");
        } else if (key.substr(0, kEepromKey.size()) == kEepromKey) {
            std::vector<unsigned> offset;
            if (!parseHexList(key.substr(kEepromKey.size()), 0xFFFF, offset) || offset.size() != 1)
                return fail("bad EEPROM offset in '" + k + "'");
            if (!parseHexList(value, 0xFF, values)) return fail("bad EEPROM bytes");
            // The copy below writes into the existing bytes without growing them and relies on
            // this check. The offset is at most 0xFFFF, so the sum cannot wrap.
            if (offset[0] + values.size() > s.clock.eeprom.size())
                return fail("EEPROM bytes past the end of the EEPROM (" +
                            std::to_string(s.clock.eeprom.size()) + " bytes)");
            for (size_t i = 0; i < values.size(); ++i)
                s.clock.eeprom[offset[0] + i] = uint8_t(values[i]);
        } else {
            return fail("unknown key '" + k + "'");
        }
    }
    out = std::move(s);
    return true;
}

bool saveBoardState(const std::string& path, const BoardState& state, std::string& error) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            error = "cannot write " + tmp + ": " + std::strerror(errno);
            return false;
        }
        f << formatBoardState(state);
        // Pushes the buffered text out now, so that a failed write shows in the stream state
        // tested next.
        f.flush();
        if (!f) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    // The block above has closed the stream, so the complete text is in the temporary file before
    // it takes the final name.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // The message is built before std::remove, which may change errno.
        error = "cannot replace " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool loadBoardState(const std::string& path, BoardState& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << f.rdbuf();
    std::string why;
    // An empty file is valid and gives the power-up defaults. On failure out keeps its old value,
    // as parseBoardState assigns it last.
    if (!parseBoardState(text.str(), out, why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace zsim

// What the board keeps across a power cycle of the badge: the clock chip (its registers, the
// oscillator, its EEPROM), in a small text file for `--board-state FILE`.
//
// The file has one `key = value` per line; blank lines and lines starting with '#' are
// skipped; bytes are hex, separated by spaces:
//
//   clock.registers = 58 59 23 2B 31 12 19 40     the 8 registers as read (bits 5 of
//                                                 registers 3 and 5 are ignored on load)
//   clock.oscillator = running                    stopped | starting | running
//   clock.subsecond_ticks = 240000000             time since the last seconds increment
//   clock.saved_at_ticks = 1234567890             simulated time of the snapshot (a record)
//   clock.eeprom.00 = 48 45 4C 4C 4F 00 ...       EEPROM bytes from the hex offset after
//   clock.eeprom.10 = FF FF ...                   "clock.eeprom." (16 per line when written)
//
// Keys left out keep the chip's first power-up values (stopped, 00:00:00, 01-01-00, control
// 0x80, EEPROM erased); an unknown key, a bad value or bytes past the end of the EEPROM make
// the file invalid.
//
// On load the clock continues from the saved values: no time passes while the badge is off
// (the battery keeps the chip still at the saved value), unless ClockChip::restore is given an
// off-time.
#pragma once

#include <string>
#include <string_view>

#include "board/clock_chip.hpp"

namespace zsim {

struct BoardState {
    ClockChipState clock;
};

std::string formatBoardState(const BoardState& state);
// False (with `error` saying which line and why) for an invalid text; `out` is then unchanged.
bool parseBoardState(std::string_view text, BoardState& out, std::string& error);

// The file is written to a temporary name first and renamed, so an interrupted save leaves the
// old file in place.
bool saveBoardState(const std::string& path, const BoardState& state, std::string& error);
bool loadBoardState(const std::string& path, BoardState& out, std::string& error);

}  // namespace zsim

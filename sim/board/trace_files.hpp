// Trace files of a run, for a person watching what the firmware does (zorvik-sim --trace-lcd,
// --trace-writes, --console-timed). Every line begins with the simulated time as
// formatTimeMs() writes it ("   12.345678 ms").
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "board/badge_hardware.hpp"
#include "board/lcd_controller.hpp"
#include "core/machine.hpp"
#include "periph/sercom_usart.hpp"

namespace zsim {

// The LCD controller's commands as they complete, one line each: the time the command byte
// arrived, its code and name, its parameters, and for a memory write the bytes that followed
// and the window they went to, in controller addresses and on the screen:
//
//      204.085617 ms 0x2A CASET 00 02 00 81
//      204.095721 ms 0x2C RAMWR 40960 bytes, columns 2..129, rows 1..160, screen x 0..127,
//                    y 0..159 (on one line)
//
// Takes over the controller's command sink until destroyed, and keeps the controller's own log
// of commands short meanwhile; the controller must outlive it.
class LcdTraceFile {
public:
    LcdTraceFile(const std::string& path, LcdController& lcd);
    ~LcdTraceFile();
    LcdTraceFile(const LcdTraceFile&) = delete;
    LcdTraceFile& operator=(const LcdTraceFile&) = delete;

    bool good() const { return bool(out_); }
    // Out to the file what has been written so far (a person may be watching it).
    void flush() { out_.flush(); }
    // Writes the command still taking parameters or pixels too.
    void finish();
    static std::string line(const LcdCommand& c);

private:
    std::ofstream out_;
    LcdController& lcd_;
    size_t keptLimit_;  // the controller's own log limit, given back at the end
};

// Register writes of the firmware to the named blocks, one line each as they happen: time, block,
// register, offset, access size, value, the PC (the start of the instruction block that made the
// write, as problem reports give it) and the symbol it lies in:
//
//        0.052350 ms SERCOM5 CTRLB +0x04 4 0x00020000 pc 0x00002200 SERCOM5_SPI_Initialize+0x0
//
// Takes over the machine's peripheral write observer until destroyed.
class WriteTraceFile {
public:
    // `blocks` by name as Peripheral::name() gives them (case does not matter).
    WriteTraceFile(const std::string& path, Machine& machine, const std::vector<Peripheral*>& all,
                   const std::vector<std::string>& blocks);
    ~WriteTraceFile();
    WriteTraceFile(const WriteTraceFile&) = delete;
    WriteTraceFile& operator=(const WriteTraceFile&) = delete;

    bool good() const { return bool(out_); }
    void flush() { out_.flush(); }
    void finish() { out_.flush(); }
    // The block among `all` named `name` (case does not matter), nullptr when there is none.
    static const Peripheral* findBlock(const std::vector<Peripheral*>& all,
                                       const std::string& name);

private:
    std::ofstream out_;
    Machine& machine_;
    std::vector<const Peripheral*> blocks_;
};

// The console bytes as lines, each with the time of its first byte's start bit; a line ends at
// a line feed (a carriage return before it is dropped), other control bytes are written as
// \xNN; a last line without a line feed is written too:
//
//        0.126350 ms Power On
std::string timedConsoleText(const std::vector<SerialByte>& bytes);

// The output pins' changes, one line each: microseconds, pin, level ("500012 PB01 0").
std::string pinTraceText(const std::vector<PinChange>& changes);
// The buzzer's starts and stops, one line each: microseconds, on or off, the frequency in Hz of
// the tone that starts or stops ("1500000 on 2730.00").
std::string buzzerTraceText(const std::vector<ToneEvent>& tones);

}  // namespace zsim

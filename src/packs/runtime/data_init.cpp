// Runtime start-up pieces: the data initialisation that the reset handler runs before anything
// of the program, and the empty _init that the static-initialiser walk calls.
#include <cstdint>

extern "C" {

// From the linker script: .data in RAM and its initial values in flash, .bss in RAM.
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern const uint32_t _sidata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];

void __vmcore_data_initialization(void);
void _init(void);

// Runs before any variable holds its value, so it touches no variable itself. The sections are
// word-aligned and padded to whole words by the linker script.
void __vmcore_data_initialization(void) {
    const uint32_t* source = _sidata;
    for (uint32_t* destination = _sdata; destination < _edata; destination++) {
        *destination = *source;
        source++;
    }
    for (uint32_t* destination = _sbss; destination < _ebss; destination++) {
        *destination = 0U;
    }
}

// The program registers no static initialiser; there is no start-file code to run either.
void _init(void) {}

}  // extern "C"

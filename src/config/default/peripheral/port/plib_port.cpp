// Port library: the board's pin set-up. Outputs are changed afterwards only through
// PORT_OUTSET, PORT_OUTCLR and PORT_OUTTGL.
#include "peripheral/port/plib_port.h"

#include "device.h"

namespace {

port_group_registers_t& Group(PORT_GROUP group) {
    return *reinterpret_cast<port_group_registers_t*>(static_cast<uintptr_t>(group));
}

}  // namespace

extern "C" {

void PORT_Initialize(void) {
    port_group_registers_t* const groupA = &PORT_REGS->GROUP[PORT_GROUP_A];
    port_group_registers_t* const groupB = &PORT_REGS->GROUP[PORT_GROUP_B];

    // Group A. Outputs PA06, PA07, PA10, PA11, PA14, PA15, PA20, PA21; the bits of the
    // multiplexed pins PA04, PA05 and PA08 have no effect.
    groupA->PORT_DIR = 0x0030CDF0UL;
    // High: PA14 (display reset released), PA15 (data), PA20 (display deselected); PA05 and
    // PA08 are multiplexed. Everything else low, PA27's pull therefore pulls down.
    groupA->PORT_OUT = 0x0010C120UL;

    groupA->PORT_PINCFG[0] = 0x02U;   // PA00 key SW1: input buffer, no pull
    groupA->PORT_PINCFG[1] = 0x02U;   // PA01 key SW2: input buffer, no pull
    groupA->PORT_PINCFG[4] = 0x01U;   // PA04 SERCOM0 pad 0, console transmit
    groupA->PORT_PINCFG[5] = 0x01U;   // PA05 SERCOM0 pad 1, console receive
    groupA->PORT_PINCFG[6] = 0x00U;   // PA06 unused output, low
    groupA->PORT_PINCFG[7] = 0x00U;   // PA07 unused output, low
    groupA->PORT_PINCFG[8] = 0x01U;   // PA08 ADC0 AIN8, touch panel
    groupA->PORT_PINCFG[9] = 0x01U;   // PA09 ADC0 AIN9, touch panel
    groupA->PORT_PINCFG[10] = 0x00U;  // PA10 touch panel, output low
    groupA->PORT_PINCFG[11] = 0x00U;  // PA11 touch panel, output low
    groupA->PORT_PINCFG[12] = 0x01U;  // PA12 SERCOM2 pad 0, I2C data (clock chip, accelerometer)
    groupA->PORT_PINCFG[13] = 0x01U;  // PA13 SERCOM2 pad 1, I2C clock
    groupA->PORT_PINCFG[14] = 0x00U;  // PA14 display reset, active low
    groupA->PORT_PINCFG[15] = 0x00U;  // PA15 display data/command
    groupA->PORT_PINCFG[20] = 0x00U;  // PA20 display chip select, active low
    groupA->PORT_PINCFG[21] = 0x00U;  // PA21 display-wake output 1
    groupA->PORT_PINCFG[22] = 0x01U;  // PA22 SERCOM3 pad 0, I2C data (temperature sensor)
    groupA->PORT_PINCFG[23] = 0x01U;  // PA23 SERCOM3 pad 1, I2C clock
    groupA->PORT_PINCFG[24] = 0x01U;  // PA24 USB D-
    groupA->PORT_PINCFG[25] = 0x01U;  // PA25 USB D+
    groupA->PORT_PINCFG[27] = 0x06U;  // PA27 VBUS sense: input buffer, pull (down)

    groupA->PORT_PMUX[2] = 0x33U;   // PA04, PA05: function D, SERCOM0
    groupA->PORT_PMUX[4] = 0x11U;   // PA08, PA09: function B, ADC0
    groupA->PORT_PMUX[6] = 0x22U;   // PA12, PA13: function C, SERCOM2
    groupA->PORT_PMUX[11] = 0x22U;  // PA22, PA23: function C, SERCOM3
    groupA->PORT_PMUX[12] = 0x77U;  // PA24, PA25: function H, USB

    // Group B. Outputs PB01, PB02, PB03, PB12, PB13.
    groupB->PORT_DIR = 0x0000300EUL;
    // High: PB01 (heartbeat), PB02 and PB03 (status), PB13 (display-wake output 2); PB07's pull
    // therefore pulls up. PB12 low.
    groupB->PORT_OUT = 0x0000208EUL;

    groupB->PORT_PINCFG[0] = 0x02U;   // PB00 key SW3: input buffer, no pull
    groupB->PORT_PINCFG[1] = 0x00U;   // PB01 heartbeat output
    groupB->PORT_PINCFG[2] = 0x00U;   // PB02 touch status output
    groupB->PORT_PINCFG[3] = 0x00U;   // PB03 rest status output
    groupB->PORT_PINCFG[7] = 0x07U;   // PB07 EIC line 7 (clock chip output): mux, input, pull-up
    groupB->PORT_PINCFG[11] = 0x01U;  // PB11 TCC1 waveform output 1, buzzer
    groupB->PORT_PINCFG[12] = 0x00U;  // PB12 output, low
    groupB->PORT_PINCFG[13] = 0x00U;  // PB13 display-wake output 2
    groupB->PORT_PINCFG[16] = 0x01U;  // PB16 SERCOM5 pad 0, display SPI data out
    groupB->PORT_PINCFG[17] = 0x01U;  // PB17 SERCOM5 pad 1, display SPI clock

    // PB07 keeps the reset value 0 (function A, EIC) of its nibble in PMUX[3].
    groupB->PORT_PMUX[5] = 0x60U;  // PB11: function G, TCC1 (PB10's multiplexer stays off)
    groupB->PORT_PMUX[8] = 0x22U;  // PB16, PB17: function C, SERCOM5
}

uint32_t PORT_GroupRead(PORT_GROUP group) {
    return Group(group).PORT_IN;
}

void PORT_GroupWrite(PORT_GROUP group, uint32_t mask, uint32_t value) {
    port_group_registers_t& regs = Group(group);
    regs.PORT_OUT = (regs.PORT_OUT & ~mask) | (mask & value);
}

uint32_t PORT_GroupLatchRead(PORT_GROUP group) {
    return Group(group).PORT_OUT;
}

void PORT_GroupSet(PORT_GROUP group, uint32_t mask) {
    Group(group).PORT_OUTSET = mask;
}

void PORT_GroupClear(PORT_GROUP group, uint32_t mask) {
    Group(group).PORT_OUTCLR = mask;
}

void PORT_GroupToggle(PORT_GROUP group, uint32_t mask) {
    Group(group).PORT_OUTTGL = mask;
}

void PORT_GroupInputEnable(PORT_GROUP group, uint32_t mask) {
    Group(group).PORT_DIRCLR = mask;
}

void PORT_GroupOutputEnable(PORT_GROUP group, uint32_t mask) {
    Group(group).PORT_DIRSET = mask;
}

}  // extern "C"

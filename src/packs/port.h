// PORT: two pin groups of 32 pins each (group A, group B), 0x80 bytes apart.
#ifndef PORT_H
#define PORT_H

#include <cstddef>
#include <cstdint>

struct port_group_registers_t {
    volatile uint32_t PORT_DIR;     // 0x00 1 = output
    volatile uint32_t PORT_DIRCLR;  // 0x04 write one: pin becomes an input
    volatile uint32_t PORT_DIRSET;  // 0x08 write one: pin becomes an output
    uint8_t reserved_0x0C[0x04];
    volatile uint32_t PORT_OUT;       // 0x10 output level; pull direction of a pulled input
    volatile uint32_t PORT_OUTCLR;    // 0x14 write one: drive low
    volatile uint32_t PORT_OUTSET;    // 0x18 write one: drive high
    volatile uint32_t PORT_OUTTGL;    // 0x1C write one: invert
    volatile const uint32_t PORT_IN;  // 0x20 pin levels (input buffer on)
    uint8_t reserved_0x24[0x0C];
    volatile uint8_t PORT_PMUX[16];    // 0x30 peripheral function, one nibble per pin
    volatile uint8_t PORT_PINCFG[32];  // 0x40 one byte per pin
    uint8_t reserved_0x60[0x20];
};

static_assert(offsetof(port_group_registers_t, PORT_DIR) == 0x00);
static_assert(offsetof(port_group_registers_t, PORT_DIRCLR) == 0x04);
static_assert(offsetof(port_group_registers_t, PORT_DIRSET) == 0x08);
static_assert(offsetof(port_group_registers_t, PORT_OUT) == 0x10);
static_assert(offsetof(port_group_registers_t, PORT_OUTCLR) == 0x14);
static_assert(offsetof(port_group_registers_t, PORT_OUTSET) == 0x18);
static_assert(offsetof(port_group_registers_t, PORT_OUTTGL) == 0x1C);
static_assert(offsetof(port_group_registers_t, PORT_IN) == 0x20);
static_assert(offsetof(port_group_registers_t, PORT_PMUX) == 0x30);
static_assert(offsetof(port_group_registers_t, PORT_PINCFG) == 0x40);
static_assert(sizeof(port_group_registers_t) == 0x80);

struct port_registers_t {
    port_group_registers_t GROUP[2];  // [0] = group A (PAxx), [1] = group B (PBxx)
};

static_assert(offsetof(port_registers_t, GROUP[1]) == 0x80);

#define PORT_BASE_ADDRESS 0x41008000UL
#define PORT_REGS (reinterpret_cast<port_registers_t*>(PORT_BASE_ADDRESS))
#define PORT_GROUP_A 0U
#define PORT_GROUP_B 1U

// PINCFG
#define PORT_PINCFG_PMUXEN_Msk (1U << 0)  // peripheral multiplexer on: the peripheral owns the pin
#define PORT_PINCFG_INEN_Msk (1U << 1)    // input buffer on: PORT_IN shows the level
#define PORT_PINCFG_PULLEN_Msk (1U << 2)  // pull on; direction from the pin's PORT_OUT bit

// PMUX: the even pin of a pair in the low nibble, the odd pin in the high nibble; the nibble holds
// the peripheral function number (0 = function A, 1 = function B, ...).
#define PORT_PMUX_PMUXE_Pos 0U
#define PORT_PMUX_PMUXO_Pos 4U

#endif  // PORT_H

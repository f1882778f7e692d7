// USB: full-speed USB controller, device view of the register block and the endpoint descriptor
// table in RAM that the controller reads and writes; the few host-view registers share offsets.
#ifndef USB_H
#define USB_H

#include <cstddef>
#include <cstdint>

// Registers of one endpoint n, at 0x100 + 0x20 * n.
struct usb_device_endpoint_registers_t {
    volatile uint8_t USB_EPCFG;  // 0x00 bank types
    uint8_t reserved_0x01[0x03];
    volatile uint8_t USB_EPSTATUSCLR;     // 0x04 write one: clear that status bit
    volatile uint8_t USB_EPSTATUSSET;     // 0x05 write one: set that status bit
    volatile const uint8_t USB_EPSTATUS;  // 0x06
    volatile uint8_t USB_EPINTFLAG;       // 0x07 write one to clear
    volatile uint8_t USB_EPINTENCLR;      // 0x08 write one: disable; reads the enabled set
    volatile uint8_t USB_EPINTENSET;      // 0x09 write one: enable; reads the enabled set
    uint8_t reserved_0x0A[0x16];
};

static_assert(sizeof(usb_device_endpoint_registers_t) == 0x20);
static_assert(offsetof(usb_device_endpoint_registers_t, USB_EPSTATUSCLR) == 0x04);
static_assert(offsetof(usb_device_endpoint_registers_t, USB_EPSTATUSSET) == 0x05);
static_assert(offsetof(usb_device_endpoint_registers_t, USB_EPSTATUS) == 0x06);
static_assert(offsetof(usb_device_endpoint_registers_t, USB_EPINTFLAG) == 0x07);
static_assert(offsetof(usb_device_endpoint_registers_t, USB_EPINTENCLR) == 0x08);
static_assert(offsetof(usb_device_endpoint_registers_t, USB_EPINTENSET) == 0x09);

#define USB_DEVICE_ENDPOINT_NUMBER 8U

struct usb_device_registers_t {
    volatile uint8_t USB_CTRLA;  // 0x000
    uint8_t reserved_0x001[0x01];
    volatile const uint8_t USB_SYNCBUSY;  // 0x002
    uint8_t reserved_0x003[0x05];
    volatile uint16_t USB_CTRLB;  // 0x008
    volatile uint8_t USB_DADD;    // 0x00A
    uint8_t reserved_0x00B[0x01];
    volatile const uint8_t USB_STATUS;  // 0x00C
    uint8_t reserved_0x00D[0x03];
    volatile const uint16_t USB_FNUM;  // 0x010
    uint8_t reserved_0x012[0x02];
    volatile uint16_t USB_INTENCLR;  // 0x014 write one: disable; reads the enabled set
    uint8_t reserved_0x016[0x02];
    volatile uint16_t USB_INTENSET;  // 0x018 write one: enable; reads the enabled set
    uint8_t reserved_0x01A[0x02];
    volatile uint16_t USB_INTFLAG;  // 0x01C write one to clear
    uint8_t reserved_0x01E[0x02];
    volatile const uint16_t USB_EPINTSMRY;  // 0x020 bit n: endpoint n has an interrupt pending
    uint8_t reserved_0x022[0x02];
    volatile uint32_t USB_DESCADD;  // 0x024 address of the endpoint descriptor table
    volatile uint16_t USB_PADCAL;   // 0x028
    uint8_t reserved_0x02A[0xD6];
    usb_device_endpoint_registers_t DEVICE_ENDPOINT[USB_DEVICE_ENDPOINT_NUMBER];  // 0x100
};

static_assert(sizeof(usb_device_registers_t) == 0x200);
static_assert(offsetof(usb_device_registers_t, USB_SYNCBUSY) == 0x002);
static_assert(offsetof(usb_device_registers_t, USB_CTRLB) == 0x008);
static_assert(offsetof(usb_device_registers_t, USB_DADD) == 0x00A);
static_assert(offsetof(usb_device_registers_t, USB_STATUS) == 0x00C);
static_assert(offsetof(usb_device_registers_t, USB_FNUM) == 0x010);
static_assert(offsetof(usb_device_registers_t, USB_INTENCLR) == 0x014);
static_assert(offsetof(usb_device_registers_t, USB_INTENSET) == 0x018);
static_assert(offsetof(usb_device_registers_t, USB_INTFLAG) == 0x01C);
static_assert(offsetof(usb_device_registers_t, USB_EPINTSMRY) == 0x020);
static_assert(offsetof(usb_device_registers_t, USB_DESCADD) == 0x024);
static_assert(offsetof(usb_device_registers_t, USB_PADCAL) == 0x028);
static_assert(offsetof(usb_device_registers_t, DEVICE_ENDPOINT[1]) == 0x120);

// Host view: only the registers whose host meaning the driver uses.
struct usb_host_registers_t {
    volatile uint8_t USB_CTRLA;  // 0x000
    uint8_t reserved_0x001[0x01];
    volatile const uint8_t USB_SYNCBUSY;  // 0x002
    uint8_t reserved_0x003[0x05];
    volatile uint16_t USB_CTRLB;  // 0x008
    uint8_t reserved_0x00A[0x1F6];
};

static_assert(sizeof(usb_host_registers_t) == 0x200);
static_assert(offsetof(usb_host_registers_t, USB_CTRLB) == 0x008);

union usb_registers_t {
    usb_device_registers_t DEVICE;
    usb_host_registers_t HOST;
};

#define USB_BASE_ADDRESS 0x41000000UL
#define USB_REGS (reinterpret_cast<usb_registers_t*>(USB_BASE_ADDRESS))

// CTRLA
#define USB_CTRLA_SWRST_Msk (1U << 0)
#define USB_CTRLA_ENABLE_Msk (1U << 1)
#define USB_CTRLA_RUNSTDBY_Msk (1U << 2)
#define USB_CTRLA_MODE_HOST_Msk (1U << 7)

// SYNCBUSY
#define USB_SYNCBUSY_SWRST_Msk (1U << 0)
#define USB_SYNCBUSY_ENABLE_Msk (1U << 1)

// CTRLB, device view; the reset value 0x0001 has the bus pull-up off
#define USB_DEVICE_CTRLB_DETACH_Msk (1U << 0)
#define USB_DEVICE_CTRLB_SPDCONF_Msk (3U << 2)
#define USB_DEVICE_CTRLB_SPDCONF_FS (0U << 2)
#define USB_DEVICE_CTRLB_SPDCONF_LS (1U << 2)

// CTRLB, host view
#define USB_HOST_CTRLB_SOFE_Msk (1U << 8)     // start-of-frame generation
#define USB_HOST_CTRLB_VBUSOK_Msk (1U << 10)  // VBUS present

// DADD
#define USB_DEVICE_DADD_DADD_Msk 0x7FU
#define USB_DEVICE_DADD_ADDEN_Msk (1U << 7)

// STATUS: speed found at the last bus reset (0 full, 1 high, 2 low)
#define USB_DEVICE_STATUS_SPEED_Pos 2U
#define USB_DEVICE_STATUS_SPEED_Msk (3U << 2)

// FNUM
#define USB_DEVICE_FNUM_FNUM_Pos 3U
#define USB_DEVICE_FNUM_FNUM_Msk (0x7FFU << 3)

// INTFLAG; INTENCLR and INTENSET have the same layout
#define USB_DEVICE_INTFLAG_SUSPEND_Msk (1U << 0)
#define USB_DEVICE_INTFLAG_SOF_Msk (1U << 2)
#define USB_DEVICE_INTFLAG_EORST_Msk (1U << 3)
#define USB_DEVICE_INTFLAG_WAKEUP_Msk (1U << 4)
#define USB_DEVICE_INTFLAG_EORSM_Msk (1U << 5)
#define USB_DEVICE_INTFLAG_RAMACER_Msk (1U << 7)
#define USB_DEVICE_INTFLAG_Msk 0x03FFU  // all ten flags

// EPCFG: type of bank 0 (OUT) in bits 2:0, of bank 1 (IN) in bits 6:4
#define USB_DEVICE_EPCFG_EPTYPE0_Pos 0U
#define USB_DEVICE_EPCFG_EPTYPE0_Msk (7U << 0)
#define USB_DEVICE_EPCFG_EPTYPE1_Pos 4U
#define USB_DEVICE_EPCFG_EPTYPE1_Msk (7U << 4)
#define USB_DEVICE_EPCFG_EPTYPE_DISABLED 0U
#define USB_DEVICE_EPCFG_EPTYPE_CONTROL 1U
#define USB_DEVICE_EPCFG_EPTYPE_ISOCHRONOUS 2U
#define USB_DEVICE_EPCFG_EPTYPE_BULK 3U
#define USB_DEVICE_EPCFG_EPTYPE_INTERRUPT 4U

// EPSTATUS, EPSTATUSCLR, EPSTATUSSET
#define USB_DEVICE_EPSTATUS_DTGLOUT_Msk (1U << 0)
#define USB_DEVICE_EPSTATUS_DTGLIN_Msk (1U << 1)
#define USB_DEVICE_EPSTATUS_STALLRQ0_Msk (1U << 4)
#define USB_DEVICE_EPSTATUS_STALLRQ1_Msk (1U << 5)
#define USB_DEVICE_EPSTATUS_BK0RDY_Msk (1U << 6)  // bank 0 holds a packet: OUT answered with NAK
#define USB_DEVICE_EPSTATUS_BK1RDY_Msk (1U << 7)  // bank 1 holds data to send

// EPINTFLAG; EPINTENCLR and EPINTENSET have the same layout
#define USB_DEVICE_EPINTFLAG_TRCPT0_Msk (1U << 0)  // bank 0 (OUT) transfer complete
#define USB_DEVICE_EPINTFLAG_TRCPT1_Msk (1U << 1)  // bank 1 (IN) transfer complete
#define USB_DEVICE_EPINTFLAG_RXSTP_Msk (1U << 4)   // setup packet received
#define USB_DEVICE_EPINTFLAG_STALL0_Msk (1U << 5)  // stall sent on OUT
#define USB_DEVICE_EPINTFLAG_STALL1_Msk (1U << 6)  // stall sent on IN

// Endpoint descriptor table in RAM (word-aligned, its address in DESCADD): one 32-byte entry per
// endpoint, bank 0 carrying OUT and setup data, bank 1 IN data.
struct usb_device_desc_bank_registers_t {
    volatile uint32_t USB_ADDR;      // 0x00 data buffer (word-aligned)
    volatile uint32_t USB_PCKSIZE;   // 0x04
    volatile uint16_t USB_EXTREG;    // 0x08 link power management; unused
    volatile uint8_t USB_STATUS_BK;  // 0x0A
    uint8_t reserved_0x0B[0x05];
};

struct usb_descriptor_device_registers_t {
    usb_device_desc_bank_registers_t DEVICE_DESC_BANK[2];
};

static_assert(sizeof(usb_device_desc_bank_registers_t) == 0x10);
static_assert(offsetof(usb_device_desc_bank_registers_t, USB_PCKSIZE) == 0x04);
static_assert(offsetof(usb_device_desc_bank_registers_t, USB_EXTREG) == 0x08);
static_assert(offsetof(usb_device_desc_bank_registers_t, USB_STATUS_BK) == 0x0A);
static_assert(sizeof(usb_descriptor_device_registers_t) == 0x20);

// PCKSIZE
#define USB_DEVICE_PCKSIZE_BYTE_COUNT_Pos 0U
#define USB_DEVICE_PCKSIZE_BYTE_COUNT_Msk 0x00003FFFUL
#define USB_DEVICE_PCKSIZE_MULTI_PACKET_SIZE_Pos 14U
#define USB_DEVICE_PCKSIZE_MULTI_PACKET_SIZE_Msk (0x3FFFUL << 14)
#define USB_DEVICE_PCKSIZE_SIZE_Pos 28U  // packet size 8 << code; code 7 is 1023 bytes
#define USB_DEVICE_PCKSIZE_SIZE_Msk (7UL << 28)
#define USB_DEVICE_PCKSIZE_AUTO_ZLP_Msk (1UL << 31)

// STATUS_BK
#define USB_DEVICE_STATUS_BK_CRCERR_Msk (1U << 0)
#define USB_DEVICE_STATUS_BK_ERRORFLOW_Msk (1U << 1)

#endif  // USB_H

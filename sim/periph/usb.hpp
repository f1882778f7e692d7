// The full-speed USB controller at 0x41000000 in device mode, on the device end of a UsbWire.
//
// Registers: CTRLA (software reset, enable, run in standby, host mode), SYNCBUSY, CTRLB (detach
// = D+ pull-up off, speed; the host view's SOF-generation and VBUS-ok bits are kept as written),
// DADD (address and address enable), STATUS (speed at the last bus reset: always full), FNUM,
// INTENCLR/INTENSET/INTFLAG (write-one-to-clear), EPINTSMRY, DESCADD, PADCAL, and for each of
// the 8 endpoints at 0x100 + 0x20 n: EPCFG, EPSTATUSCLR/EPSTATUSSET/EPSTATUS, EPINTFLAG
// (write-one-to-clear), EPINTENCLR/EPINTENSET.
//
// The endpoint descriptor table lies in RAM at DESCADD (32 bytes per endpoint: bank 0 for
// SETUP and OUT data, bank 1 for IN data, 16 bytes each: ADDR, PCKSIZE, EXTREG, STATUS_BK). The
// controller reads a bank when a token needs it, moves SETUP and OUT data into RAM and IN data
// out of it, never more than the bank's packet size and never outside RAM (the RAM access
// error flag is raised instead and the access is reported), and writes the byte count after a
// SETUP or OUT. One packet per bank-ready: multi-packet transfers and the automatic
// zero-length packet are not modelled (a bank that asks for them is reported).
//
// Transactions (address filter on DADD first; a direction whose EPCFG type is 0 does not answer):
//   SETUP  bank 0 of type control: taken in every state, even with bank 0 ready: 8 bytes at
//          bank 0's ADDR, byte count 8, BK0RDY, RXSTP; both stall requests and BK1RDY cleared;
//          both toggles to DATA1 (data and status stages); ACK.
//   OUT    STALLRQ0: STALL (STALL0 flag). BK0RDY: NAK. Toggle other than DTGLOUT: ACK, data
//          dropped, no flag. A bad CRC: no handshake, STATUS_BK CRC error. Longer than the
//          packet size (babble): no handshake. Else the data into RAM, byte count, BK0RDY,
//          DTGLOUT flips, TRCPT0, ACK.
//   IN     STALLRQ1: STALL (STALL1 flag). BK1RDY clear: NAK. Else BYTE_COUNT bytes from bank
//          1's ADDR with DTGLIN; on the host's ACK DTGLIN flips, BK1RDY clears, TRCPT1; without
//          it the same packet with the same toggle goes again.
// Bus reset puts the device in the Default state: DADD, every EPSTATUS and EPINTFLAG to 0
// (EPCFG and the enables stay); at its end EORST. Bus idle for 3 ms raises SUSPEND, activity
// after that (resume signalling, reset, frames) WAKEUP; the end of resume signalling EORSM.
// The frame number and the SOF flag follow simulated time from the host's frames; the model
// schedules an event per frame only while the SOF interrupt is enabled or FNUM is polled.
//
// Interrupt lines (level): 80 every flag not below; 81 SOF; 82 TRCPT0 of any endpoint;
// 83 TRCPT1 of any endpoint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bus/usb_wire.hpp"
#include "core/peripheral.hpp"
#include "core/scheduler.hpp"

namespace zsim {

class UsbController : public Peripheral, public UsbDevice {
public:
    static constexpr uint32_t kBase = 0x41000000;
    static constexpr uint32_t kSize = 0x200;
    static constexpr unsigned kEndpoints = 8;
    static constexpr int kIrqOther = 80, kIrqSof = 81, kIrqTrcpt0 = 82, kIrqTrcpt1 = 83;
    static constexpr SimTime kFrame = ms(1);
    static constexpr SimTime kSuspendIdle = ms(3);
    // Software reset and enable take effect after a few cycles of the 48 MHz USB clock.
    static constexpr SimTime kSyncTime = cyclesAt(6, 48'000'000);

    struct Config {
        // What the controller's DMA may reach.
        uint32_t ramBase = 0x20000000, ramSize = 256 * 1024;
        // Off (as the hardware does it): a bus reset clears every endpoint's status and flags.
        // On: they survive it (to show that firmware does not depend on either).
        bool endpointStateSurvivesReset = false;
    };

    // Registers of the device view.
    enum : uint32_t {
        CTRLA = 0x000,
        SYNCBUSY = 0x002,
        CTRLB = 0x008,
        DADD = 0x00A,
        STATUS = 0x00C,
        FNUM = 0x010,
        INTENCLR = 0x014,
        INTENSET = 0x018,
        INTFLAG = 0x01C,
        EPINTSMRY = 0x020,
        DESCADD = 0x024,
        PADCAL = 0x028,
        EP = 0x100,  // endpoint n's registers at EP + EP_STRIDE * n
        EP_STRIDE = 0x20,
        EPCFG = 0x0,
        EPSTATUSCLR = 0x4,
        EPSTATUSSET = 0x5,
        EPSTATUS = 0x6,
        EPINTFLAG = 0x7,
        EPINTENCLR = 0x8,
        EPINTENSET = 0x9,
    };
    // Fields.
    enum : uint32_t {
        CTRLA_SWRST = 0x01,
        CTRLA_ENABLE = 0x02,
        CTRLA_RUNSTDBY = 0x04,
        CTRLA_MODE_HOST = 0x80,
        SYNCBUSY_SWRST = 0x01,
        SYNCBUSY_ENABLE = 0x02,
        CTRLB_DETACH = 0x0001,
        CTRLB_SPDCONF = 0x000C,      // 0 full speed, 1 low speed
        CTRLB_HOST_SOFE = 0x0100,    // host view: SOF generation
        CTRLB_HOST_VBUSOK = 0x0400,  // host view: VBUS present
        DADD_ADDR = 0x7F,
        DADD_ADDEN = 0x80,
        STATUS_SPEED = 0x0C,
        FNUM_SHIFT = 3,
        FNUM_MASK = 0x7FF << 3,
    };
    // INTFLAG / INTENSET / INTENCLR bits (the ten flag bits are 0x03FF; those not named here
    // never rise in full-speed device mode).
    enum : uint16_t {
        INT_SUSPEND = 0x0001,
        INT_SOF = 0x0004,
        INT_EORST = 0x0008,
        INT_WAKEUP = 0x0010,
        INT_EORSM = 0x0020,
        INT_RAMACER = 0x0080,
        INT_ALL = 0x03FF,
    };
    // EPSTATUS bits.
    enum : uint8_t {
        DTGLOUT = 0x01,
        DTGLIN = 0x02,
        STALLRQ0 = 0x10,
        STALLRQ1 = 0x20,
        BK0RDY = 0x40,
        BK1RDY = 0x80,
        EPSTATUS_ALL = 0xF3,  // 0x04 (current bank) and 0x08 are never set
    };
    // EPINTFLAG / EPINTENSET / EPINTENCLR bits.
    enum : uint8_t {
        TRCPT0 = 0x01,
        TRCPT1 = 0x02,
        TRFAIL0 = 0x04,  // never set: no isochronous or dual-bank transfers
        TRFAIL1 = 0x08,
        RXSTP = 0x10,
        STALL0 = 0x20,
        STALL1 = 0x40,
        EPINT_ALL = 0x7F,
    };
    // EPCFG: bank 0 (OUT/SETUP) type in bits 2:0, bank 1 (IN) type in bits 6:4.
    enum : uint8_t {
        EPCFG_EPTYPE0 = 0x07,
        EPCFG_EPTYPE1 = 0x70,
    };
    enum class EpType : uint8_t {
        Disabled = 0,
        Control = 1,
        Isochronous = 2,
        Bulk = 3,
        Interrupt = 4
    };

    // Endpoint descriptor bank in RAM (16 bytes; bank 1 at +16, endpoint n at +32 n).
    struct Bank {
        enum : uint32_t {
            ADDR = 0,
            PCKSIZE = 4,
            EXTREG = 8,
            STATUS_BK = 10,
            SIZE = 16,
        };
        enum : uint32_t {
            BYTE_COUNT = 0x00003FFF,
            MULTI_PACKET_SIZE = 0x0FFFC000,
            SIZE_CODE = 0x70000000,
            AUTO_ZLP = 0x80000000,
            SIZE_SHIFT = 28,
            MULTI_PACKET_SHIFT = 14,
        };
        enum : uint8_t { STATUS_BK_CRCERR = 0x01, STATUS_BK_ERRORFLOW = 0x02 };
        // Packet size of a size code: 8 << code, the largest one 1023.
        static unsigned packetSize(uint32_t pcksize);
    };

    UsbController(SimContext& ctx, UsbWire& wire, Config config);
    UsbController(SimContext& ctx, UsbWire& wire) : UsbController(ctx, wire, Config{}) {}
    ~UsbController() override;
    void reset() override;
    void keepState(StateKeeper& k) override {
        Peripheral::keepState(k);
        k.keep(intflag_, bankProblem_, typeReported_, syncEvent_, pullUp_, framesRunning_, firstSof_,
               firstFrame_, framesSeen_, fnum_, frameEvent_, lastActivity_, suspended_, inReset_,
               suspendEvent_, inAwaitingAck_);
    }

    bool enabled() const { return reg(CTRLA) & CTRLA_ENABLE; }
    // The D+ pull-up: enabled, device mode, not detached.
    bool pullUpOn() const;
    // The frame number as FNUM reports it (11 bits), and whether frames are seen on the bus.
    uint16_t frameNumber();
    bool suspended() const { return suspended_; }
    void setEndpointStateSurvivesReset(bool on) { config_.endpointStateSurvivesReset = on; }

    // Every write of the controller into RAM, as it is made: the bytes of a SETUP or OUT data
    // packet at the bank's ADDR (Data), and the byte count or bank status it writes into a
    // descriptor bank (Descriptor). `ep` is the endpoint number. One observer; an empty one
    // removes it.
    enum class RamWrite : uint8_t { Data, Descriptor };
    using RamWriteObserver =
        std::function<void(uint32_t addr, size_t n, RamWrite kind, unsigned ep)>;
    void onRamWrite(RamWriteObserver observer) { ramWriteObserver_ = std::move(observer); }

    // UsbDevice
    void busResetBegin() override;
    void busResetEnd() override;
    void framesStart(SimTime first, uint16_t frame) override;
    void framesStop() override;
    void resumeBegin() override;
    void resumeEnd() override;
    UsbHandshake setup(uint8_t address, uint8_t endpoint, const UsbSetupBytes& packet,
                       UsbPacketFault fault) override;
    UsbHandshake out(uint8_t address, uint8_t endpoint, bool data1, std::span<const uint8_t> data,
                     UsbPacketFault fault) override;
    UsbInAnswer in(uint8_t address, uint8_t endpoint) override;
    void inHandshake(bool acked) override;

private:
    static uint32_t ep(unsigned n, uint32_t r) { return EP + EP_STRIDE * n + r; }
    uint32_t& epStatus(unsigned n) { return reg(ep(n, EPSTATUS)); }
    EpType bankType(unsigned n, unsigned bank) const;
    void clearState();

    void addEndpoint(unsigned n);
    void writeCtrla(uint32_t value, uint32_t old);
    void writeCtrlb(uint32_t value, uint32_t old);
    void syncDone();
    void pullUpMaybeChanged();
    void checkBits(const char* what, uint32_t written, uint32_t allowed);

    // The frames seen so far: raises SOF for every frame that started by now.
    void syncFrames();
    void armFrameEvent(bool force);
    void activity();
    void scheduleSuspend(SimTime idleFrom);
    void raise(uint16_t intflags);
    void raiseEp(unsigned n, uint8_t flags);
    void updateLines();

    // Descriptor bank of endpoint n; nothing (RAM access error raised) when it is out of RAM.
    struct BankView {
        uint32_t at = 0;  // address of the bank in RAM
        uint32_t addr = 0, pcksize = 0;
        unsigned size() const { return Bank::packetSize(pcksize); }
    };
    std::optional<BankView> readBank(unsigned n, unsigned bank, const char* token);
    // The same without reports (nothing when the bank lies outside RAM).
    std::optional<BankView> peekBank(unsigned n, unsigned bank) const;
    // Reports, once until it is mended, a bank that asks for what the model does not do.
    void checkBank(unsigned n, unsigned bank, const BankView& b, const char* token);
    void writeByteCount(const BankView& b, uint32_t count, unsigned ep);
    // Writes into RAM and tells the observer.
    void writeRam(uint32_t addr, const void* src, size_t n, RamWrite kind, unsigned ep);
    // DMA of `n` bytes between RAM at `addr` and the controller: false (RAM access error raised
    // and reported) if any byte lies outside RAM.
    bool dmaCheck(uint32_t addr, size_t n, const char* what, unsigned ep, unsigned bank);
    bool addressed(uint8_t address) const;
    // A token reaches endpoint n's bank: the endpoint number when that direction answers.
    std::optional<unsigned> tokenFor(uint8_t address, uint8_t endpoint, unsigned bank,
                                     const char* token);
    // A data packet with a bad CRC: recorded in the bank's status, not acknowledged.
    bool crcError(const BankView& b, UsbPacketFault fault, unsigned ep);

    UsbWire& wire_;
    Config config_;
    uint16_t intflag_ = 0;
    // What each bank was last reported for (asking what the model does not do).
    std::array<std::string, 2 * kEndpoints> bankProblem_;
    uint32_t typeReported_ = 0;
    Scheduler::EventId syncEvent_ = 0;
    bool pullUp_ = false;

    // Frames from the host: the SOF of frame firstFrame_ at firstSof_, then one per ms.
    bool framesRunning_ = false;
    SimTime firstSof_ = 0;
    uint16_t firstFrame_ = 0;
    uint64_t framesSeen_ = 0;  // SOFs counted into FNUM and INTFLAG so far
    uint16_t fnum_ = 0;
    Scheduler::EventId frameEvent_ = 0;
    SimTime lastActivity_ = 0;
    bool suspended_ = false;
    bool inReset_ = false;
    Scheduler::EventId suspendEvent_ = 0;
    // The IN data packet waiting for the host's handshake (endpoint number).
    std::optional<unsigned> inAwaitingAck_;
    RamWriteObserver ramWriteObserver_;
};

}  // namespace zsim

/*
 * Models the device side of a USB controller packet by packet, between firmware that writes
 * registers and a bus that calls the signalling and transaction methods. A token passes through
 * tokenFor(), the endpoint's bank descriptor is read from RAM, the data is range-checked and
 * copied, and then the endpoint's status bits and flags change and updateLines() sets the
 * interrupt lines. An IN is finished only by a later inHandshake(). Frame starts are computed from
 * simulated time when someone needs them, with a scheduled event only when armFrameEvent() asks
 * for one.
 */
#include "usb.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "reg_helpers.hpp"

namespace zsim {

namespace {

std::string where(unsigned ep, unsigned bank) {
    return "endpoint " + std::to_string(ep) + " bank " + std::to_string(bank);
}

// Used both as the register's mask and as the set checkBits() accepts, so the two cannot drift
// apart.
constexpr uint32_t kCtrlaBits = UsbController::CTRLA_SWRST | UsbController::CTRLA_ENABLE |
                                UsbController::CTRLA_RUNSTDBY | UsbController::CTRLA_MODE_HOST;
constexpr uint32_t kCtrlbBits = UsbController::CTRLB_DETACH | UsbController::CTRLB_SPDCONF |
                                UsbController::CTRLB_HOST_SOFE | UsbController::CTRLB_HOST_VBUSOK;

}  // namespace

// Codes 0 to 6 double from 8 bytes, so code 3 is 64. Code 7 breaks the pattern: 1023 is the
// largest full-speed isochronous packet.
unsigned UsbController::Bank::packetSize(uint32_t pcksize) {
    const unsigned code = (pcksize & SIZE_CODE) >> SIZE_SHIFT;
    return code == 7 ? 1023u : 8u << code;
}

UsbController::UsbController(SimContext& ctx, UsbWire& wire, Config config)
    : Peripheral(ctx, "USB", kBase, kSize), wire_(wire), config_(config) {
    addRegister(regdef(CTRLA, 1, "CTRLA", 0, Access::ReadWrite, kCtrlaBits, {},
                       [this](uint32_t v, uint32_t old, uint32_t written, uint32_t) {
                           checkBits("CTRLA", written, kCtrlaBits);
                           writeCtrla(v, old);
                       }));
    addRegister(regdef(SYNCBUSY, 1, "SYNCBUSY", 0, Access::ReadOnly));
    // Reset value: detached (pull-up off), full speed.
    addRegister(regdef(CTRLB, 2, "CTRLB", CTRLB_DETACH, Access::ReadWrite, kCtrlbBits, {},
                       [this](uint32_t v, uint32_t old, uint32_t written, uint32_t) {
                           checkBits("CTRLB", written, kCtrlbBits);
                           writeCtrlb(v, old);
                       }));
    addRegister(regdef(DADD, 1, "DADD", 0));
    // Speed found at the last bus reset: always full (0).
    addRegister(regdef(STATUS, 1, "STATUS", 0, Access::ReadOnly));
    addRegister(regdef(FNUM, 2, "FNUM", 0, Access::ReadOnly, ~0u, [this](uint32_t) {
        armFrameEvent(true);
        return uint32_t(frameNumber()) << FNUM_SHIFT;
    }));
    auto inten =
        setClearPair(*this, INTENCLR, INTENSET, 2, "INTENCLR", "INTENSET", INT_ALL, [this] {
            // If SOF has just been enabled while frames run, no event may be pending yet; without
            // this call the SOF line would not rise at the next frame.
            armFrameEvent(false);
            updateLines();
        });
    addRegister(inten.clear);
    addRegister(inten.set);
    // The flags live in intflag_: the SOF flag follows simulated time, so it is brought up to
    // date before every read and before a write clears bits.
    addRegister(regdef(
        INTFLAG, 2, "INTFLAG", 0, Access::Strobe, INT_ALL,
        [this](uint32_t) {
            syncFrames();
            armFrameEvent(true);
            return uint32_t(intflag_);
        },
        [this](uint32_t v, uint32_t, uint32_t written, uint32_t) {
            checkBits("INTFLAG", written, INT_ALL);
            // Without this, a frame that has already started would set SOF again at the next read,
            // right after firmware cleared it.
            syncFrames();
            intflag_ &= uint16_t(~v);
            updateLines();
        }));
    // Computed at each read from the endpoint flags that are also enabled, so there is no stored
    // summary to keep in step.
    addRegister(regdef(EPINTSMRY, 2, "EPINTSMRY", 0, Access::ReadOnly, ~0u, [this](uint32_t) {
        uint32_t v = 0;
        for (unsigned n = 0; n < kEndpoints; ++n)
            if (reg(ep(n, EPINTFLAG)) & reg(ep(n, EPINTENSET))) v |= 1u << n;
        return v;
    }));
    addRegister(regdef(DESCADD, 4, "DESCADD", 0, Access::ReadWrite, ~0u, {},
                       [this](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           // This only reports; the value stays in the register and is used as
                           // written.
                           if (v & 3)
                               report("DESCADD " + formatHex(v) +
                                      " is not word-aligned: the descriptor table must be");
                       }));
    addRegister(regdef(PADCAL, 2, "PADCAL", 0));
    for (unsigned n = 0; n < kEndpoints; ++n) addEndpoint(n);
    // Done last, so that the endpoint registers exist before the bus can call in.
    wire_.plugDevice(this);
}

// The scheduled callbacks hold this object's pointer and so does the wire; both must be released
// before the object goes.
UsbController::~UsbController() {
    clearState();
    wire_.plugDevice(nullptr);
}

void UsbController::addEndpoint(unsigned n) {
    addRegister(regdef(
        ep(n, EPCFG), 1, regName("EPCFG", n), 0, Access::ReadWrite, EPCFG_EPTYPE0 | EPCFG_EPTYPE1,
        {}, [this, n](uint32_t v, uint32_t, uint32_t written, uint32_t) {
            checkBits(regName("EPCFG", n), written, EPCFG_EPTYPE0 | EPCFG_EPTYPE1);
            for (unsigned bank = 0; bank < 2; ++bank) {
                // Bank 0's type is in bits 2:0 and bank 1's in bits 6:4: 0x32 means type 2 for
                // bank 0 and 3 for bank 1. bankType() decodes it the same way.
                const unsigned t = (v >> (4 * bank)) & 7;
                if (t > 4)
                    report(std::string(regName("EPCFG", n)) + ": bank " + std::to_string(bank) +
                           " type " + std::to_string(t) + " is not a transfer type");
            }
        }));
    // EPSTATUSCLR/EPSTATUSSET change EPSTATUS bit by bit and read 0.
    addRegister(regdef(ep(n, EPSTATUSCLR), 1, regName("EPSTATUSCLR", n), 0, Access::ClearMask, 0xFF,
                       {}, [this, n](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           // Unknown bits are reported here and then masked off, so they do not
                           // reach EPSTATUS.
                           checkBits(regName("EPSTATUSCLR", n), v, EPSTATUS_ALL);
                           epStatus(n) &= ~(v & EPSTATUS_ALL);
                       }));
    addRegister(regdef(ep(n, EPSTATUSSET), 1, regName("EPSTATUSSET", n), 0, Access::SetMask, 0xFF,
                       {}, [this, n](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           checkBits(regName("EPSTATUSSET", n), v, EPSTATUS_ALL);
                           epStatus(n) |= v & EPSTATUS_ALL;
                           // An IN bank is checked when it is armed, as well as when sent.
                           if (v & BK1RDY)
                               if (const auto b = peekBank(n, 1)) checkBank(n, 1, *b, "armed");
                       }));
    addRegister(regdef(ep(n, EPSTATUS), 1, regName("EPSTATUS", n), 0, Access::ReadOnly));
    addRegister(regdef(ep(n, EPINTFLAG), 1, regName("EPINTFLAG", n), 0, Access::W1C, EPINT_ALL, {},
                       [this, n](uint32_t, uint32_t, uint32_t written, uint32_t) {
                           checkBits(regName("EPINTFLAG", n), written, EPINT_ALL);
                           updateLines();
                       }));
    auto pair =
        setClearPair(*this, ep(n, EPINTENCLR), ep(n, EPINTENSET), 1, regName("EPINTENCLR", n),
                     regName("EPINTENSET", n), EPINT_ALL, [this] { updateLines(); });
    addRegister(pair.clear);
    addRegister(pair.set);
}

// Reports only; the caller carries on with the write. For example, 0x05 written where 0x01 is
// allowed names 0x04 as the excess.
void UsbController::checkBits(const char* what, uint32_t written, uint32_t allowed) {
    if (written & ~allowed)
        report(std::string("write of ") + formatHex(written) + " to " + what + " sets bits " +
               formatHex(written & ~allowed) + " that this controller does not have in device mode");
}

// Clears the state held outside the registers. An event id of 0 means none is pending, which
// armFrameEvent() relies on. pullUp_ is left alone on purpose of the callers' next step:
// pullUpMaybeChanged() must still see the old level to tell the wire that it dropped.
void UsbController::clearState() {
    ctx_.sched.cancel(syncEvent_);
    ctx_.sched.cancel(frameEvent_);
    ctx_.sched.cancel(suspendEvent_);
    syncEvent_ = frameEvent_ = suspendEvent_ = 0;
    intflag_ = 0;
    bankProblem_ = {};
    typeReported_ = 0;
    framesRunning_ = false;
    framesSeen_ = 0;
    fnum_ = 0;
    suspended_ = false;
    inReset_ = false;
    inAwaitingAck_.reset();
}

void UsbController::reset() {
    clearState();
    // With framesRunning_ already false, the pull-up change that follows cannot count further
    // frames and set SOF again in the cleared flags.
    Peripheral::reset();
    pullUpMaybeChanged();
    updateLines();
}

bool UsbController::pullUpOn() const {
    // The masked compare demands ENABLE set with host mode and software reset both clear; the
    // enable must also have finished synchronising and DETACH be off.
    return (reg(CTRLA) & (CTRLA_ENABLE | CTRLA_MODE_HOST | CTRLA_SWRST)) == CTRLA_ENABLE &&
           !(reg(SYNCBUSY) & SYNCBUSY_ENABLE) && !(reg(CTRLB) & CTRLB_DETACH);
}

// ---------------------------------------------------------------------------------------------
// Control registers

void UsbController::writeCtrla(uint32_t v, uint32_t old) {
    if (old & CTRLA_SWRST) {
        report("CTRLA written while its software reset is still in progress; ignored");
        reg(CTRLA) = old;
        return;
    }
    if (v & CTRLA_SWRST) {
        // Every register to its reset value (RAM is untouched); the bit reads 1 until done.
        clearState();
        Peripheral::reset();
        // These two must follow Peripheral::reset(), which would wipe them; syncDone() clears
        // them.
        reg(CTRLA) = CTRLA_SWRST;
        reg(SYNCBUSY) = SYNCBUSY_SWRST;
        pullUpMaybeChanged();
        updateLines();
    } else if ((v ^ old) & CTRLA_ENABLE) {
        if ((v & CTRLA_ENABLE) && (v & CTRLA_MODE_HOST))
            report("enabled in host mode: only device mode is modelled");
        // Set for enabling and disabling alike. As pullUpOn() needs this bit clear, enabling
        // raises the pull-up only in syncDone(), while disabling drops it at once.
        reg(SYNCBUSY) |= SYNCBUSY_ENABLE;
        pullUpMaybeChanged();
    } else {
        return;
    }
    // One event serves both kinds of synchronisation, so a further ENABLE change or reset during
    // the wait starts the full time again.
    ctx_.sched.cancel(syncEvent_);
    syncEvent_ = ctx_.sched.after(kSyncTime, [this] {
        syncEvent_ = 0;
        syncDone();
    });
}

void UsbController::syncDone() {
    reg(CTRLA) &= ~uint32_t(CTRLA_SWRST);
    reg(SYNCBUSY) = 0;
    // This is where an enable takes effect on the bus, since SYNCBUSY no longer holds the pull-up
    // off.
    pullUpMaybeChanged();
}

void UsbController::writeCtrlb(uint32_t v, uint32_t) {
    if (v & CTRLB_SPDCONF && enabled())
        report("CTRLB selects low speed: only full speed is modelled");
    // DETACH acts at once, without a synchronisation delay.
    pullUpMaybeChanged();
}

void UsbController::pullUpMaybeChanged() {
    const bool on = pullUpOn();
    // Callers may call freely; the wire hears of actual changes only.
    if (on == pullUp_) return;
    pullUp_ = on;
    if (!on) {
        // Off the bus: no frames, no idle detection.
        syncFrames();
        // Must come after syncFrames(), which does nothing once this is false and would lose the
        // frames up to now.
        framesRunning_ = false;
        ctx_.sched.cancel(frameEvent_);
        ctx_.sched.cancel(suspendEvent_);
        frameEvent_ = suspendEvent_ = 0;
        suspended_ = false;
        inAwaitingAck_.reset();
    }
    wire_.setPullUp(on);
    // Idle time counts from the moment of attaching, unless frames are already running, because
    // those keep the bus busy.
    if (on && wire_.connected() && !framesRunning_) scheduleSuspend(ctx_.sched.now());
}

// ---------------------------------------------------------------------------------------------
// Frames, idle and interrupt lines

uint16_t UsbController::frameNumber() {
    syncFrames();
    return fnum_;
}

void UsbController::syncFrames() {
    if (!framesRunning_) return;
    const SimTime now = ctx_.sched.now();
    if (now < firstSof_) return;
    // The first frame start counts as 1: at 3.5 frame times after firstSof_, 3 + 1 = 4 have been
    // seen.
    const uint64_t seen = (now - firstSof_) / kFrame + 1;
    // With no new frame SOF is left alone, so a flag that firmware cleared stays clear. Several
    // missed frames set it just once.
    if (seen <= framesSeen_) return;
    framesSeen_ = seen;
    // Frame numbers have 11 bits: starting from 0x7FF, the second frame seen is number 0.
    fnum_ = uint16_t((firstFrame_ + seen - 1) & 0x7FF);
    intflag_ |= INT_SOF;
    // A frame start counts as bus activity, but must not move the time back behind a later packet.
    lastActivity_ = std::max(lastActivity_, firstSof_ + (seen - 1) * kFrame);
}

void UsbController::armFrameEvent(bool force) {
    // A nonzero frameEvent_ is already waiting for the next frame, so a second one is not added.
    if (!framesRunning_ || frameEvent_) return;
    if (!force && !(reg(INTENSET) & INT_SOF)) return;
    syncFrames();
    // Frames 0 to framesSeen_ - 1 have started, so the next one has index framesSeen_.
    const SimTime next = firstSof_ + framesSeen_ * kFrame;
    frameEvent_ = ctx_.sched.at(std::max(next, ctx_.sched.now()), [this] {
        frameEvent_ = 0;
        syncFrames();
        updateLines();
        // Not forced: the chain goes on only while the SOF interrupt is enabled, and an event
        // armed by a register read fires once.
        armFrameEvent(false);
    });
}

void UsbController::activity() {
    syncFrames();
    lastActivity_ = ctx_.sched.now();
    // Traffic after a suspend is what wakes the device, so WAKEUP is raised once per suspend.
    if (suspended_) {
        suspended_ = false;
        raise(INT_WAKEUP);
    }
    if (!framesRunning_) scheduleSuspend(lastActivity_);
}

void UsbController::scheduleSuspend(SimTime idleFrom) {
    ctx_.sched.cancel(suspendEvent_);
    suspendEvent_ = 0;
    // No idle detection when already suspended, during a bus reset or off the bus. The old event
    // is cancelled before this test, so none is left behind.
    if (suspended_ || inReset_ || !pullUp_) return;
    // idleFrom may lie well in the past, as when framesStop() passes the last activity; the event
    // is then due now rather than at a time gone by.
    suspendEvent_ = ctx_.sched.at(std::max(idleFrom + kSuspendIdle, ctx_.sched.now()), [this] {
        suspendEvent_ = 0;
        suspended_ = true;
        raise(INT_SUSPEND);
    });
}

void UsbController::raise(uint16_t flags) {
    intflag_ |= flags;
    updateLines();
}

void UsbController::raiseEp(unsigned n, uint8_t flags) {
    reg(ep(n, EPINTFLAG)) |= flags;
    updateLines();
}

// Works out the four lines afresh from flags and enables, so it can follow any change to either.
// SOF and the two transfer-complete flags have lines of their own; the remaining flags share
// kIrqOther.
void UsbController::updateLines() {
    const uint32_t bus = intflag_ & reg(INTENSET);
    bool other = bus & ~uint32_t(INT_SOF), t0 = false, t1 = false;
    for (unsigned n = 0; n < kEndpoints; ++n) {
        const uint32_t a = reg(ep(n, EPINTFLAG)) & reg(ep(n, EPINTENSET));
        t0 = t0 || (a & TRCPT0);
        t1 = t1 || (a & TRCPT1);
        other = other || (a & ~uint32_t(TRCPT0 | TRCPT1));
    }
    ctx_.irq.setLevel(kIrqOther, other);
    ctx_.irq.setLevel(kIrqSof, bus & INT_SOF);
    ctx_.irq.setLevel(kIrqTrcpt0, t0);
    ctx_.irq.setLevel(kIrqTrcpt1, t1);
}

// ---------------------------------------------------------------------------------------------
// Bus signalling

void UsbController::busResetBegin() {
    activity();
    // activity() may just have scheduled a suspend, because inReset_ is not set yet.
    ctx_.sched.cancel(suspendEvent_);
    suspendEvent_ = 0;
    framesRunning_ = false;
    ctx_.sched.cancel(frameEvent_);
    frameEvent_ = 0;
    inReset_ = true;
    inAwaitingAck_.reset();
    // The Default state: address 0 without the address enable, every endpoint's toggles,
    // stall requests, bank-ready bits and flags cleared.
    reg(DADD) = 0;
    if (!config_.endpointStateSurvivesReset)
        for (unsigned n = 0; n < kEndpoints; ++n) {
            epStatus(n) = 0;
            reg(ep(n, EPINTFLAG)) = 0;
        }
    updateLines();
}

void UsbController::busResetEnd() {
    // An end without a matching begin is ignored, for example after clearState() has dropped the
    // reset in progress.
    if (!inReset_) return;
    inReset_ = false;
    lastActivity_ = ctx_.sched.now();
    reg(STATUS) = 0;  // full speed
    raise(INT_EORST);
    if (!framesRunning_) scheduleSuspend(lastActivity_);
}

void UsbController::framesStart(SimTime first, uint16_t frame) {
    // Called while the old frame values still stand, so an earlier run is counted up to now before
    // they are replaced. It also wakes a suspended device.
    activity();
    framesRunning_ = true;
    firstSof_ = first;
    firstFrame_ = uint16_t(frame & 0x7FF);
    framesSeen_ = 0;
    // Running frames keep the bus from being idle, so the suspend that activity() may have
    // scheduled must go.
    ctx_.sched.cancel(suspendEvent_);
    suspendEvent_ = 0;
    armFrameEvent(false);
}

void UsbController::framesStop() {
    // Brings lastActivity_ up to the last frame start, from which the idle time is then measured.
    syncFrames();
    framesRunning_ = false;
    ctx_.sched.cancel(frameEvent_);
    frameEvent_ = 0;
    scheduleSuspend(lastActivity_);
}

void UsbController::resumeBegin() {
    activity();
    // No suspend may be declared during resume signalling; resumeEnd() starts the idle time again
    // through activity().
    ctx_.sched.cancel(suspendEvent_);
    suspendEvent_ = 0;
}

void UsbController::resumeEnd() {
    activity();
    raise(INT_EORSM);
}

// ---------------------------------------------------------------------------------------------
// Transactions

bool UsbController::addressed(uint8_t address) const {
    const uint32_t d = reg(DADD);
    // Address 0 gets no special treatment: after a bus reset the device answers there only once
    // firmware sets ADDEN.
    return pullUp_ && !inReset_ && (d & DADD_ADDEN) && (d & DADD_ADDR) == address;
}

UsbController::EpType UsbController::bankType(unsigned n, unsigned bank) const {
    return EpType((reg(ep(n, EPCFG)) >> (4 * bank)) & 7);
}

bool UsbController::dmaCheck(uint32_t addr, size_t n, const char* what, unsigned epn,
                             unsigned bank) {
    // 64-bit, so a range near the top of the address space does not wrap: 0xFFFFFFFC plus 8 is
    // 0x100000004, not 4.
    const uint64_t end = uint64_t(addr) + n;
    // A zero-length transfer touches no RAM, so its address does not matter.
    if (n == 0 || (addr >= config_.ramBase && end <= uint64_t(config_.ramBase) + config_.ramSize))
        return true;
    raise(INT_RAMACER);
    report("RAM access error: " + std::string(what) + " of " + std::to_string(n) + " bytes at " +
           formatHex(addr) + " for " + where(epn, bank) + " lies outside RAM; nothing moved");
    return false;
}

std::optional<UsbController::BankView> UsbController::peekBank(unsigned n, unsigned bank) const {
    BankView b;
    // Each endpoint takes 32 bytes of the table: endpoint 2 bank 1 lies at DESCADD + 64 +
    // Bank::SIZE. Nothing is reported or flagged here, which lets the arming check use it as well.
    b.at = reg(DESCADD) + 32 * n + Bank::SIZE * bank;
    const uint64_t end = uint64_t(b.at) + Bank::SIZE;
    if (b.at < config_.ramBase || end > uint64_t(config_.ramBase) + config_.ramSize)
        return std::nullopt;
    uint32_t words[2];
    ctx_.mem.readMemory(b.at, words, sizeof words);
    b.addr = words[0];
    b.pcksize = words[1];
    return b;
}

std::optional<UsbController::BankView> UsbController::readBank(unsigned n, unsigned bank,
                                                               const char* token) {
    const auto b = peekBank(n, bank);
    if (!b) {
        // Repeats the range test that has just failed, this time to raise RAMACER and report it.
        dmaCheck(reg(DESCADD) + 32 * n + Bank::SIZE * bank, Bank::SIZE, "descriptor bank", n, bank);
        return b;
    }
    checkBank(n, bank, *b, token);
    return b;
}

void UsbController::checkBank(unsigned n, unsigned bank, const BankView& b, const char* token) {
    std::string problem;
    if (b.pcksize & (Bank::MULTI_PACKET_SIZE | Bank::AUTO_ZLP))
        problem = "PCKSIZE " + formatHex(b.pcksize) +
                  " asks for a multi-packet transfer or an automatic zero-length packet, which "
                  "the model does not do (one packet per bank-ready)";
    else if (bank == 1 && (b.pcksize & Bank::BYTE_COUNT) > b.size())
        problem = "byte count " + std::to_string(b.pcksize & Bank::BYTE_COUNT) +
                  " above the packet size " + std::to_string(b.size()) +
                  ": one packet of at most the packet size goes out per bank-ready";
    else if (b.addr & 3)
        problem = "buffer address " + formatHex(b.addr) + " is not word-aligned";
    // Remembers the last problem text per bank, so a retried token does not repeat the report. A
    // check that finds no problem empties it, and the same fault is reported again if it returns.
    std::string& last = bankProblem_[2 * n + bank];
    if (!problem.empty() && problem != last) report(where(n, bank) + " " + token + ": " + problem);
    last = problem;
}

void UsbController::writeByteCount(const BankView& b, uint32_t count, unsigned ep) {
    // The packet size and the other PCKSIZE bits belong to firmware and are kept.
    const uint32_t v = (b.pcksize & ~uint32_t(Bank::BYTE_COUNT)) | (count & Bank::BYTE_COUNT);
    writeRam(b.at + Bank::PCKSIZE, &v, 4, RamWrite::Descriptor, ep);
}

void UsbController::writeRam(uint32_t addr, const void* src, size_t n, RamWrite kind,
                             unsigned ep) {
    ctx_.mem.writeMemory(addr, src, n);
    // The observer is called after the write, so it finds the new bytes in memory.
    if (ramWriteObserver_) ramWriteObserver_(addr, n, kind, ep);
}

std::optional<unsigned> UsbController::tokenFor(uint8_t address, uint8_t endpoint, unsigned bank,
                                                const char* token) {
    // Any token counts as activity, even one for another address.
    activity();
    // A new token means the handshake for an earlier IN is not coming; that packet stays armed
    // with its toggle.
    inAwaitingAck_.reset();
    if (!addressed(address) || endpoint >= kEndpoints) return std::nullopt;
    const unsigned n = endpoint;
    const EpType type = bankType(n, bank);
    if (type == EpType::Disabled) return std::nullopt;
    if (type == EpType::Isochronous) {
        // One bit per bank limits the report to once until clearState(): endpoint 3 bank 1 uses
        // bit 7.
        const uint32_t bit = 1u << (2 * n + bank);
        if (!(typeReported_ & bit))
            report(std::string(token) + " on isochronous " + where(n, bank) +
                   ": not modelled, no answer");
        typeReported_ |= bit;
        return std::nullopt;
    }
    return n;
}

bool UsbController::crcError(const BankView& b, UsbPacketFault fault, unsigned ep) {
    if (fault != UsbPacketFault::CrcError) return false;
    // The error is noted in the descriptor only. The caller sends no handshake and leaves the bank
    // and toggle as they were, so the host can send the packet again.
    const uint8_t status = Bank::STATUS_BK_CRCERR;
    writeRam(b.at + Bank::STATUS_BK, &status, 1, RamWrite::Descriptor, ep);
    return true;
}

UsbHandshake UsbController::setup(uint8_t address, uint8_t endpoint, const UsbSetupBytes& packet,
                                  UsbPacketFault fault) {
    const auto ep = tokenFor(address, endpoint, 0, "SETUP");
    // Unlike out(), the stall and bank-ready bits are not consulted: USB requires a control
    // endpoint to accept a SETUP even then.
    if (!ep || bankType(*ep, 0) != EpType::Control) return UsbHandshake::None;
    const unsigned n = *ep;
    const auto b = readBank(n, 0, "SETUP");
    if (!b || crcError(*b, fault, n)) return UsbHandshake::None;
    if (!dmaCheck(b->addr, packet.size(), "SETUP data", n, 0)) return UsbHandshake::None;
    writeRam(b->addr, packet.data(), packet.size(), RamWrite::Data, n);
    writeByteCount(*b, uint32_t(packet.size()), n);
    // A SETUP drops the stalls and any IN data still armed; the data and status stages that
    // follow start with DATA1.
    epStatus(n) =
        (epStatus(n) & ~uint32_t(STALLRQ0 | STALLRQ1 | BK1RDY)) | BK0RDY | DTGLOUT | DTGLIN;
    raiseEp(n, RXSTP);
    return UsbHandshake::Ack;
}

UsbHandshake UsbController::out(uint8_t address, uint8_t endpoint, bool data1,
                                std::span<const uint8_t> data, UsbPacketFault fault) {
    const auto ep = tokenFor(address, endpoint, 0, "OUT");
    if (!ep) return UsbHandshake::None;
    const unsigned n = *ep;
    const uint32_t st = epStatus(n);
    // A stall takes precedence over a full bank, and the toggle is looked at only when the bank is
    // free.
    if (st & STALLRQ0) {
        raiseEp(n, STALL0);
        return UsbHandshake::Stall;
    }
    if (st & BK0RDY) return UsbHandshake::Nak;
    // A packet with the toggle of the previous one is a retry whose ACK the host missed: it is
    // acknowledged again and dropped.
    if (data1 != bool(st & DTGLOUT)) return UsbHandshake::Ack;
    const auto b = readBank(n, 0, "OUT");
    if (!b || crcError(*b, fault, n)) return UsbHandshake::None;
    const size_t room = b->size();
    const size_t taken = std::min(data.size(), room);
    if (!dmaCheck(b->addr, taken, "OUT data", n, 0)) return UsbHandshake::None;
    writeRam(b->addr, data.data(), taken, RamWrite::Data, n);
    writeByteCount(*b, uint32_t(taken), n);
    // Longer than the packet size: babble. What fitted is in RAM, the bank stays free and the
    // packet is not acknowledged.
    if (data.size() > room) return UsbHandshake::None;
    // Filling the bank and flipping the expected toggle go together: after DATA0 is taken, another
    // DATA0 is treated as a retry.
    epStatus(n) = (st | BK0RDY) ^ DTGLOUT;
    raiseEp(n, TRCPT0);
    return UsbHandshake::Ack;
}

UsbInAnswer UsbController::in(uint8_t address, uint8_t endpoint) {
    UsbInAnswer a;
    const auto ep = tokenFor(address, endpoint, 1, "IN");
    if (!ep) return a;
    const unsigned n = *ep;
    const uint32_t st = epStatus(n);
    if (st & STALLRQ1) {
        raiseEp(n, STALL1);
        a.handshake = UsbHandshake::Stall;
        return a;
    }
    if (!(st & BK1RDY)) {
        a.handshake = UsbHandshake::Nak;
        return a;
    }
    const auto b = readBank(n, 1, "IN");
    if (!b) return a;
    // A count above the packet size is cut to it, and a count of 0 sends a zero-length packet.
    const size_t count = std::min<size_t>(b->pcksize & Bank::BYTE_COUNT, b->size());
    if (!dmaCheck(b->addr, count, "IN data", n, 1)) return a;
    a.data.resize(count);
    ctx_.mem.readMemory(b->addr, a.data.data(), count);
    a.handshake = UsbHandshake::Ack;
    a.data1 = st & DTGLIN;
    // The bank stays armed and the toggle unchanged until inHandshake() learns whether the host
    // received the data.
    inAwaitingAck_ = n;
    return a;
}

void UsbController::inHandshake(bool acked) {
    // Nothing is outstanding if another token, a bus reset or a detach came in between; a late
    // handshake must not free a bank.
    if (!inAwaitingAck_) return;
    const unsigned n = *inAwaitingAck_;
    inAwaitingAck_.reset();
    if (!acked) return;  // the same packet, same toggle, goes again at the next IN
    // Now the packet is delivered: the next one uses the other toggle, and the bank is free before
    // TRCPT1 tells firmware to refill it.
    epStatus(n) = (epStatus(n) ^ DTGLIN) & ~uint32_t(BK1RDY);
    raiseEp(n, TRCPT1);
}

}  // namespace zsim

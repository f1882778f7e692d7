/*
 * Simulates a USB host that runs queued transfers one at a time, as transactions placed inside 1
 * ms frames. enqueue() puts a job in line, and pump() makes the front one active and schedules its
 * next transaction. runTransaction() plays that on the wire, and transactionDone() advances the
 * job once the bus time has passed, then pumps again or finishes. While frames are stopped the
 * active job waits, with any time-out still running. Slot, completion, time-out and port each have
 * one event id, where 0 means nothing is pending; pump() and startFrames() rely on that.
 */
#include "usb_host.hpp"

#include <algorithm>
#include <cstdio>

namespace zsim {

// The 16-bit fields go out low byte first: a wValue of 0x2200 becomes 00 22.
UsbSetupBytes UsbSetup::bytes() const {
    return {bmRequestType,    bRequest,
            uint8_t(wValue),  uint8_t(wValue >> 8),
            uint8_t(wIndex),  uint8_t(wIndex >> 8),
            uint8_t(wLength), uint8_t(wLength >> 8)};
}

const char* toString(UsbToken t) {
    switch (t) {
        case UsbToken::Setup:
            return "SETUP";
        case UsbToken::Out:
            return "OUT";
        case UsbToken::In:
            return "IN";
    }
    return "?";
}

std::string UsbLogEntry::text() const {
    char head[48];
    std::snprintf(head, sizeof head, "%12.6f ms ", toMs(time));
    std::string s = head;
    switch (kind) {
        case Kind::Connect:
            return s + "device connected";
        case Kind::Disconnect:
            return s + "device disconnected";
        case Kind::ResetBegin:
            return s + "bus reset begins";
        case Kind::ResetEnd:
            return s + "bus reset ends";
        case Kind::Suspend:
            return s + "frames stop (suspend)";
        case Kind::ResumeBegin:
            return s + "resume signalling begins";
        case Kind::ResumeEnd:
            return s + "resume signalling ends";
        case Kind::Transaction:
            break;
    }
    char where[16];
    std::snprintf(where, sizeof where, " %u.%u", unsigned(address), unsigned(endpoint));
    s += std::string(toString(token)) + where;
    // An IN has bytes to show only when the device sent a data packet, which is logged as Ack. An
    // OUT or SETUP shows what the host sent, whatever the answer was.
    const bool packet = token != UsbToken::In || handshake == UsbHandshake::Ack;
    if (packet) {
        s += data1 ? " DATA1 [" : " DATA0 [";
        for (size_t i = 0; i < data.size(); ++i) {
            char b[4];
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
            s += b;
        }
        s += "]";
    }
    if (fault == UsbPacketFault::CrcError) s += " (bad CRC)";
    if (token == UsbToken::In)
        s += handshake == UsbHandshake::Ack ? (hostAck ? " ACK" : " (no ACK from host)")
                                            : std::string(" ") + toString(handshake);
    else
        s += std::string(" ") + toString(handshake);
    return s;
}

// ---------------------------------------------------------------------------------------------

struct UsbHost::Job {
    // The kind decides which fields count: a Single job works from single and singleDone, the
    // others from the transfer fields. keepState() copies whole jobs, so every member has to stay
    // copyable.
    enum class Kind : uint8_t { Control, InterruptOut, InterruptIn, Single } kind;
    enum class Stage : uint8_t { Setup, DataIn, DataOut, StatusIn, StatusOut } stage = Stage::Setup;
    uint64_t id = 0;
    uint8_t address = 0, endpoint = 0;  // interrupt: with 0x80 for IN
    UsbSetup setup;
    std::vector<uint8_t> out;
    uint16_t length = 0, maxPacket = 64;
    bool toggle = false;  // control data stage
    size_t offset = 0;    // OUT bytes acknowledged
    // Transactions in a row without a handshake; any handshake sets it back to 0.
    unsigned errors = 0;
    // While set, pump() delays the next try. Besides a NAK, an interrupt packet that leaves the
    // transfer unfinished sets it, to push the next one into the next frame.
    std::optional<SimTime> firstNak;
    // 0 means no time-out, as in Single jobs.
    SimTime timeout = 0;
    UsbTransferResult result;
    Done done;
    Transaction single;
    TransactionDone singleDone;

    // Size of the next OUT packet: 100 bytes with a packet size of 64 go as 64, then 36. With no
    // bytes left it is 0, which makes a zero-length packet.
    size_t chunk() const { return std::min<size_t>(out.size() - offset, maxPacket); }
};

UsbHost::UsbHost(Scheduler& sched, UsbWire& wire, UsbHostOptions options)
    : sched_(sched), wire_(wire), options_(options) {
    plug();
}

UsbHost::~UsbHost() {
    // The callbacks of these events capture this, so none may stay scheduled once the object is
    // gone.
    for (auto id : {portEvent_, slotEvent_, doneEvent_, timeoutEvent_}) sched_.cancel(id);
    if (plugged_) wire_.plugHost(nullptr);
}

void UsbHost::plug() {
    if (plugged_) return;
    plugged_ = true;
    wire_.plugHost(this);
}

void UsbHost::unplug() {
    if (!plugged_) return;
    plugged_ = false;
    wire_.plugHost(nullptr);
    if (connected_) deviceConnected(false);
}

void UsbHost::logEvent(UsbLogEntry::Kind kind) {
    UsbLogEntry e;
    e.kind = kind;
    e.time = sched_.now();
    log_.push_back(std::move(e));
}

void UsbHost::deviceConnected(bool connected) {
    // A repeated report of the same state is ignored, so the log and the handler see changes only.
    if (connected == connected_) return;
    connected_ = connected;
    logEvent(connected ? UsbLogEntry::Kind::Connect : UsbLogEntry::Kind::Disconnect);
    // Drops a pending debounce, reset or resume, which share this event. A `done` given to
    // busReset() or resume() is then not called.
    sched_.cancel(portEvent_);
    portEvent_ = 0;
    if (connected) {
        if (connectHandler_)
            ;  // the handler decides
        else if (options_.resetOnConnect)
            portEvent_ = sched_.after(options_.connectDebounce, [this] {
                portEvent_ = 0;
                busReset();
            });
    } else {
        // The port is disabled: no frames; what is queued waits for its time-out.
        inReset_ = false;
        stopFrames();
    }
    // Called last, when the port state is settled and the old event is gone, so the handler can
    // start a reset itself.
    if (connectHandler_) connectHandler_(connected);
}

// ---------------------------------------------------------------------------------------------
// Port

void UsbHost::busReset(std::function<void()> done) {
    sched_.cancel(portEvent_);
    stopFrames();
    inReset_ = true;
    // After a reset the endpoints start again at DATA0, so the remembered toggles go. The active
    // transfer is kept and goes on when the frames start.
    toggles_.clear();
    logEvent(UsbLogEntry::Kind::ResetBegin);
    wire_.busResetBegin();
    portEvent_ = sched_.after(options_.resetLength, [this, done = std::move(done)] {
        portEvent_ = 0;
        // Has to be cleared before startFrames(), which returns at once while it is set.
        inReset_ = false;
        wire_.busResetEnd();
        logEvent(UsbLogEntry::Kind::ResetEnd);
        startFrames();
        if (done) done();
    });
}

void UsbHost::startFrames() {
    if (framesRunning_ || inReset_) return;
    framesRunning_ = true;
    firstSof_ = sched_.now();
    firstFrame_ = frameCounter_;
    wire_.framesStart(firstSof_, firstFrame_);
    // Picks up a job that pump() had to leave without a slot while the frames were stopped. If an
    // event is pending, that event carries the job on instead.
    if (active_ && !slotEvent_ && !doneEvent_) pump();
}

void UsbHost::stopFrames() {
    if (!framesRunning_) return;
    // Worked out while framesRunning_ is still set, as frameNumber() depends on it. Stopping in
    // frame 41 stores 42, where the next start goes on; 0x7FF wraps to 0.
    frameCounter_ = uint16_t((frameNumber() + 1) & 0x7FF);
    framesRunning_ = false;
    wire_.framesStop();
    // A transaction that has not begun is dropped and planned again after the next start. One
    // already on the wire keeps its doneEvent_ and still completes.
    sched_.cancel(slotEvent_);
    slotEvent_ = 0;
}

void UsbHost::suspend() {
    if (!framesRunning_) return;
    stopFrames();
    logEvent(UsbLogEntry::Kind::Suspend);
}

void UsbHost::resume(std::function<void()> done) {
    sched_.cancel(portEvent_);
    logEvent(UsbLogEntry::Kind::ResumeBegin);
    wire_.resumeBegin();
    portEvent_ = sched_.after(options_.resumeLength, [this, done = std::move(done)] {
        portEvent_ = 0;
        wire_.resumeEnd();
        logEvent(UsbLogEntry::Kind::ResumeEnd);
        startFrames();
        if (done) done();
    });
}

uint16_t UsbHost::frameNumber() const {
    // frameCounter_ holds the next frame, so the last one is one less modulo 2048: adding 0x7FF
    // turns 42 into 41 and 0 into 0x7FF.
    if (!framesRunning_) return uint16_t((frameCounter_ + 0x7FF) & 0x7FF);
    const SimTime now = std::max(sched_.now(), firstSof_);
    return uint16_t((firstFrame_ + (now - firstSof_) / ms(1)) & 0x7FF);
}

// Finds the first start, not before `earliest`, that leaves the start-of-frame time free and ends
// within the frame. With frames counted from 0 and a bus time of 0.05 ms, an earliest start of
// 2.99 ms would end at 3.04 ms, so it moves to 3 ms plus kSofTime. Gives nothing while the frames
// are stopped.
std::optional<SimTime> UsbHost::slot(SimTime earliest, SimTime busTime) const {
    if (!framesRunning_) return std::nullopt;
    SimTime t = std::max(earliest, firstSof_);
    const SimTime sof = firstSof_ + (t - firstSof_) / ms(1) * ms(1);
    if (t < sof + kSofTime) t = sof + kSofTime;
    if (t + busTime > sof + ms(1)) t = sof + ms(1) + kSofTime;
    return t;
}

// Goes to the following frame even if this one has room left: 2.3 ms after the first frame began
// gives 3 ms plus kSofTime.
SimTime UsbHost::nextFrameWindow(SimTime t) const {
    if (!framesRunning_ || t < firstSof_) return t;
    return firstSof_ + ((t - firstSof_) / ms(1) + 1) * ms(1) + kSofTime;
}

// Adds up token, gaps, data and handshake in bit times. An acknowledged OUT of 64 bytes takes 43 +
// 547 + 27 = 617 bits, a NAKed IN 43 + 19 = 62. Where an answer fails to come, kTimeout takes its
// place. For an IN, Ack means that the device sent data.
SimTime UsbHost::transactionTime(UsbToken token, size_t bytes, UsbHandshake handshake,
                                 bool hostAck) {
    constexpr SimTime kToken = 35, kHandshake = 19, kGap = 8, kTimeout = 18;
    const SimTime data = 35 + 8 * SimTime(bytes);
    SimTime bits = kToken + kGap;
    if (token == UsbToken::In) {
        if (handshake == UsbHandshake::None)
            bits = kToken + kTimeout;
        else if (handshake == UsbHandshake::Ack)
            bits += data + (hostAck ? kGap + kHandshake : kTimeout);
        else
            bits += kHandshake;
    } else {
        bits += data + (handshake == UsbHandshake::None ? kTimeout : kGap + kHandshake);
    }
    return bits * kBitTime;
}

// ---------------------------------------------------------------------------------------------
// Transfers

void UsbHost::notify(const UsbTransferEvent& e) {
    for (const auto& o : observers_) o(e);
}

// Observers hear of a submission before the job can run or complete. Single transactions are not
// announced to them and get no id.
void UsbHost::enqueue(std::unique_ptr<Job> job) {
    job->result.submitted = sched_.now();
    if (job->kind != Job::Kind::Single) {
        job->id = nextId_++;
        UsbTransferEvent e;
        e.id = job->id;
        e.time = sched_.now();
        e.address = job->address;
        if (job->kind == Job::Kind::Control) {
            e.type = UsbTransferType::Control;
            e.endpoint = job->setup.deviceToHost() ? 0x80 : 0x00;
            e.setup = job->setup.bytes();
            e.length = job->setup.wLength;
            if (!job->setup.deviceToHost()) e.data = job->out;
        } else {
            e.type = UsbTransferType::Interrupt;
            e.endpoint = job->endpoint;
            e.interval = 1;
            e.length =
                job->kind == Job::Kind::InterruptIn ? job->length : uint32_t(job->out.size());
            if (job->kind == Job::Kind::InterruptOut) e.data = job->out;
        }
        notify(e);
    }
    queue_.push_back(std::move(job));
    // With a job active the new one just waits in line; finish() pumps when the active one ends.
    if (!active_) pump();
}

void UsbHost::control(uint8_t address, const UsbSetup& setup, std::vector<uint8_t> outData,
                      Done done, uint16_t maxPacket0) {
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::Control;
    j->address = address;
    j->setup = setup;
    j->out = std::move(outData);
    j->maxPacket = maxPacket0;
    j->timeout = options_.controlTimeout;
    j->done = std::move(done);
    enqueue(std::move(j));
}

void UsbHost::interruptOut(uint8_t address, uint8_t endpoint, std::vector<uint8_t> data, Done done,
                           uint16_t maxPacket) {
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::InterruptOut;
    j->address = address;
    j->endpoint = endpoint & 0x0F;
    j->out = std::move(data);
    j->maxPacket = maxPacket;
    j->timeout = options_.interruptTimeout;
    j->done = std::move(done);
    enqueue(std::move(j));
}

void UsbHost::interruptIn(uint8_t address, uint8_t endpoint, uint16_t length, Done done,
                          uint16_t maxPacket) {
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::InterruptIn;
    j->address = address;
    // The 0x80 bit stays in the job's endpoint so that IN and OUT endpoints of the same number
    // have separate toggles. next() strips it for the token.
    j->endpoint = uint8_t(endpoint | 0x80);
    j->length = length;
    j->maxPacket = maxPacket;
    j->timeout = options_.interruptTimeout;
    j->done = std::move(done);
    enqueue(std::move(j));
}

void UsbHost::transaction(Transaction t, TransactionDone done) {
    auto j = std::make_unique<Job>();
    j->kind = Job::Kind::Single;
    j->single = std::move(t);
    j->singleDone = std::move(done);
    enqueue(std::move(j));
}

void UsbHost::resetToggle(uint8_t address, uint8_t endpoint) {
    toggle(address, endpoint) = false;
}

// Looks up without adding an entry, and an endpoint without one counts as DATA0. An IN endpoint
// has to be given with its 0x80 bit, as interruptIn() stores it.
bool UsbHost::dataToggle(uint8_t address, uint8_t endpoint) const {
    const auto it = toggles_.find(uint16_t(address << 8 | endpoint));
    return it != toggles_.end() && it->second;
}

void UsbHost::pump() {
    if (!active_) {
        if (queue_.empty()) return;
        active_ = std::move(queue_.front());
        queue_.pop_front();
        // The time-out counts from the moment the job becomes active, so time spent in the queue
        // does not use it up.
        if (active_->timeout)
            timeoutEvent_ = sched_.after(active_->timeout, [this] {
                timeoutEvent_ = 0;
                finish(kUsbEnoent);
            });
    }
    // A transaction is already planned or on the wire, and its event will pump again. This lets
    // callers pump without checking first.
    if (slotEvent_ || doneEvent_) return;
    // The next transaction is placed in the first frame it fits into (IN: room for a full
    // packet).
    const Job& j = *active_;
    SimTime at = std::max(sched_.now(), busFreeAt_);
    // After a NAK an interrupt job waits for the next frame. A control job tries again after
    // controlNakRetry, and drops to once per frame when fastNakWindow has passed since the first
    // NAK.
    if (j.firstNak &&
        (j.kind != Job::Kind::Control || sched_.now() - *j.firstNak >= options_.fastNakWindow))
        at = nextFrameWindow(sched_.now());
    else if (j.firstNak)
        at = std::max(at, sched_.now() + options_.controlNakRetry);
    const Transaction t = next(j);
    const bool in = t.token == UsbToken::In;
    const auto s =
        slot(at, transactionTime(t.token, in ? j.maxPacket : t.data.size(), UsbHandshake::Ack));
    if (!s) return;  // no frames: startFrames() goes on
    slotEvent_ = sched_.at(*s, [this] {
        slotEvent_ = 0;
        runTransaction();
    });
}

// Builds the transaction the job needs now and leaves its progress as it is, so a retry gets the
// same packet again. pump() uses it for the size, and runTransaction() calls it again for the
// packet that goes out.
UsbHost::Transaction UsbHost::next(const Job& j) {
    Transaction t;
    switch (j.kind) {
        case Job::Kind::Single:
            t = j.single;
            break;
        case Job::Kind::InterruptOut:
            t = {UsbToken::Out, j.address, j.endpoint, toggle(j.address, j.endpoint),
                 std::vector<uint8_t>(j.out.begin() + long(j.offset),
                                      j.out.begin() + long(j.offset + j.chunk()))};
            break;
        case Job::Kind::InterruptIn:
            t = {UsbToken::In,
                 j.address,
                 uint8_t(j.endpoint & 0x0F),
                 toggle(j.address, j.endpoint),
                 {}};
            break;
        case Job::Kind::Control:
            switch (j.stage) {
                case Job::Stage::Setup: {
                    const auto b = j.setup.bytes();
                    t = {UsbToken::Setup, j.address, 0, false, {b.begin(), b.end()}};
                    break;
                }
                case Job::Stage::DataIn:
                    t = {UsbToken::In, j.address, 0, j.toggle, {}};
                    break;
                case Job::Stage::DataOut:
                    t = {UsbToken::Out, j.address, 0, j.toggle,
                         std::vector<uint8_t>(j.out.begin() + long(j.offset),
                                              j.out.begin() + long(j.offset + j.chunk()))};
                    break;
                // The status stage is zero-length and uses DATA1, whatever toggle the data stage
                // ended on.
                case Job::Stage::StatusIn:
                    t = {UsbToken::In, j.address, 0, true, {}};
                    break;
                case Job::Stage::StatusOut:
                    t = {UsbToken::Out, j.address, 0, true, {}};
                    break;
            }
            break;
    }

    return t;
}

void UsbHost::runTransaction() {
    if (!active_) return;
    Job& j = *active_;
    const Transaction t = next(j);

    UsbLogEntry e;
    e.time = sched_.now();
    e.token = t.token;
    e.address = t.address;
    e.endpoint = t.endpoint;
    e.fault = t.fault;
    if (t.token == UsbToken::In) {
        UsbInAnswer a = wire_.in(t.address, t.endpoint);
        e.handshake = a.handshake;
        e.data1 = a.data1;
        e.data = std::move(a.data);
        // Only a Single job can withhold the acknowledgement, through ackIn.
        if (a.hasData()) {
            // The host acknowledges every good data packet, a repeated one too.
            e.hostAck = j.kind != Job::Kind::Single || t.ackIn;
            wire_.inHandshake(e.hostAck);
        }
    } else {
        e.data1 = t.data1;
        e.data = t.data;
        if (t.token == UsbToken::Setup) {
            // Filled with zeros first, so a setup packet of fewer than 8 bytes is padded; a longer
            // one is cut.
            UsbSetupBytes b{};
            std::copy_n(t.data.begin(), std::min<size_t>(8, t.data.size()), b.begin());
            e.handshake = wire_.setup(t.address, t.endpoint, b, t.fault);
        } else {
            e.handshake = wire_.out(t.address, t.endpoint, t.data1, t.data, t.fault);
        }
    }
    e.busTime = transactionTime(e.token, e.data.size(), e.handshake, e.hostAck);
    busFreeAt_ = e.time + e.busTime;
    log_.push_back(e);
    // The wire has already answered, but the job advances only when the bus time is over. The log
    // got its copy above, so the entry can be moved into the callback.
    doneEvent_ = sched_.at(busFreeAt_, [this, e = std::move(e)] {
        doneEvent_ = 0;
        transactionDone(e);
    });
}

void UsbHost::transactionDone(const UsbLogEntry& e) {
    if (!active_) return;
    Job& j = *active_;
    j.result.transactions++;
    j.result.busTime += e.busTime;
    // A Single job ends after one try with kUsbOk, whatever came back; its callback reads the
    // outcome from the log entry. It returns before any toggle is changed. The job is still active
    // during the callback, so work queued there runs after it.
    if (j.kind == Job::Kind::Single) {
        if (j.singleDone) j.singleDone(e);
        return finish(kUsbOk);
    }
    if (e.handshake == UsbHandshake::None) {
        // With errorRetries at 3, the third unanswered try in a row ends the transfer; the first
        // two are repeated with the same packet.
        if (++j.errors >= options_.errorRetries) return finish(kUsbEproto);
        return pump();
    }
    j.errors = 0;
    if (e.handshake == UsbHandshake::Stall) return finish(kUsbEpipe);
    if (e.handshake == UsbHandshake::Nak) {
        j.result.naks++;
        // Keeps the time of the first NAK in a run, since pump() measures fastNakWindow from it.
        if (!j.firstNak) j.firstNak = sched_.now();
        return pump();
    }
    j.firstNak.reset();

    auto takeIn = [&](bool expected) {
        // A packet with the wrong toggle repeats one already taken: acknowledged, dropped.
        if (e.data1 != expected) return false;
        // Cuts what the device sends beyond the requested length: with 60 of 64 bytes taken, a
        // packet of 8 adds only 4.
        const size_t room = j.length - std::min<size_t>(j.length, j.result.data.size());
        j.result.data.insert(j.result.data.end(), e.data.begin(),
                             e.data.begin() + long(std::min(room, e.data.size())));
        j.result.actual = j.result.data.size();
        return true;
    };
    switch (j.kind) {
        case Job::Kind::InterruptOut:
            // Flipped only after an ACK. A packet sent again for want of a handshake thus has the
            // same toggle, by which a device can recognise the repeat.
            toggle(j.address, j.endpoint) ^= true;
            j.offset += e.data.size();
            j.result.actual = j.offset;
            // No zero-length packet follows a full last one: 128 bytes at a packet size of 64 end
            // after two packets. Empty data still goes out as one empty packet and ends here, as 0
            // >= 0.
            if (j.offset >= j.out.size()) return finish(kUsbOk);
            j.firstNak = sched_.now();  // next packet in the next frame
            return pump();
        case Job::Kind::InterruptIn:
            if (takeIn(toggle(j.address, j.endpoint))) {
                toggle(j.address, j.endpoint) ^= true;
                // A packet below the packet size ends the transfer even if fewer bytes came than
                // asked for. After a full packet with more to come, or a repeat, the next try is
                // in the next frame.
                if (e.data.size() < j.maxPacket || j.result.data.size() >= j.length)
                    return finish(kUsbOk);
            }
            j.firstNak = sched_.now();
            return pump();
        case Job::Kind::Control:
            switch (j.stage) {
                case Job::Stage::Setup:
                    // The data stage of a control transfer begins with DATA1, so the toggle lives
                    // in the job and not in toggles_.
                    j.toggle = true;
                    j.length = j.setup.wLength;
                    j.stage = j.setup.wLength == 0     ? Job::Stage::StatusIn
                              : j.setup.deviceToHost() ? Job::Stage::DataIn
                                                       : Job::Stage::DataOut;
                    // wLength announces data but there are no bytes to send, so the data stage is
                    // skipped.
                    if (j.stage == Job::Stage::DataOut && j.out.empty())
                        j.stage = Job::Stage::StatusIn;
                    break;
                case Job::Stage::DataIn:
                    if (takeIn(j.toggle)) {
                        j.toggle = !j.toggle;
                        // A request for 100 bytes with a packet size of 64 takes 64, then 36, and
                        // the short packet ends the stage. A repeated packet leaves the stage as
                        // it is, and the IN is sent again.
                        if (e.data.size() < j.maxPacket || j.result.data.size() >= j.length)
                            j.stage = Job::Stage::StatusOut;
                    }
                    break;
                case Job::Stage::DataOut:
                    j.toggle = !j.toggle;
                    j.offset += e.data.size();
                    j.result.actual = j.offset;
                    if (j.offset >= j.out.size()) j.stage = Job::Stage::StatusIn;
                    break;
                case Job::Stage::StatusIn:
                case Job::Stage::StatusOut:
                    return finish(kUsbOk);
            }
            return pump();
        case Job::Kind::Single:
            break;
    }
}

void UsbHost::cancelTransfers(int status) {
    // The jobs are taken out before any callback runs, so transfers that a callback queues are not
    // cancelled with them. The active job goes to the front to keep the order of submission.
    cancelJobEvents();
    std::deque<std::unique_ptr<Job>> jobs;
    jobs.swap(queue_);
    if (active_) jobs.push_front(std::move(active_));
    for (auto& j : jobs) complete(*j, status);
    pump();
}

void UsbHost::cancelJobEvents() {
    // The time-out is among them: left running, it would end whichever job is active next.
    for (auto* id : {&slotEvent_, &doneEvent_, &timeoutEvent_}) {
        sched_.cancel(*id);
        *id = 0;
    }
}

void UsbHost::finish(int status) {
    if (!active_) return;
    cancelJobEvents();
    // active_ is emptied before the callbacks run, so a transfer queued from one starts the next
    // job in line straight away, and the pump() below then changes nothing. The local pointer
    // keeps the result alive until complete() returns.
    std::unique_ptr<Job> j = std::move(active_);
    complete(*j, status);
    pump();
}

void UsbHost::complete(Job& j, int status) {
    j.result.status = status;
    j.result.completed = sched_.now();
    if (j.kind != Job::Kind::Single) {
        UsbTransferEvent e;
        e.complete = true;
        e.id = j.id;
        e.time = sched_.now();
        e.address = j.address;
        e.status = status;
        e.length = uint32_t(j.result.actual);
        if (j.kind == Job::Kind::Control) {
            e.type = UsbTransferType::Control;
            e.endpoint = j.setup.deviceToHost() ? 0x80 : 0x00;
            // Completion events carry data only for transfers from the device; bytes sent to it
            // were in the submission event.
            if (j.setup.deviceToHost()) e.data = j.result.data;
        } else {
            e.type = UsbTransferType::Interrupt;
            e.endpoint = j.endpoint;
            e.interval = 1;
            if (j.kind == Job::Kind::InterruptIn) e.data = j.result.data;
        }
        notify(e);
    }
    if (j.done) j.done(j.result);
}

std::string UsbHost::logText() const {
    std::string s;
    for (const auto& e : log_) s += e.text() + "\n";
    return s;
}

void UsbHost::keepState(StateKeeper& k) {
    k.keep(plugged_, connected_, inReset_, framesRunning_, firstSof_, firstFrame_, frameCounter_,
           portEvent_, slotEvent_, doneEvent_, timeoutEvent_, busFreeAt_, toggles_, log_,
           connectHandler_, nextId_);
    // Jobs are kept as copies, and restoring copies them again, so the kept state stays intact.
    // The scheduled callbacks reach their job through active_ and hold no pointer to it, so they
    // work on the new copies too.
    std::vector<Job> queued;
    for (const auto& j : queue_) queued.push_back(*j);
    std::optional<Job> active;
    if (active_) active = *active_;
    k.add([this, queued = std::move(queued), active = std::move(active)] {
        queue_.clear();
        for (const Job& j : queued) queue_.push_back(std::make_unique<Job>(j));
        active_ = active ? std::make_unique<Job>(*active) : nullptr;
    });
    for (const auto& [driver, registration] : drivers_) {
        auto own = std::make_shared<StateKeeper>();
        driver->keepState(*own);
        k.add([this, d = driver, r = registration, own] {
            // A driver may have been removed since the state was kept, so its pointer is only
            // compared here. The registration number tells it from a later driver at the same
            // address.
            for (const auto& entry : drivers_)
                if (entry.first == d && entry.second == r) own->restore();
        });
    }
}

void UsbHost::addDriver(UsbHostDriver& driver) {
    // The number rises with each registration, so a driver that is removed and added again counts
    // as a new one.
    drivers_.emplace_back(&driver, ++registrations_);
}

void UsbHost::removeDriver(UsbHostDriver& driver) {
    std::erase_if(drivers_, [&](const auto& e) { return e.first == &driver; });
}

}  // namespace zsim

// A full-speed USB host on the host end of a UsbWire, in simulated time: a port that sees the
// device connect, resets the bus and sends a start-of-frame packet every millisecond, and a
// transaction engine that runs transfers (control, interrupt OUT, interrupt IN) and single
// transactions, one at a time, inside the frames.
//
//     zsim::UsbHost host(sched, wire);
//     host.busReset();
//     host.control(0, zsim::UsbSetup{0x80, 6, 0x0100, 0, 64}, {},
//                  [](const zsim::UsbTransferResult& r) { /* r.status, r.data */ });
//
// Transactions: SETUP is DATA0; control data stages start with DATA1 and the status stage is
// DATA1; interrupt endpoints keep their own toggles (back to DATA0 at bus reset and at
// resetToggle()). A transaction without a handshake is tried again up to `errorRetries` times in
// all; a NAK is retried (control: every `controlNakRetry` for the first `fastNakWindow`, then once
// per frame; interrupt: once per frame) until the transfer's time-out. The result status follows
// what Linux records: 0, -32 (EPIPE) for a STALL, -71 (EPROTO) when the device gave no
// handshake, -2 (ENOENT) when the host gave up after the time-out.
//
// Bus time of a transaction counts 12 Mbit/s bits of its packets (sync, PID, fields, CRC,
// end-of-packet; bit stuffing left out), 8 bit times of turnaround between packets and 18 bit
// times of time-out where no handshake comes. A transaction starts no earlier than the end of
// the frame's SOF packet and must end before the next SOF.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/usb_wire.hpp"
#include "core/scheduler.hpp"
#include "core/state_keeper.hpp"

namespace zsim {

struct UsbSetup {
    uint8_t bmRequestType = 0, bRequest = 0;
    uint16_t wValue = 0, wIndex = 0, wLength = 0;
    UsbSetupBytes bytes() const;
    bool deviceToHost() const { return bmRequestType & 0x80; }
};

enum class UsbToken : uint8_t { Setup, Out, In };
const char* toString(UsbToken t);

// One entry of the host's log: a transaction, or a change on the port.
struct UsbLogEntry {
    enum class Kind : uint8_t {
        Transaction,
        Connect,
        Disconnect,
        ResetBegin,
        ResetEnd,
        Suspend,
        ResumeBegin,
        ResumeEnd
    };
    Kind kind = Kind::Transaction;
    SimTime time = 0;     // start of the token (of the event)
    SimTime busTime = 0;  // token to the end of the handshake or of the time-out
    UsbToken token = UsbToken::Setup;
    uint8_t address = 0, endpoint = 0;
    bool data1 = false;         // toggle of the data packet (IN: as the device sent it)
    std::vector<uint8_t> data;  // bytes of the data packet (IN: as received)
    // SETUP/OUT: the device's handshake. IN: Ack when a data packet came, else NAK, STALL or
    // none.
    UsbHandshake handshake = UsbHandshake::None;
    bool hostAck = false;  // IN with data: the host acknowledged it
    UsbPacketFault fault = UsbPacketFault::None;
    // "   12.345678 ms SETUP 0.0 DATA0 [80 06 00 01 00 00 40 00] ACK"
    std::string text() const;
};

// usbmon status values.
constexpr int kUsbOk = 0, kUsbEpipe = -32, kUsbEproto = -71, kUsbEnoent = -2, kUsbEshutdown = -108;

struct UsbTransferResult {
    int status = kUsbOk;
    std::vector<uint8_t> data;  // IN data received (control read or interrupt IN)
    size_t actual = 0;          // bytes moved in the data stage / by the transfer
    SimTime submitted = 0, completed = 0;
    SimTime busTime = 0;  // sum of the bus time of its transactions
    unsigned transactions = 0, naks = 0;
};

// What an observer (the usbmon capture writer) hears of each transfer: once when it is
// submitted, once when it completes.
enum class UsbTransferType : uint8_t { Isochronous = 0, Interrupt = 1, Control = 2, Bulk = 3 };
struct UsbTransferEvent {
    bool complete = false;
    uint64_t id = 0;  // the same for the submission and the completion
    UsbTransferType type = UsbTransferType::Control;
    uint8_t address = 0;
    uint8_t endpoint = 0;                // number, with 0x80 for the IN direction
    std::optional<UsbSetupBytes> setup;  // control submissions
    uint32_t length = 0;                 // submission: requested / to send; completion: moved
    std::vector<uint8_t> data;           // submission: OUT data; completion: IN data
    int status = 0;                      // completion
    unsigned interval = 0;               // frames (interrupt)
    SimTime time = 0;
};

struct UsbHostOptions {
    bool resetOnConnect = true;  // the port resets a device it sees connect, after debounce
    SimTime connectDebounce = ms(100);
    SimTime resetLength = ms(20);
    SimTime resumeLength = ms(20);
    unsigned errorRetries = 3;  // tries of a transaction without a handshake
    SimTime controlTimeout = ms(5000);
    SimTime interruptTimeout = ms(5000);
    SimTime controlNakRetry = us(10);
    SimTime fastNakWindow = ms(1);
};

// Host-side software on the port (an enumerator, a HID host): while it is registered with the
// host, its state goes into every snapshot of the host's.
class UsbHostDriver {
public:
    virtual void keepState(StateKeeper& k) = 0;

protected:
    ~UsbHostDriver() = default;
};

class UsbHost : public UsbHostEnd {
public:
    using Done = std::function<void(const UsbTransferResult&)>;
    using TransactionDone = std::function<void(const UsbLogEntry&)>;

    UsbHost(Scheduler& sched, UsbWire& wire, UsbHostOptions options = {});
    ~UsbHost() override;
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // The cable: plugged, the host is on the wire (it starts plugged).
    void plug();
    void unplug();
    bool plugged() const { return plugged_; }
    bool deviceConnected() const { return connected_; }

    // ---- port ---------------------------------------------------------------------------
    // SE0 for options.resetLength, then frames from the end of the reset; `done` then.
    void busReset(std::function<void()> done = {});
    bool inReset() const { return inReset_; }
    // Frames without a reset (a port already enabled).
    void startFrames();
    // Stops the frames (the device suspends after 3 ms of idle), and resume signalling for
    // options.resumeLength followed by frames again.
    void suspend();
    void resume(std::function<void()> done = {});
    bool framesRunning() const { return framesRunning_; }
    // Frame number of the last SOF sent (11 bits).
    uint16_t frameNumber() const;

    // ---- transfers (queued, run one at a time in order) ---------------------------------
    // A control transfer to endpoint 0: SETUP, the data stage (IN up to wLength, or `outData`
    // in packets of `maxPacket0`) and the status stage.
    void control(uint8_t address, const UsbSetup& setup, std::vector<uint8_t> outData = {},
                 Done done = {}, uint16_t maxPacket0 = 64);
    void interruptOut(uint8_t address, uint8_t endpoint, std::vector<uint8_t> data, Done done = {},
                      uint16_t maxPacket = 64);
    void interruptIn(uint8_t address, uint8_t endpoint, uint16_t length, Done done = {},
                     uint16_t maxPacket = 64);
    // The interrupt endpoint's toggles back to DATA0 (as after SET_CONFIGURATION or
    // CLEAR_FEATURE(ENDPOINT_HALT)); `endpoint` with 0x80 for IN.
    void resetToggle(uint8_t address, uint8_t endpoint);
    // The toggle of the endpoint's next data packet (true: DATA1); `endpoint` with 0x80 for IN.
    bool dataToggle(uint8_t address, uint8_t endpoint) const;

    // One transaction as given, tried once (scripted tests, fault injection). For IN,
    // `ackIn` false withholds the host's acknowledge of the data packet.
    struct Transaction {
        UsbToken token = UsbToken::Setup;
        uint8_t address = 0, endpoint = 0;
        bool data1 = false;
        std::vector<uint8_t> data;  // SETUP: 8 bytes
        UsbPacketFault fault = UsbPacketFault::None;
        bool ackIn = true;
    };
    void transaction(Transaction t, TransactionDone done = {});

    // Nothing queued or running.
    bool idle() const { return !active_ && queue_.empty(); }

    const std::vector<UsbLogEntry>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    // The log's transactions as text, one per line.
    std::string logText() const;
    void onTransfer(std::function<void(const UsbTransferEvent&)> observer) {
        observers_.push_back(std::move(observer));
    }

    // Ends the running transfer and every queued one with `status` (what a host does with the
    // requests of a device that went away); their completions are reported as usual.
    void cancelTransfers(int status = kUsbEshutdown);

    // Hands the port's connect handling to `handler` (an enumerating host): the port no longer
    // resets a device it sees connect, and `handler` hears every connect and disconnect. An
    // empty handler gives the port its own handling back.
    void setConnectHandler(std::function<void(bool connected)> handler) {
        connectHandler_ = std::move(handler);
    }

    // UsbHostEnd
    void deviceConnected(bool connected) override;

    // The port, the transfers queued and running (with their completions), the toggles and the
    // log, and the registered drivers' state. A driver that is gone by the restore is left out.
    void keepState(StateKeeper& k);
    void addDriver(UsbHostDriver& driver);
    void removeDriver(UsbHostDriver& driver);

    // Bus time of the packets of one transaction (see above).
    static SimTime transactionTime(UsbToken token, size_t bytes, UsbHandshake handshake,
                                   bool hostAck = true);
    static constexpr SimTime kBitTime = kTicksPerSecond / 12'000'000;
    static constexpr SimTime kSofTime = (35 + 8) * kBitTime;

private:
    struct Job;
    void enqueue(std::unique_ptr<Job> job);
    void pump();
    // Earliest time from `earliest` on at which a transaction of `busTime` fits in a frame;
    // nothing while there are no frames.
    std::optional<SimTime> slot(SimTime earliest, SimTime busTime) const;
    SimTime nextFrameWindow(SimTime t) const;
    // The transaction the job is due to make next.
    Transaction next(const Job& j);
    void runTransaction();
    void transactionDone(const UsbLogEntry& e);
    void finish(int status);
    void complete(Job& j, int status);
    void cancelJobEvents();
    void stopFrames();
    void logEvent(UsbLogEntry::Kind kind);
    void notify(const UsbTransferEvent& e);
    bool& toggle(uint8_t address, uint8_t endpoint) { return toggles_[address << 8 | endpoint]; }

    Scheduler& sched_;
    UsbWire& wire_;
    UsbHostOptions options_;
    bool plugged_ = false;
    bool connected_ = false;
    bool inReset_ = false;
    bool framesRunning_ = false;
    SimTime firstSof_ = 0;
    uint16_t firstFrame_ = 0;
    uint16_t frameCounter_ = 0;  // next frame number when frames start again
    Scheduler::EventId portEvent_ = 0, slotEvent_ = 0, doneEvent_ = 0, timeoutEvent_ = 0;
    std::deque<std::unique_ptr<Job>> queue_;
    std::unique_ptr<Job> active_;
    SimTime busFreeAt_ = 0;
    std::map<uint16_t, bool> toggles_;
    std::vector<UsbLogEntry> log_;
    std::vector<std::function<void(const UsbTransferEvent&)>> observers_;
    std::function<void(bool)> connectHandler_;
    uint64_t nextId_ = 1;
    // Registered drivers, each with a number of its registration.
    std::vector<std::pair<UsbHostDriver*, uint64_t>> drivers_;
    uint64_t registrations_ = 0;
};

}  // namespace zsim

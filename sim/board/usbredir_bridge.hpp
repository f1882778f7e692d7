// The badge's USB port served over a usbredir socket: the device side of the usbredir protocol,
// with the badge behind the host end of its USB wire. A QEMU guest's usb-redir device on the
// other end of the socket then sees the badge as a full-speed device on its controller, and the
// guest's own USB stack enumerates and uses it.
//
// What the peer asks for becomes traffic on the wire, made by the badge's UsbHost:
// - the badge's D+ pull-up: once it is on, the bridge resets the bus, addresses the device and
//   reads its device and configuration descriptors, then announces the interfaces, the
//   endpoints and the device; pull-up off announces a disconnect.
// - reset: a bus reset, then the SET_ADDRESS the peer never forwards (it answers that request
//   itself).
// - control packets: SETUP, data and status stages; set/get configuration and alternate setting:
//   their standard requests.
// - interrupt receiving on an IN endpoint: one IN transaction every bInterval frames; each data
//   packet goes to the peer, a NAK sends nothing.
// - interrupt OUT packets: OUT transfers in order, tried again while the device NAKs.
// - cancel: the control transfer ends at once and is answered "cancelled".
// Frames (SOF every millisecond) run from the first bus reset on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "board/usb_host.hpp"
#include "core/scheduler.hpp"

struct usbredirparser;

namespace zsim {

class UsbredirBridge {
public:
    // `fd`: a connected stream socket; the bridge owns it from now on and closes it.
    UsbredirBridge(Scheduler& sched, UsbHost& host, int fd);
    ~UsbredirBridge();
    UsbredirBridge(const UsbredirBridge&) = delete;
    UsbredirBridge& operator=(const UsbredirBridge&) = delete;

    // Waits up to `waitMs` (0: not at all) for the peer, then handles what it sent and sends
    // what is due. False once the connection is over: closed by the peer or failed (error()).
    bool service(int waitMs);
    bool closed() const { return closed_; }
    // Empty while all is well; a protocol or socket error otherwise.
    const std::string& error() const { return error_; }
    // What happened since the last call, one line each ("usbredir: ...").
    std::string take();

    // A listening socket on 127.0.0.1:port, the connection accepted within `timeoutMs`; -1 and
    // `error` otherwise.
    static int acceptOne(uint16_t port, int timeoutMs, std::string& error);

    // Parser callbacks (C): public so the trampolines can reach them.
    struct Callbacks;

private:
    friend struct Callbacks;
    static constexpr uint8_t kAddress = 1;
    struct Endpoint {
        uint8_t address = 0;  // with 0x80 for IN
        uint8_t type = 0;     // usbredir endpoint type
        uint8_t interval = 0;
        uint8_t interface = 0;
        uint16_t maxPacket = 0;
    };

    void log(const std::string& line);
    void fail(const std::string& why);
    void connectChanged(bool connected);
    void readDescriptors();
    void retryDescriptors(const std::string& why);
    bool parseConfiguration(const std::vector<uint8_t>& config);
    void announce();
    // Runs `op` once the device is addressed after the last reset (now if it is).
    void whenReady(std::function<void()> op);
    void becomeReady();
    void resetToggles();

    // Peer messages.
    void onHello();
    void onReset();
    void addressAfterReset(uint64_t gen, unsigned attempt);
    void onControl(uint64_t id, const UsbSetup& setup, std::vector<uint8_t> out);
    void onStandard(uint64_t id, const UsbSetup& setup,
                    std::function<void(uint64_t id, int status, uint8_t value)> reply);
    void onStartReceiving(uint64_t id, uint8_t endpoint);
    void onStopReceiving(uint64_t id, uint8_t endpoint);
    void onInterruptOut(uint64_t id, uint8_t endpoint, std::vector<uint8_t> data);
    void onCancel(uint64_t id);
    void poll(uint8_t endpoint);
    void sendOut();

    Scheduler& sched_;
    UsbHost& host_;
    int fd_ = -1;
    usbredirparser* parser_ = nullptr;
    bool closed_ = false;
    std::string error_;
    std::string log_;

    bool helloSeen_ = false;
    bool deviceUp_ = false;    // pull-up on
    bool described_ = false;   // descriptors read since the pull-up came on
    bool announced_ = false;   // device_connect sent
    bool ready_ = false;       // addressed since the last reset
    uint64_t generation_ = 0;  // bumps at every connect, disconnect and reset
    std::deque<std::function<void()>> pending_;

    uint16_t vendor_ = 0, product_ = 0, bcdDevice_ = 0;
    uint8_t deviceClass_ = 0, deviceSubclass_ = 0, deviceProtocol_ = 0, maxPacket0_ = 8;
    std::vector<std::vector<uint8_t>> interfaces_;  // number, class, subclass, protocol
    std::vector<Endpoint> endpoints_;

    uint64_t activeControl_ = 0;
    bool controlRunning_ = false;
    std::set<uint64_t> cancelled_;
    std::map<uint8_t, Scheduler::EventId> receiving_;  // IN endpoint -> next poll
    std::map<uint8_t, bool> inToggle_;                 // IN endpoint -> next expected DATA1
    std::set<uint8_t> inFlight_;
    std::deque<std::pair<uint8_t, std::vector<uint8_t>>> outQueue_;
    std::map<uint8_t, bool> outToggle_;  // OUT endpoint -> next DATA1
    bool outRunning_ = false;
    unsigned outNaks_ = 0, outErrors_ = 0;
};

}  // namespace zsim

// The full-speed USB cable between one host and one device, at the level of packets: the device
// connects by its D+ pull-up; the host drives bus reset, start-of-frame packets, idle (suspend)
// and resume signalling, and runs transactions (a token, a data packet and a handshake).
//
// A host can be a scripted test, an enumerating host or a bridge to a real one: it talks to the
// device only through this wire, and the device (the controller model) only through UsbDevice.
// While the device has no pull-up on the bus, or nothing is plugged in, every transaction gets no
// answer and bus signalling goes nowhere.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sim_time.hpp"
#include "core/state_keeper.hpp"

namespace zsim {

// What the receiver of a token sends back.
enum class UsbHandshake : uint8_t {
    Ack,
    Nak,
    Stall,
    None,  // no handshake at all: the sender times out
};
const char* toString(UsbHandshake h);

// A fault the host puts into a packet it sends (tests of the device's error handling).
enum class UsbPacketFault : uint8_t {
    None,
    CrcError,  // the data packet arrives with a bad CRC: the device must not acknowledge it
};

// The device's answer to an IN token: a data packet, or a handshake instead of one.
struct UsbInAnswer {
    UsbHandshake handshake = UsbHandshake::None;  // Ack: the data packet below was sent
    bool data1 = false;                           // DATA1 (true) or DATA0
    std::vector<uint8_t> data;
    bool hasData() const { return handshake == UsbHandshake::Ack; }
};

using UsbSetupBytes = std::array<uint8_t, 8>;

// The device end of the wire (the controller model implements it).
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // Reset signalling (SE0) begins, and ends.
    virtual void busResetBegin() = 0;
    virtual void busResetEnd() = 0;
    // Start-of-frame packets: frame `frame` at time `first` (now or later), then one every
    // millisecond with the frame number counting up (11 bits), until framesStop().
    virtual void framesStart(SimTime first, uint16_t frame) = 0;
    // No more packets: the bus idles from now on (a device suspends after 3 ms of idle).
    virtual void framesStop() = 0;
    // Resume signalling (K state) from the host begins, and ends.
    virtual void resumeBegin() = 0;
    virtual void resumeEnd() = 0;
    // Transactions. SETUP and OUT carry their data packet (SETUP always DATA0); the result is
    // the device's handshake. For IN the device answers at once; after a data packet the host's
    // handshake follows with inHandshake() (acked false: the host sent none).
    virtual UsbHandshake setup(uint8_t address, uint8_t endpoint, const UsbSetupBytes& packet,
                               UsbPacketFault fault) = 0;
    virtual UsbHandshake out(uint8_t address, uint8_t endpoint, bool data1,
                             std::span<const uint8_t> data, UsbPacketFault fault) = 0;
    virtual UsbInAnswer in(uint8_t address, uint8_t endpoint) = 0;
    virtual void inHandshake(bool acked) = 0;
};

// The host end of the wire: told when a device appears or goes (full-speed pull-up on D+).
class UsbHostEnd {
public:
    virtual ~UsbHostEnd() = default;
    virtual void deviceConnected(bool connected) = 0;
};

class UsbWire {
public:
    // Either end may be absent (nullptr): no cable, or no device model.
    void plugDevice(UsbDevice* device);
    void plugHost(UsbHostEnd* host);
    bool hostPlugged() const { return host_ != nullptr; }

    // Device side: its pull-up on D+ (the device is on the bus while it is on).
    void setPullUp(bool on);
    bool pullUp() const { return pullUp_; }
    // Both ends plugged and the pull-up on: packets reach the device.
    bool connected() const { return host_ && device_ && pullUp_; }

    // Host side: the signalling and transactions of UsbDevice, passed on while connected.
    void busResetBegin();
    void busResetEnd();
    void framesStart(SimTime first, uint16_t frame);
    void framesStop();
    void resumeBegin();
    void resumeEnd();
    UsbHandshake setup(uint8_t address, uint8_t endpoint, const UsbSetupBytes& packet,
                       UsbPacketFault fault = UsbPacketFault::None);
    UsbHandshake out(uint8_t address, uint8_t endpoint, bool data1, std::span<const uint8_t> data,
                     UsbPacketFault fault = UsbPacketFault::None);
    UsbInAnswer in(uint8_t address, uint8_t endpoint);
    void inHandshake(bool acked);

    void keepState(StateKeeper& k) { k.keep(pullUp_); }

private:
    void connectionChanged(bool before);
    UsbDevice* device_ = nullptr;
    UsbHostEnd* host_ = nullptr;
    bool pullUp_ = false;
};

}  // namespace zsim

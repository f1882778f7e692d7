/*
 * Passes the host's bus signalling and transactions on to the device while both ends are plugged
 * in and the pull-up is on; otherwise signalling is dropped and a transaction gets no handshake.
 * Each change to an end or to the pull-up takes connected() before and after, and
 * connectionChanged() tells the host only when the two differ.
 */
#include "usb_wire.hpp"

namespace zsim {

const char* toString(UsbHandshake h) {
    switch (h) {
        case UsbHandshake::Ack:
            return "ACK";
        case UsbHandshake::Nak:
            return "NAK";
        case UsbHandshake::Stall:
            return "STALL";
        case UsbHandshake::None:
            return "none";
    }
    // Each case returns, so only a value outside the enumerators gets here.
    return "?";
}

void UsbWire::plugDevice(UsbDevice* device) {
    const bool before = connected();
    device_ = device;
    connectionChanged(before);
}

void UsbWire::plugHost(UsbHostEnd* host) {
    const bool before = connected();
    // Unplugged: the device sees its bus go idle.
    if (before && host != host_) device_->framesStop();
    // framesStop() had to go out before this line, while the device still counted as connected to
    // the old host.
    host_ = host;
    // A host plugged in after the pull-up went on learns of the device here.
    if (host) connectionChanged(before);
}

void UsbWire::setPullUp(bool on) {
    const bool before = connected();
    pullUp_ = on;
    connectionChanged(before);
}

void UsbWire::connectionChanged(bool before) {
    const bool now = connected();
    if (now != before && host_) host_->deviceConnected(now);
}

void UsbWire::busResetBegin() {
    if (connected()) device_->busResetBegin();
}
void UsbWire::busResetEnd() {
    if (connected()) device_->busResetEnd();
}
void UsbWire::framesStart(SimTime first, uint16_t frame) {
    if (connected()) device_->framesStart(first, frame);
}
void UsbWire::framesStop() {
    if (connected()) device_->framesStop();
}
void UsbWire::resumeBegin() {
    if (connected()) device_->resumeBegin();
}
void UsbWire::resumeEnd() {
    if (connected()) device_->resumeEnd();
}

UsbHandshake UsbWire::setup(uint8_t address, uint8_t endpoint, const UsbSetupBytes& packet,
                            UsbPacketFault fault) {
    return connected() ? device_->setup(address, endpoint, packet, fault) : UsbHandshake::None;
}

UsbHandshake UsbWire::out(uint8_t address, uint8_t endpoint, bool data1,
                          std::span<const uint8_t> data, UsbPacketFault fault) {
    return connected() ? device_->out(address, endpoint, data1, data, fault) : UsbHandshake::None;
}

UsbInAnswer UsbWire::in(uint8_t address, uint8_t endpoint) {
    // The default answer has handshake None, so hasData() is false.
    return connected() ? device_->in(address, endpoint) : UsbInAnswer{};
}

void UsbWire::inHandshake(bool acked) {
    if (connected()) device_->inHandshake(acked);
}

}  // namespace zsim

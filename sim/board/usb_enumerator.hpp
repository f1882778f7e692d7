// An enumerating USB host on a UsbHost, as a common desktop host does it:
//
//   connect, debounce (100 ms) · port reset (20 ms), reset recovery (10 ms) · GET_DESCRIPTOR
//   (DEVICE) asking 64 bytes at address 0 · a second port reset · SET_ADDRESS, 2 ms recovery ·
//   the device descriptor (18 bytes), the configuration descriptor (9 bytes, then
//   wTotalLength) · string descriptor 0, then the product, manufacturer and serial strings in
//   the first language · SET_CONFIGURATION · for each HID interface, as the HID class driver
//   binds: SET_IDLE(0) and its report descriptor.
//
// Every request runs with the host's control time-out (5 s), three tries of a transaction that
// gets no handshake and NAK retries in between (see UsbHost). An attempt that fails before the
// device is configured (no answer, a STALL, a descriptor that is too short or not a device
// descriptor) ends; after a pause (100 ms) the next attempt starts with a port reset, each with
// a new address. After three failed attempts the host gives up on the device until it
// disconnects and connects again (a re-plug). Strings and the HID driver's requests are not
// needed to enumerate: their failures are recorded, not fatal.
//
//     UsbEnumerator host(sched, badge.usbHost());
//     host.autoEnumerate({}, [](const UsbEnumeration& e) { if (e.ok) puts(lsusbText(e.info)); });
//
// The enumerator takes over the port's connect handling while it exists (it must not outlive
// the UsbHost).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/usb_descriptors.hpp"
#include "board/usb_host.hpp"

namespace zsim {

struct UsbEnumerationPolicy {
    SimTime connectDebounce = ms(100);
    SimTime resetRecovery = ms(10);
    SimTime setAddressRecovery = ms(2);
    SimTime retryPause = ms(100);
    unsigned attempts = 3;
    // One host style: ask 64 bytes of the device descriptor at address 0, then reset again.
    // The other (shortFirstRead): ask its 18 bytes and go on without the second reset.
    uint16_t firstDescriptorLength = 64;
    bool secondReset = true;
    bool readStrings = true;
    uint8_t configuration = 1;  // SET_CONFIGURATION value; 0: leave the device addressed
    bool hidDriver = true;      // SET_IDLE(0) and the report descriptor once configured
    // The address of the first attempt (0: the next of the host's, counting from 1); each
    // further attempt takes the next one.
    uint8_t address = 0;

    static UsbEnumerationPolicy shortFirstRead() {
        UsbEnumerationPolicy p;
        p.firstDescriptorLength = 18;
        p.secondReset = false;
        return p;
    }
};

struct UsbEnumerationAttempt {
    SimTime start = 0, end = 0;  // the port reset that begins it; its last request's end
    uint8_t address = 0;
    bool ok = false;
    std::string step;  // the step that failed ("device descriptor read/64")
    int status = kUsbOk;
    std::string what;  // "error -71 (no handshake)"
};

struct UsbEnumeration {
    bool ok = false;
    std::string failure;  // "" when ok
    std::vector<UsbEnumerationAttempt> attempts;
    SimTime connected = 0, completed = 0;
    bool configured = false;
    UsbDeviceInfo info;
    std::vector<std::string> notes;  // failed optional requests (strings, HID driver)
    // "enumerated at address 3 after 2 attempts" or the failure, with each attempt.
    std::string summary() const;
};

// A control request of a table, and its outcome.
struct UsbRequest {
    std::string what;
    UsbSetup setup;
    UsbBytes out;
};
// The outcome as a person reads it: "18 bytes: 12 01 ...", "zero-length status", "STALL",
// "time-out (no answer in 5000 ms)", "no handshake (-71)".
std::string describeOutcome(const UsbSetup& setup, const UsbTransferResult& r);

class UsbEnumerator : public UsbHostDriver {
public:
    using Done = std::function<void(const UsbEnumeration&)>;

    UsbEnumerator(Scheduler& sched, UsbHost& host);
    ~UsbEnumerator();
    UsbEnumerator(const UsbEnumerator&) = delete;
    UsbEnumerator& operator=(const UsbEnumerator&) = delete;

    // Enumerates the device each time it connects (after the debounce); `done` after each
    // enumeration, successful or given up. A device already connected is enumerated at once.
    void autoEnumerate(UsbEnumerationPolicy policy, Done done);
    // Enumerates the connected device now (re-enumeration: port reset and all), whatever was
    // going on; `done` once. Fails at once when no device is connected.
    void enumerate(UsbEnumerationPolicy policy, Done done);

    bool busy() const { return running_; }
    // The last enumeration's outcome (also while one runs: what is known so far).
    const UsbEnumeration& last() const { return result_; }
    bool enumerated() const { return !running_ && result_.ok; }
    uint8_t address() const { return result_.info.address; }

    // A control request to the enumerated device (its address and bMaxPacketSize0), or to
    // `address` when given (0: a device in the Default state).
    void request(const UsbSetup& setup, UsbBytes out, UsbHost::Done done,
                 std::optional<uint8_t> address = {});
    // The requests of a table in order (to `address` as for request()); with
    // `checkAfterStall`, each STALL is followed by a GET_DESCRIPTOR(DEVICE) whose outcome is
    // given too (`afterStall`, empty otherwise).
    struct TableOutcome {
        std::vector<UsbTransferResult> results;
        std::vector<std::optional<UsbTransferResult>> afterStall;
    };
    void runTable(std::vector<UsbRequest> table, bool checkAfterStall,
                  std::function<void(const TableOutcome&)> done,
                  std::optional<uint8_t> address = {});

    UsbHost& host() { return host_; }

    void keepState(StateKeeper& k) override {
        k.keep(*generation_, policy_, done_, autoMode_, running_, result_, attemptAddress_,
               lastAddress_, timer_);
    }

private:
    void connectChanged(bool connected);
    void start();
    void startAttempt();
    void attemptFailed(const std::string& step, int status, const std::string& what);
    void finish(bool ok, const std::string& failure);
    void control(const char* step, const UsbSetup& setup, uint16_t maxPacket,
                 std::function<void(const UsbTransferResult&)> then, bool optional = false);
    void after(SimTime delay, std::function<void()> then);
    void readDevice();
    void readConfiguration();
    void readStrings(std::vector<uint8_t> indices);
    void configure();
    void bindHid(size_t interface);
    uint8_t nextAddress();

    Scheduler& sched_;
    UsbHost& host_;
    std::shared_ptr<uint64_t> generation_;  // callbacks of an older run see a different value
    UsbEnumerationPolicy policy_;
    Done done_;
    bool autoMode_ = false, running_ = false;
    UsbEnumeration result_;
    uint8_t attemptAddress_ = 0, lastAddress_ = 0;
    Scheduler::EventId timer_ = 0;
};

}  // namespace zsim

/*
 * Takes a device on the simulated USB port from connect to configured as a chain of callbacks,
 * where the completion of one control transfer issues the next and pauses run on a single timer.
 * An attempt passes through readDevice, readConfiguration, readStrings, configure and bindHid,
 * each adding to the shared result_. A required step that fails goes to attemptFailed, which
 * starts a new attempt or gives up, and finish hands the result to the caller. A generation
 * counter, raised when the port changes or enumerate() is called, makes callbacks of an older run
 * return without effect. Once a device has its address, request and runTable send it further
 * control requests.
 */
#include "usb_enumerator.hpp"

#include <cstdio>

namespace zsim {

namespace {

// Carries no timing, so control() can use it for a failed attempt's text; describeOutcome handles
// the time-out itself because it knows how long the transfer took.
std::string statusText(int status) {
    char b[64];
    switch (status) {
        case kUsbEpipe:
            return "STALL";
        case kUsbEproto:
            return "no handshake (error -71)";
        case kUsbEnoent:
            return "time-out (error -2)";
        case kUsbEshutdown:
            return "cancelled (error -108)";
        default:
            std::snprintf(b, sizeof b, "error %d", status);
            return b;
    }
}

// bRequest codes. The first three are standard requests, 0x0A belongs to the HID class, so it goes
// out with request type 0x21 (class, interface) where the others use 0x00, 0x80 or 0x81. For
// kGetDescriptor, wValue holds the descriptor type in its high byte and the index in its low byte:
// 0x0302 is string descriptor 2.
constexpr uint8_t kGetDescriptor = 6, kSetAddress = 5, kSetConfiguration = 9, kSetIdle = 0x0A;

}  // namespace

std::string describeOutcome(const UsbSetup& setup, const UsbTransferResult& r) {
    char b[96];
    if (r.status == kUsbEnoent) {
        std::snprintf(b, sizeof b, "time-out (no answer in %.0f ms, error -2)",
                      toMs(r.completed - r.submitted));
        return b;
    }
    if (r.status != kUsbOk) return statusText(r.status);
    // Tested before the direction: without a data stage there are no bytes to count, whichever way
    // the request type points.
    if (setup.wLength == 0) return "zero-length status";
    if (setup.deviceToHost()) {
        std::snprintf(b, sizeof b, "%zu bytes", r.data.size());
        return r.data.empty() ? "0 bytes (zero-length data packet), status"
                              : std::string(b) + ": " + hexBytes(r.data);
    }
    std::snprintf(b, sizeof b, "%zu bytes sent, zero-length status", r.actual);
    return b;
}

// With ok false, an empty failure is read as a run in progress, so finish(false, ...) has to be
// given a text.
std::string UsbEnumeration::summary() const {
    char b[128];
    std::string s;
    if (ok) {
        std::snprintf(b, sizeof b, "enumerated at address %u after %zu attempt%s%s\n", info.address,
                      attempts.size(), attempts.size() == 1 ? "" : "s",
                      configured ? ", configured" : "");
        s = b;
    } else {
        s = failure.empty() ? "enumeration still running\n" : "not enumerated: " + failure + "\n";
    }
    for (size_t i = 0; i < attempts.size(); ++i) {
        const auto& a = attempts[i];
        std::snprintf(b, sizeof b, "  attempt %zu at %.3f ms, address %u: ", i + 1, toMs(a.start),
                      a.address);
        s += b + (a.ok ? std::string("ok") : a.step + ": " + a.what) + "\n";
    }
    for (const auto& n : notes) s += "  note: " + n + "\n";
    return s;
}

// The counter lives on the heap so that callbacks can hold a weak_ptr to it: it tells them both
// whether the enumerator still exists and whether their run is still the current one.
UsbEnumerator::UsbEnumerator(Scheduler& sched, UsbHost& host)
    : sched_(sched), host_(host), generation_(std::make_shared<uint64_t>(0)) {
    host_.setConnectHandler([this](bool connected) { connectChanged(connected); });
    host_.addDriver(*this);
}

// The timer and the connect handler both capture `this`, so they go first. Transfers still under
// way need no cancelling here: generation_ is released with the members, their weak_ptr no longer
// locks, and the guarded callbacks return before they touch the object.
UsbEnumerator::~UsbEnumerator() {
    sched_.cancel(timer_);
    host_.removeDriver(*this);
    host_.setConnectHandler({});
}

void UsbEnumerator::autoEnumerate(UsbEnumerationPolicy policy, Done done) {
    policy_ = policy;
    done_ = std::move(done);
    autoMode_ = true;
    // A device already on the port takes the same path as a new one, connect debounce included.
    if (host_.deviceConnected()) connectChanged(true);
}

void UsbEnumerator::enumerate(UsbEnumerationPolicy policy, Done done) {
    // Raised before cancelTransfers(), so that a completion reported for a cancelled transfer
    // already counts as stale and cannot fail the new run's attempt.
    ++*generation_;
    sched_.cancel(timer_);
    host_.cancelTransfers();
    policy_ = policy;
    done_ = std::move(done);
    // Ends automatic mode: later connects are not enumerated until autoEnumerate() is called
    // again.
    autoMode_ = false;
    result_ = {};
    result_.connected = sched_.now();
    if (!host_.deviceConnected()) {
        running_ = true;
        return finish(false, "no device connected");
    }
    start();
}

void UsbEnumerator::connectChanged(bool connected) {
    // Both directions of the change end the run in progress: its transfers are made stale here and
    // its pending pause is cancelled below.
    ++*generation_;
    sched_.cancel(timer_);
    timer_ = 0;
    if (connected) {
        if (!autoMode_) return;
        result_ = {};
        result_.connected = sched_.now();
        running_ = true;  // debouncing
        after(policy_.connectDebounce, [this] { start(); });
        return;
    }
    host_.cancelTransfers();
    // Straight to finish, not attemptFailed: with no device on the port a retry has no purpose.
    // When nothing was running, the last result stays as it was and `done` is not called.
    if (running_) finish(false, "device disconnected");
}

// There is one timer, so a new delay replaces a pending one. Callers need no generation check in
// `then`, since whatever raises the generation also cancels the timer.
void UsbEnumerator::after(SimTime delay, std::function<void()> then) {
    sched_.cancel(timer_);
    timer_ = sched_.after(delay, [this, then = std::move(then)] {
        // Cleared before then() runs, because then() may call after() again; clearing it
        // afterwards would lose the new event's id and leave it impossible to cancel.
        timer_ = 0;
        then();
    });
}

// Results stay in 1 to 127, as 0 is the address of an unaddressed device. Must run before the new
// attempt is added, since attempts.size() is used as the number of earlier attempts: with policy
// address 127 the first attempt gets (126 + 0) % 127 + 1 = 127, the second (126 + 1) % 127 + 1 =
// 1. Without a policy address the count goes on from lastAddress_ across runs.
uint8_t UsbEnumerator::nextAddress() {
    if (policy_.address)
        lastAddress_ = uint8_t((policy_.address - 1 + result_.attempts.size()) % 127 + 1);
    else
        lastAddress_ = uint8_t(lastAddress_ % 127 + 1);
    return lastAddress_;
}

void UsbEnumerator::start() {
    running_ = true;
    startAttempt();
}

void UsbEnumerator::startAttempt() {
    UsbEnumerationAttempt a;
    a.start = sched_.now();
    a.address = nextAddress();
    result_.attempts.push_back(a);
    // What an earlier attempt learned is dropped, so info and notes describe this attempt alone;
    // the list of attempts is kept for the summary.
    result_.info = {};
    result_.configured = false;
    result_.notes.clear();
    // A port reset puts the device back at address 0, so control() must talk to that address until
    // SET_ADDRESS has completed.
    attemptAddress_ = 0;
    const uint64_t gen = *generation_;
    std::weak_ptr<uint64_t> alive = generation_;
    host_.busReset([this, gen, alive] {
        const auto g = alive.lock();
        // The lock is tested first: `this` may be gone, and only a live counter allows generation
        // and members to be used.
        if (!g || *g != gen) return;
        after(policy_.resetRecovery, [this] {
            const UsbSetup get{0x80, kGetDescriptor, 0x0100, 0, policy_.firstDescriptorLength};
            const std::string step =
                "device descriptor read/" + std::to_string(policy_.firstDescriptorLength);
            control(step.c_str(), get, 64, [this, step](const UsbTransferResult& r) {
                // Eight bytes are enough here, because bMaxPacketSize0 is at offset 7 and is all
                // this read is for. The transfer itself succeeded, so an attempt that fails on
                // this test records kUsbOk as its status and the reason only in `what`.
                if (r.data.size() < 8 || r.data[1] != 1)
                    return attemptFailed(step, r.status,
                                         "not a device descriptor: " + hexBytes(r.data));
                const uint8_t maxPacket0 = r.data[7];
                result_.info.device.bMaxPacketSize0 = maxPacket0;
                // Kept as a named step because it runs either at once or after the second reset
                // and its recovery time.
                auto setAddress = [this, maxPacket0] {
                    const uint8_t address = result_.attempts.back().address;
                    control("SET_ADDRESS", {0x00, kSetAddress, address, 0, 0}, maxPacket0,
                            [this, address](const UsbTransferResult&) {
                                // Switched only on completion: the device still answers the status
                                // stage of SET_ADDRESS at the old address.
                                attemptAddress_ = address;
                                result_.info.address = address;
                                after(policy_.setAddressRecovery, [this] { readDevice(); });
                            });
                };
                if (!policy_.secondReset) return setAddress();
                const uint64_t gen2 = *generation_;
                std::weak_ptr<uint64_t> alive2 = generation_;
                host_.busReset([this, gen2, alive2, setAddress] {
                    const auto g2 = alive2.lock();
                    if (!g2 || *g2 != gen2) return;
                    after(policy_.resetRecovery, setAddress);
                });
            });
        });
    });
}

// Sends one request to attemptAddress_ and goes on with `then` if the run is still current. A
// required request that fails ends the attempt and `then` is not called. An optional one adds a
// note and calls `then` with the failed result, so such a callback has to look at r.status itself.
// A maxPacket of 0 is replaced by 64. The callback keeps its own copy of `step`, as callers pass
// the c_str() of local strings.
void UsbEnumerator::control(const char* step, const UsbSetup& setup, uint16_t maxPacket,
                            std::function<void(const UsbTransferResult&)> then, bool optional) {
    const uint64_t gen = *generation_;
    std::weak_ptr<uint64_t> alive = generation_;
    host_.control(
        attemptAddress_, setup, {},
        [this, gen, alive, step = std::string(step), setup, then = std::move(then),
         optional](const UsbTransferResult& r) {
            const auto g = alive.lock();
            if (!g || *g != gen) return;
            if (r.status != kUsbOk) {
                if (!optional) return attemptFailed(step, r.status, statusText(r.status));
                result_.notes.push_back(step + ": " + describeOutcome(setup, r));
            }
            then(r);
        },
        maxPacket ? maxPacket : 64);
}

void UsbEnumerator::readDevice() {
    // Still the value from the first, possibly partial read; the full descriptor replaces it
    // below.
    const uint8_t mp0 = result_.info.device.bMaxPacketSize0;
    control("device descriptor read/all", {0x80, kGetDescriptor, 0x0100, 0, 18}, mp0,
            [this](const UsbTransferResult& r) {
                const auto d = UsbDeviceDescriptor::parse(r.data);
                if (!d || d->bDescriptorType != 1)
                    return attemptFailed("device descriptor read/all", r.status,
                                         "not a device descriptor: " + hexBytes(r.data));
                result_.info.device = *d;
                result_.info.deviceBytes = r.data;
                readConfiguration();
            });
}

void UsbEnumerator::readConfiguration() {
    const uint8_t mp0 = result_.info.device.bMaxPacketSize0;
    control("configuration descriptor read/9", {0x80, kGetDescriptor, 0x0200, 0, 9}, mp0,
            [this, mp0](const UsbTransferResult& r) {
                if (r.data.size() < 9 || r.data[1] != 2)
                    return attemptFailed("configuration descriptor read/9", r.status,
                                         "not a configuration descriptor: " + hexBytes(r.data));
                // Little endian: bytes 29 01 give 0x0129, 297 bytes.
                const uint16_t total = uint16_t(r.data[2] | r.data[3] << 8);
                control(
                    "configuration descriptor read/all", {0x80, kGetDescriptor, 0x0200, 0, total},
                    mp0, [this, total](const UsbTransferResult& all) {
                        const auto c = UsbConfigurationDescriptor::parse(all.data);
                        // The size must match wTotalLength exactly. Entries in the parsed
                        // `problems` do not fail the attempt; they stay in the result for the
                        // caller.
                        if (!c || all.data.size() != total)
                            return attemptFailed("configuration descriptor read/all", all.status,
                                                 "short: " + std::to_string(all.data.size()) +
                                                     " of " + std::to_string(total) + " bytes");
                        result_.info.configuration = *c;
                        result_.info.configurationBytes = all.data;
                        if (!policy_.readStrings) return configure();
                        readStrings({});
                    });
            });
}

// String 0 first; then the product, manufacturer and serial strings, one after another.
void UsbEnumerator::readStrings(std::vector<uint8_t> indices) {
    UsbDeviceInfo& info = result_.info;
    const uint8_t mp0 = info.device.bMaxPacketSize0;
    // True only on the first call. The answer stores stringBytes[0] even when the read failed, so
    // string 0 is not asked for twice.
    if (info.languages.empty() && !info.stringBytes.count(0)) {
        control(
            "string descriptor 0 read", {0x80, kGetDescriptor, 0x0300, 0, 255}, mp0,
            [this](const UsbTransferResult& r) {
                UsbDeviceInfo& in = result_.info;
                in.stringBytes[0] = r.data;
                in.languages = parseUsbLanguages(r.data);
                // Without a language there is no wIndex for the other strings, so they are
                // skipped. This also guarantees that languages[0] exists further down.
                if (in.languages.empty()) return configure();
                std::vector<uint8_t> next;
                // The configuration's string is read last. Index 0 means that the device has no
                // such string: product 2, manufacturer 1, serial 0 and configuration 4 give the
                // list 2, 1, 4.
                for (uint8_t i : {in.device.iProduct, in.device.iManufacturer,
                                  in.device.iSerialNumber, in.configuration.iConfiguration})
                    if (i) next.push_back(i);
                readStrings(next);
            },
            true);
        return;
    }
    if (indices.empty()) return configure();
    const uint8_t index = indices.front();
    indices.erase(indices.begin());
    const std::string step = "string descriptor " + std::to_string(index) + " read";
    control(
        step.c_str(), {0x80, kGetDescriptor, uint16_t(0x0300 | index), info.languages[0], 255}, mp0,
        [this, index, indices](const UsbTransferResult& r) {
            if (r.status == kUsbOk) {
                result_.info.stringBytes[index] = r.data;
                if (const auto s = parseUsbString(r.data))
                    result_.info.strings[index] = *s;
                else
                    result_.notes.push_back("string descriptor " + std::to_string(index) +
                                            " malformed: " + hexBytes(r.data));
            }
            // Goes on with the remaining indices whatever became of this one; the list gets
            // shorter with each call, and the empty list leads to configure().
            readStrings(indices);
        },
        true);
}

// The policy's value is sent as it is, without comparing it with bConfigurationValue. The request
// is a required one, so a STALL costs the attempt.
void UsbEnumerator::configure() {
    const uint8_t value = policy_.configuration;
    if (value == 0) return finish(true, "");
    control("SET_CONFIGURATION", {0x00, kSetConfiguration, value, 0, 0},
            result_.info.device.bMaxPacketSize0, [this](const UsbTransferResult&) {
                result_.configured = true;
                // The configuration's endpoints start from DATA0.
                for (const auto& i : result_.info.configuration.interfaces)
                    for (const auto& e : i.endpoints)
                        host_.resetToggle(attemptAddress_, e.bEndpointAddress);
                if (!policy_.hidDriver) return finish(true, "");
                bindHid(0);
            });
}

// Handles one interface per call and continues from its callbacks with the next index. `interface`
// is a position in the parsed list, where alternate settings have entries of their own, while
// requests carry bInterfaceNumber: with interface 0 listed in two settings and a HID interface 1
// after them, the position is 2 and the number 1.
void UsbEnumerator::bindHid(size_t interface) {
    auto& interfaces = result_.info.configuration.interfaces;
    while (interface < interfaces.size() &&
           (!interfaces[interface].hid || interfaces[interface].bAlternateSetting != 0))
        ++interface;
    if (interface >= interfaces.size()) return finish(true, "");
    const uint8_t number = interfaces[interface].bInterfaceNumber;
    const uint16_t length = interfaces[interface].hid->reportLength();
    const uint8_t mp0 = result_.info.device.bMaxPacketSize0;
    control(
        "SET_IDLE", {0x21, kSetIdle, 0, number, 0}, mp0,
        [this, interface, number, length, mp0](const UsbTransferResult&) {
            // No report descriptor is listed, so there is nothing to read; the interface still got
            // its SET_IDLE.
            if (length == 0) return bindHid(interface + 1);
            control(
                "report descriptor read", {0x81, kGetDescriptor, 0x2200, number, length}, mp0,
                [this, interface](const UsbTransferResult& r) {
                    if (r.status == kUsbOk)
                        result_.info.configuration.interfaces[interface].reportDescriptor = r.data;
                    bindHid(interface + 1);
                },
                true);
        },
        true);
}

void UsbEnumerator::attemptFailed(const std::string& step, int status, const std::string& what) {
    auto& a = result_.attempts.back();
    a.end = sched_.now();
    a.step = step;
    a.status = status;
    a.what = what;
    // The failed attempt is already in the list: with a limit of 3, sizes 1 and 2 lead to another
    // try and size 3 gives up. A limit of 0 still allows one attempt.
    if (result_.attempts.size() < policy_.attempts) {
        after(policy_.retryPause, [this] { startAttempt(); });
        return;
    }
    char b[64];
    std::snprintf(b, sizeof b, "gave up after %zu attempts; last: ", result_.attempts.size());
    finish(false, b + step + ": " + what);
}

void UsbEnumerator::finish(bool ok, const std::string& failure) {
    running_ = false;
    result_.ok = ok;
    result_.failure = failure;
    result_.completed = sched_.now();
    if (ok && !result_.attempts.empty()) {
        result_.attempts.back().ok = true;
        result_.attempts.back().end = sched_.now();
    }
    // Called through a copy, with done_ cleared beforehand: the callback may call enumerate() and
    // set a new done_, which clearing it afterwards would wipe out. In automatic mode done_ stays
    // for the next connect.
    Done done = done_;
    if (!autoMode_) done_ = {};
    if (done) done(result_);
}

// Not tied to the generation: `done` goes to the host as given, also when a new enumeration has
// begun since. A bMaxPacketSize0 of 0, as before any descriptor was read, becomes 64.
void UsbEnumerator::request(const UsbSetup& setup, UsbBytes out, UsbHost::Done done,
                            std::optional<uint8_t> address) {
    host_.control(address.value_or(result_.info.address), setup, std::move(out), std::move(done),
                  result_.info.device.bMaxPacketSize0 ? result_.info.device.bMaxPacketSize0 : 64);
}

void UsbEnumerator::runTable(std::vector<UsbRequest> table, bool checkAfterStall,
                             std::function<void(const TableOutcome&)> done,
                             std::optional<uint8_t> address) {
    // Shared by the callbacks of the whole table, since runTable returns while requests are still
    // under way.
    struct Run {
        std::vector<UsbRequest> table;
        bool check;
        std::function<void(const TableOutcome&)> done;
        std::optional<uint8_t> address;
        TableOutcome outcome;
        size_t next = 0;
    };
    auto run =
        std::make_shared<Run>(Run{std::move(table), checkAfterStall, std::move(done), address, {}});
    auto step = std::make_shared<std::function<void()>>();
    // The function holds itself only weakly; a strong pointer inside it would be a cycle that is
    // never freed. The callback of the request under way holds the strong one, so the chain lives
    // exactly as long as something can still continue it.
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [this, run, weakStep] {
        const auto self = weakStep.lock();
        // An empty table comes here at once, so `done` then runs before runTable returns.
        if (run->next >= run->table.size()) {
            if (run->done) run->done(run->outcome);
            return;
        }
        const UsbRequest& q = run->table[run->next++];
        request(
            q.setup, q.out,
            [this, run, self](const UsbTransferResult& r) {
                run->outcome.results.push_back(r);
                // Each request adds one entry to both lists, which keeps their indices equal: if
                // the second of three stalls, afterStall is empty, result, empty. Other failures
                // do not stop the table, and the check is sent only for a STALL.
                if (!run->check || r.status != kUsbEpipe) {
                    run->outcome.afterStall.emplace_back();
                    return (*self)();
                }
                request(
                    {0x80, kGetDescriptor, 0x0100, 0, 18}, {},
                    [run, self](const UsbTransferResult& d) {
                        run->outcome.afterStall.emplace_back(d);
                        (*self)();
                    },
                    run->address);
            },
            run->address);
    };
    (*step)();
}

}  // namespace zsim

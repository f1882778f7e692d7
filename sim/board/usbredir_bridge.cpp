/*
 * Offers the simulated badge to a usbredir peer over a socket. service lets the parser read
 * messages and dispatch them through Callbacks to the on... methods; these run transfers on the
 * UsbHost, whose completions queue the answers in the parser. A connect leads to a bus reset, an
 * address and a descriptor read, and the device is announced once the peer's hello has come too.
 * Requests arriving before the device is ready wait in pending_. Connects, disconnects, resets and
 * the abort of a running control transfer raise generation_, and callbacks that captured an older
 * number stop early.
 */
#include "board/usbredir_bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zsim {
namespace {

constexpr uint8_t kGetStatus = 0, kGetDescriptor = 6, kGetConfiguration = 8, kSetConfiguration = 9,
                  kGetInterface = 10, kSetInterface = 11, kSetAddress = 5;

// Text beyond 255 characters is cut. log joins its line on outside this function, so only the time
// stamp is subject to that limit there.
std::string format(const char* fmt, ...) {
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

// Codes without a case of their own, such as kUsbEproto (-71) and kUsbEshutdown (-108), reach the
// peer as an I/O error.
uint8_t redirStatus(int status) {
    switch (status) {
        case kUsbOk:
            return usb_redir_success;
        case kUsbEpipe:
            return usb_redir_stall;
        case kUsbEnoent:
            return usb_redir_timeout;
        default:
            return usb_redir_ioerror;
    }
}

// The slot of an endpoint in ep_info: IN endpoints from 16 on.
int epIndex(uint8_t ep) {
    // The direction bit 0x80 shifted by 3 becomes 16, so 0x81 gives 17 and 0x02 gives 2. The masks
    // keep the result within 0 to 31, the size of the ep_info arrays.
    return ((ep & 0x80) >> 3) | (ep & 0x0F);
}

}  // namespace

// The parser calls plain functions with the pointer stored in parser_->priv, and b turns it back
// into the bridge. Packet data handed to a callback belongs to that callback: it must be copied if
// needed later and released with usbredirparser_free_packet_data on every path, including for
// packets that are refused.
struct UsbredirBridge::Callbacks {
    static UsbredirBridge& b(void* p) { return *static_cast<UsbredirBridge*>(p); }
    static void log(void* p, int level, const char* msg) {
        // Lower levels are more severe, so warnings, information and debug output are dropped.
        if (level <= usbredirparser_error) b(p).log(std::string("parser: ") + msg);
    }
    static int read(void* p, uint8_t* data, int count) {
        UsbredirBridge& self = b(p);
        const ssize_t n = ::recv(self.fd_, data, size_t(count), 0);
        if (n > 0) return int(n);
        // Returning 0 tells the parser that nothing is available now and that a partly read
        // message is to be continued later. A recv of 0 is the peer closing in good order: it
        // falls through to closed_ without an error text, while a socket error sets both.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        self.closed_ = true;
        if (n < 0) self.fail(std::string("socket: ") + std::strerror(errno));
        return -1;
    }
    static int write(void* p, uint8_t* data, int count) {
        UsbredirBridge& self = b(p);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the whole process. A short count is fine, as the parser
        // keeps the rest for the next write.
        const ssize_t n = ::send(self.fd_, data, size_t(count), MSG_NOSIGNAL);
        if (n >= 0) return int(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        self.closed_ = true;
        self.fail(std::string("socket: ") + std::strerror(errno));
        return -1;
    }
    static void hello(void* p, usb_redir_hello_header*) { b(p).onHello(); }
    static void reset(void* p) { b(p).onReset(); }
    static void setConfiguration(void* p, uint64_t id, usb_redir_set_configuration_header* h) {
        b(p).onStandard(id, {0x00, kSetConfiguration, h->configuration, 0, 0},
                        [p](uint64_t id, int status, uint8_t value) {
                            usb_redir_configuration_status_header r{redirStatus(status), value};
                            usbredirparser_send_configuration_status(b(p).parser_, id, &r);
                        });
    }
    static void getConfiguration(void* p, uint64_t id) {
        b(p).onStandard(id, {0x80, kGetConfiguration, 0, 0, 1},
                        [p](uint64_t id, int status, uint8_t value) {
                            usb_redir_configuration_status_header r{redirStatus(status), value};
                            usbredirparser_send_configuration_status(b(p).parser_, id, &r);
                        });
    }
    static void setAltSetting(void* p, uint64_t id, usb_redir_set_alt_setting_header* h) {
        // The reply runs after this callback has returned, so it captures the interface number by
        // value and not through `h`.
        const uint8_t iface = h->interface;
        b(p).onStandard(
            id, {0x01, kSetInterface, h->alt, iface, 0},
            [p, iface](uint64_t id, int status, uint8_t value) {
                usb_redir_alt_setting_status_header r{redirStatus(status), iface, value};
                usbredirparser_send_alt_setting_status(b(p).parser_, id, &r);
            });
    }
    static void getAltSetting(void* p, uint64_t id, usb_redir_get_alt_setting_header* h) {
        const uint8_t iface = h->interface;
        b(p).onStandard(
            id, {0x81, kGetInterface, 0, iface, 1},
            [p, iface](uint64_t id, int status, uint8_t value) {
                usb_redir_alt_setting_status_header r{redirStatus(status), iface, value};
                usbredirparser_send_alt_setting_status(b(p).parser_, id, &r);
            });
    }
    static void startReceiving(void* p, uint64_t id,
                               usb_redir_start_interrupt_receiving_header* h) {
        b(p).onStartReceiving(id, h->endpoint);
    }
    static void stopReceiving(void* p, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
        b(p).onStopReceiving(id, h->endpoint);
    }
    static void cancel(void* p, uint64_t id) { b(p).onCancel(id); }
    static void control(void* p, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data,
                        int len) {
        std::vector<uint8_t> out;
        // Only an OUT transfer carries data towards the device. The bytes are copied before the
        // buffer is released on the next line.
        if (data && !(h->endpoint & 0x80)) out.assign(data, data + len);
        if (data) usbredirparser_free_packet_data(b(p).parser_, data);
        b(p).onControl(id, {h->requesttype, h->request, h->value, h->index, h->length},
                       std::move(out));
    }
    static void interrupt(void* p, uint64_t id, usb_redir_interrupt_packet_header* h, uint8_t* data,
                          int len) {
        std::vector<uint8_t> out(data, data + (data ? len : 0));
        if (data) usbredirparser_free_packet_data(b(p).parser_, data);
        b(p).onInterruptOut(id, h->endpoint, std::move(out));
    }
    static void bulk(void* p, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int) {
        if (data) usbredirparser_free_packet_data(b(p).parser_, data);
        b(p).log(format("bulk packet %llu to 0x%02x: the badge has no bulk endpoint",
                        (unsigned long long)id, h->endpoint));
        // The refusal echoes the request's header with a length of 0, so the peer can match it and
        // end its transfer.
        usb_redir_bulk_packet_header r = *h;
        r.status = usb_redir_inval;
        r.length = 0;
        r.length_high = 0;
        usbredirparser_send_bulk_packet(b(p).parser_, id, &r, nullptr, 0);
    }
    static void ignore(void*) {}
    // Streams the badge cannot have (it has no isochronous or bulk endpoint): noted, unanswered.
    template <typename H>
    static void noStream(void* p, uint64_t id, H*) {
        b(p).log(format("stream request %llu ignored: the badge has no such endpoint",
                        (unsigned long long)id));
    }
    template <typename H>
    static void noStreamPacket(void* p, uint64_t id, H* h, uint8_t* data, int len) {
        if (data) usbredirparser_free_packet_data(b(p).parser_, data);
        noStream(p, id, h);
        (void)len;
    }
    static void filter(void* p, usbredirfilter_rule* rules, int) {
        // The parser passes ownership of the rules to this callback; the bridge applies no filter
        // and only releases them.
        free(rules);
        (void)p;
    }
};

// A constructed bridge owns fd and closes it in its destructor. The descriptor is made
// non-blocking because the read and write callbacks rely on EAGAIN to return to the simulation
// when the peer has nothing to say.
UsbredirBridge::UsbredirBridge(Scheduler& sched, UsbHost& host, int fd)
    : sched_(sched), host_(host), fd_(fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Messages here are small and often wait for an answer; without TCP_NODELAY the kernel could
    // hold them back to merge them.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    parser_ = usbredirparser_create();
    if (!parser_) throw std::runtime_error("usbredir: cannot create the parser");
    parser_->priv = this;
    parser_->log_func = Callbacks::log;
    parser_->read_func = Callbacks::read;
    parser_->write_func = Callbacks::write;
    parser_->hello_func = Callbacks::hello;
    parser_->reset_func = Callbacks::reset;
    parser_->set_configuration_func = Callbacks::setConfiguration;
    parser_->get_configuration_func = Callbacks::getConfiguration;
    parser_->set_alt_setting_func = Callbacks::setAltSetting;
    parser_->get_alt_setting_func = Callbacks::getAltSetting;
    parser_->start_interrupt_receiving_func = Callbacks::startReceiving;
    parser_->stop_interrupt_receiving_func = Callbacks::stopReceiving;
    parser_->cancel_data_packet_func = Callbacks::cancel;
    parser_->control_packet_func = Callbacks::control;
    parser_->interrupt_packet_func = Callbacks::interrupt;
    parser_->bulk_packet_func = Callbacks::bulk;
    parser_->device_disconnect_ack_func = Callbacks::ignore;
    parser_->filter_reject_func = Callbacks::ignore;
    parser_->filter_filter_func = Callbacks::filter;
    parser_->start_iso_stream_func = Callbacks::noStream;
    parser_->stop_iso_stream_func = Callbacks::noStream;
    parser_->alloc_bulk_streams_func = Callbacks::noStream;
    parser_->free_bulk_streams_func = Callbacks::noStream;
    parser_->start_bulk_receiving_func = Callbacks::noStream;
    parser_->stop_bulk_receiving_func = Callbacks::noStream;
    parser_->iso_packet_func = Callbacks::noStreamPacket;
    parser_->buffered_bulk_packet_func = Callbacks::noStreamPacket;
    // The capabilities go into the hello that usbredirparser_init queues, so they must be complete
    // before that call. They also shape later messages: max_packet_size in announce and
    // length_high in a bulk reply are transmitted only if both sides have set the matching bits.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (const int cap : {usb_redir_cap_connect_device_version,
                          usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                          usb_redir_cap_32bits_bulk_length, usb_redir_cap_device_disconnect_ack})
        usbredirparser_caps_set_cap(caps, cap);
    // The side with the device is the "usb host" of the protocol (the peer is its guest).
    usbredirparser_init(parser_, "zorvik-sim", caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);
    // The handler reports changes only, so a device that was connected before the bridge existed
    // is passed to connectChanged by hand on the next line.
    host_.setConnectHandler([this](bool connected) { connectChanged(connected); });
    if (host_.deviceConnected()) connectChanged(true);
}

UsbredirBridge::~UsbredirBridge() {
    host_.setConnectHandler({});
    // A poll timer arms itself again and holds `this`, so each one has to be cancelled before the
    // bridge goes.
    for (auto& [ep, event] : receiving_) sched_.cancel(event);
    if (parser_) usbredirparser_destroy(parser_);
    if (fd_ >= 0) ::close(fd_);
}

// Waits for a single peer on the loopback interface and returns its socket, or -1 with `error`
// set. A negative timeoutMs waits without limit, as poll does. The listening socket is closed
// before returning in either case, so only one peer is served per call.
int UsbredirBridge::acceptOne(uint16_t port, int timeoutMs, std::string& error) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return error = std::strerror(errno), -1;
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(s, 1) < 0) {
        // The message is built before the close, which could overwrite errno.
        error = format("cannot listen on 127.0.0.1:%u: %s", port, std::strerror(errno));
        ::close(s);
        return -1;
    }
    std::fprintf(stderr, "zorvik-sim: usbredir: listening on 127.0.0.1:%u\n", port);
    std::fflush(stderr);
    pollfd p{s, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    const int c = r > 0 ? ::accept(s, nullptr, nullptr) : -1;
    // A poll result of 0 is a time-out and leaves errno without meaning, hence the fixed text.
    if (c < 0) error = r == 0 ? "no connection came" : std::strerror(errno);
    ::close(s);
    return c;
}

// Does one round of socket work, waiting at most waitMs for the peer. Reading comes before
// writing, so answers queued by callbacks during the read can leave in the same round. Once the
// connection has closed or an error is recorded, it returns false from then on.
bool UsbredirBridge::service(int waitMs) {
    if (closed_ || !error_.empty()) return false;
    // POLLOUT is asked for only while output is waiting. A socket is writable most of the time, so
    // asking always would make poll return at once and waitMs would have no effect.
    pollfd p{fd_, short(POLLIN | (usbredirparser_has_data_to_write(parser_) ? POLLOUT : 0)), 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno)), false;
    // A hang-up or socket error is also handled by reading, since recv then reports the cause and
    // the read callback sets closed_.
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        const int rr = usbredirparser_do_read(parser_);
        // -2 is the parser's code for a malformed message. For an I/O failure the read callback
        // has already set closed_, which the next line checks.
        if (rr == -2) fail("protocol error from the peer");
        if (closed_ || !error_.empty()) return false;
    }
    if (usbredirparser_has_data_to_write(parser_) && usbredirparser_do_write(parser_) < 0)
        closed_ = true;
    return !closed_ && error_.empty();
}

std::string UsbredirBridge::take() {
    std::string s;
    s.swap(log_);
    return s;
}

void UsbredirBridge::log(const std::string& line) {
    log_ += format("usbredir %10.3f ms: ", toMs(sched_.now())) + line + "\n";
}

void UsbredirBridge::fail(const std::string& why) {
    // The first error is kept, as later ones are often its consequences; they still appear in the
    // log. A non-empty error_ also makes service stop.
    if (error_.empty()) error_ = why;
    log(why);
}

// ---- the device's side --------------------------------------------------------------------

void UsbredirBridge::connectChanged(bool connected) {
    deviceUp_ = connected;
    // Raised for a connect as well as a disconnect, so timers and completions left from the
    // previous connection find a different number and drop out.
    ++generation_;
    ready_ = false;
    described_ = false;
    pending_.clear();
    for (auto& [ep, event] : receiving_) sched_.cancel(event);
    receiving_.clear();
    inFlight_.clear();
    if (connected) {
        log("the badge connects (D+ pull-up on)");
        // Connect debounce of a port, then the bridge's own look at the descriptors.
        const uint64_t gen = generation_;
        sched_.after(ms(100), [this, gen] {
            if (gen == generation_) readDescriptors();
        });
        return;
    }
    log("the badge disconnects (D+ pull-up off)");
    outQueue_.clear();
    outRunning_ = false;
    // generation_ is already raised here, so a descriptor read that this call ends does not start
    // another try.
    host_.cancelTransfers();
    // A device that left before it was announced is unknown to the peer, and nothing is sent for
    // it.
    if (announced_) usbredirparser_send_device_disconnect(parser_);
    announced_ = false;
}

// Chains a bus reset, a recovery delay, SET_ADDRESS and the two descriptor reads, each step
// started by the completion of the one before. A failed step hands over to retryDescriptors, which
// begins again from the reset, so no step has to deal with a half-configured device.
void UsbredirBridge::readDescriptors() {
    const uint64_t gen = generation_;
    host_.busReset([this, gen] {
        if (gen != generation_) return;
        sched_.after(ms(10), [this, gen] {
            if (gen != generation_) return;
            // After a bus reset the device answers at address 0; from the next request on it is
            // reached at kAddress.
            host_.control(0, {0x00, kSetAddress, kAddress, 0, 0}, {}, [this, gen](const auto& r) {
                if (gen != generation_) return;
                if (r.status != kUsbOk)
                    return retryDescriptors(format("SET_ADDRESS failed (%d)", r.status));
                host_.control(
                    kAddress, {0x80, kGetDescriptor, 0x0100, 0, 18}, {},
                    [this, gen](const auto& d) {
                        if (gen != generation_) return;
                        if (d.status != kUsbOk || d.data.size() < 18)
                            return retryDescriptors("the device descriptor could not be read");
                        const auto& v = d.data;
                        deviceClass_ = v[4];
                        deviceSubclass_ = v[5];
                        deviceProtocol_ = v[6];
                        maxPacket0_ = v[7];
                        // Two-byte descriptor fields are little endian: bytes 34 12 give 0x1234.
                        vendor_ = uint16_t(v[8] | v[9] << 8);
                        product_ = uint16_t(v[10] | v[11] << 8);
                        bcdDevice_ = uint16_t(v[12] | v[13] << 8);
                        // 255 is only an upper limit. A device with a shorter configuration ends
                        // the data stage after its own length, so no separate read of the total
                        // length is made first.
                        host_.control(
                            kAddress, {0x80, kGetDescriptor, 0x0200, 0, 255}, {},
                            [this, gen](const auto& c) {
                                if (gen != generation_) return;
                                if (c.status != kUsbOk || !parseConfiguration(c.data))
                                    return retryDescriptors(
                                        "the configuration descriptor could not be read");
                                // Must be set before announce, which returns early without it. If
                                // the peer's hello has not come yet, onHello makes the
                                // announcement later; requests wait for neither, only for
                                // becomeReady.
                                described_ = true;
                                announce();
                                becomeReady();
                            },
                            maxPacket0_);
                    },
                    maxPacket0_);
            });
        });
    });
}

void UsbredirBridge::retryDescriptors(const std::string& why) {
    // A device still starting up: another port reset a little later, as a hub would.
    log(why + ", trying again");
    // Tries go on without a count for as long as the generation stays the same; a disconnect
    // within the 200 ms ends them.
    const uint64_t gen = generation_;
    sched_.after(ms(200), [this, gen] {
        if (gen == generation_) readDescriptors();
    });
}

// Walks the block by each descriptor's length byte and collects interfaces and endpoints. With a
// 9-byte configuration, a 9-byte interface and a 7-byte endpoint descriptor the steps are at
// offsets 0, 9 and 18. Descriptors of other types, including the leading configuration descriptor,
// are stepped over.
bool UsbredirBridge::parseConfiguration(const std::vector<uint8_t>& c) {
    if (c.size() < 9 || c[1] != 2) return false;
    interfaces_.clear();
    endpoints_.clear();
    uint8_t iface = 0;
    // A length below 2 ends the walk: it cannot hold a type byte, and a length of 0 would never
    // move on.
    for (size_t i = 0; i + 2 <= c.size() && c[i] >= 2; i += c[i]) {
        // A descriptor running past the received bytes means the block was cut short, and the
        // caller then retries.
        if (i + c[i] > c.size()) return false;
        if (c[i + 1] == 4 && c[i] >= 9) {
            iface = c[i + 2];
            // Alternate settings repeat the interface number, so only setting 0 adds an entry.
            if (c[i + 3] == 0) interfaces_.push_back({c[i + 2], c[i + 5], c[i + 6], c[i + 7]});
        } else if (c[i + 1] == 5 && c[i] >= 7) {
            static constexpr uint8_t kTypes[] = {usb_redir_type_control, usb_redir_type_iso,
                                                 usb_redir_type_bulk, usb_redir_type_interrupt};
            // The low two bits of the attributes select the type, so 0x03 is an interrupt
            // endpoint. A packet size stored as 40 00 reads as 64.
            endpoints_.push_back({c[i + 2], kTypes[c[i + 3] & 3], c[i + 6], iface,
                                  uint16_t(c[i + 4] | c[i + 5] << 8)});
        }
    }
    return true;
}

// Needs both the peer's hello and the descriptors, which can come in either order, so both paths
// call this and announced_ keeps it to one announcement per connection. Interface and endpoint
// information must go out before the connect message, because the peer uses them when it handles
// the connect.
void UsbredirBridge::announce() {
    if (!helloSeen_ || !described_ || announced_) return;
    usb_redir_interface_info_header info{};
    info.interface_count = uint32_t(interfaces_.size());
    for (size_t i = 0; i < interfaces_.size() && i < 32; ++i) {
        info.interface[i] = interfaces_[i][0];
        info.interface_class[i] = interfaces_[i][1];
        info.interface_subclass[i] = interfaces_[i][2];
        info.interface_protocol[i] = interfaces_[i][3];
    }
    usbredirparser_send_interface_info(parser_, &info);
    usb_redir_ep_info_header eps{};
    // The zeroed header would describe every slot as a control endpoint, as that type has the
    // value 0, so unused slots are marked invalid first.
    std::memset(eps.type, usb_redir_type_invalid, sizeof eps.type);
    // Endpoint 0 has no descriptor of its own, so its two directions, slots 0 and 16, are filled
    // in here.
    for (const uint8_t ep0 : {0x00, 0x80}) {
        eps.type[epIndex(ep0)] = usb_redir_type_control;
        eps.max_packet_size[epIndex(ep0)] = maxPacket0_;
    }
    for (const Endpoint& e : endpoints_) {
        const int i = epIndex(e.address);
        eps.type[i] = e.type;
        eps.interval[i] = e.interval;
        eps.interface[i] = e.interface;
        eps.max_packet_size[i] = e.maxPacket;
    }
    usbredirparser_send_ep_info(parser_, &eps);
    usb_redir_device_connect_header dev{usb_redir_speed_full,
                                        deviceClass_,
                                        deviceSubclass_,
                                        deviceProtocol_,
                                        vendor_,
                                        product_,
                                        bcdDevice_};
    usbredirparser_send_device_connect(parser_, &dev);
    announced_ = true;
    log(format("device %04x:%04x announced to the host", vendor_, product_));
}

// Runs `op` at once when the device can take requests, otherwise keeps it for becomeReady. An `op`
// may therefore run long after the parser callback that made it has returned, and must own what it
// uses.
void UsbredirBridge::whenReady(std::function<void()> op) {
    if (ready_)
        op();
    else
        pending_.push_back(std::move(op));
}

void UsbredirBridge::becomeReady() {
    ready_ = true;
    // An operation can itself change the state, so ready_ is tested again in each round, and the
    // operation is taken out of the queue before it runs because pending_ may be altered
    // meanwhile.
    while (ready_ && !pending_.empty()) {
        auto op = std::move(pending_.front());
        pending_.pop_front();
        op();
    }
}

// There are two sets of toggles: the host's, for its own interrupt transfers, and the bridge's,
// for the single transactions made by poll and sendOut, where the host uses the toggle it is
// given. Both go back to DATA0 together.
void UsbredirBridge::resetToggles() {
    for (const Endpoint& e : endpoints_) {
        host_.resetToggle(kAddress, e.address);
        (e.address & 0x80 ? inToggle_ : outToggle_)[e.address] = false;
    }
}

// ---- the peer's messages ------------------------------------------------------------------

void UsbredirBridge::onHello() {
    helloSeen_ = true;
    announce();
}

void UsbredirBridge::onReset() {
    if (!deviceUp_) return;
    ++generation_;
    ready_ = false;
    // Only the timers are stopped. The entries stay in receiving_, so the peer does not have to
    // ask again and polling resumes once the device has its address back.
    for (auto& [ep, event] : receiving_) sched_.cancel(event);
    inFlight_.clear();
    outRunning_ = false;
    const uint64_t gen = generation_;
    host_.busReset([this, gen] {
        if (gen != generation_) return;
        // A bus reset puts the device's toggles to DATA0, so this side must follow before the
        // first transaction; otherwise poll would take the first new report for a repeat.
        resetToggles();
        addressAfterReset(gen, 0);
    });
}

void UsbredirBridge::addressAfterReset(uint64_t gen, unsigned attempt) {
    // The peer answers SET_ADDRESS itself: the device gets its address here, after the reset
    // recovery time a hub gives it, and again while it does not answer.
    sched_.after(ms(10), [this, gen, attempt] {
        if (gen != generation_) return;
        host_.control(0, {0x00, kSetAddress, kAddress, 0, 0}, {},
                      [this, gen, attempt](const auto& r) {
                          if (gen != generation_) return;
                          // Attempts count from 0 to 10, so the address is tried at most 11 times.
                          if (r.status != kUsbOk && attempt < 10)
                              return addressAfterReset(gen, attempt + 1);
                          // After the last failure the bridge still becomes ready, so waiting
                          // requests run and are answered with their own errors instead of being
                          // held back.
                          if (r.status != kUsbOk)
                              log(format("SET_ADDRESS after reset failed (%d)", r.status));
                          becomeReady();
                          // A poll queued through whenReady may have run just before. The second
                          // call finds its transaction in inFlight_ and only sets the timer anew.
                          for (auto& [ep, event] : receiving_) poll(ep);
                          sendOut();
                      });
    });
}

// Passes a control transfer on to the device and answers under the peer's id. A cancellation can
// arrive while the transfer waits in pending_ or while it runs; in both cases onCancel leaves a
// mark in cancelled_ that `reply` finds.
void UsbredirBridge::onControl(uint64_t id, const UsbSetup& setup, std::vector<uint8_t> out) {
    whenReady([this, id, setup, out = std::move(out)]() mutable {
        auto reply = [this, id, setup](int status, const std::vector<uint8_t>& data) {
            usb_redir_control_packet_header h{};
            h.endpoint = setup.deviceToHost() ? 0x80 : 0x00;
            h.request = setup.bRequest;
            h.requesttype = setup.bmRequestType;
            h.value = setup.wValue;
            h.index = setup.wIndex;
            // The erase both tests and uses up the mark, so it affects this one answer only. A
            // cancelled transfer is answered without data, even if some had arrived.
            const bool cancelled = cancelled_.erase(id) > 0;
            h.status = cancelled ? uint8_t(usb_redir_cancelled) : redirStatus(status);
            std::vector<uint8_t> in =
                setup.deviceToHost() && !cancelled ? data : std::vector<uint8_t>{};
            // For an IN transfer this is the number of bytes received: a request for 64 answered
            // with 18 reports 18. An OUT transfer repeats the requested length.
            h.length = setup.deviceToHost() ? uint16_t(in.size()) : setup.wLength;
            usbredirparser_send_control_packet(parser_, id, &h, in.empty() ? nullptr : in.data(),
                                               int(in.size()));
        };
        // Cancelled while it was waiting: answered without touching the device. The mark decides
        // the status sent, not the code passed here.
        if (cancelled_.count(id)) return reply(kUsbEnoent, {});
        activeControl_ = id;
        controlRunning_ = true;
        host_.control(
            kAddress, setup, std::move(out),
            [this, id, reply](const UsbTransferResult& r) {
                // Another control transfer may have been handed to the host meanwhile and now be
                // the one in activeControl_; its running flag must not be cleared by this
                // completion.
                if (activeControl_ == id) controlRunning_ = false;
                reply(r.status, r.data);
            },
            maxPacket0_);
    });
}

void UsbredirBridge::onStandard(uint64_t id, const UsbSetup& setup,
                                std::function<void(uint64_t, int, uint8_t)> reply) {
    whenReady([this, id, setup, reply] {
        host_.control(
            kAddress, setup, {},
            [this, id, setup, reply](const UsbTransferResult& r) {
                // A SET request reports the value it asked for, a GET the first byte received:
                // SET_CONFIGURATION with wValue 1 answers 1, and a GET that returned nothing
                // answers 0.
                uint8_t value = uint8_t(setup.wValue);
                if (setup.deviceToHost()) value = r.data.empty() ? 0 : r.data[0];
                // The device starts its endpoints at DATA0 after SET_CONFIGURATION, and the
                // toggles on this side have to match.
                if (r.status == kUsbOk && !setup.deviceToHost()) resetToggles();
                reply(id, r.status, value);
            },
            maxPacket0_);
    });
}

// Accepts only an interrupt IN endpoint found in the descriptors. Asking again for one already
// being received is answered with success and starts no second poll.
void UsbredirBridge::onStartReceiving(uint64_t id, uint8_t endpoint) {
    log(format("the host starts interrupt receiving on 0x%02x", endpoint));
    usb_redir_interrupt_receiving_status_header r{usb_redir_success, endpoint};
    const Endpoint* e = nullptr;
    for (const Endpoint& x : endpoints_)
        if (x.address == endpoint) e = &x;
    if (!e || e->type != usb_redir_type_interrupt || !(endpoint & 0x80)) {
        r.status = usb_redir_inval;
    } else if (!receiving_.count(endpoint)) {
        // The entry itself marks the endpoint as wanted, and 0 means that no timer is set yet. It
        // has to exist before poll runs, since poll returns for endpoints without an entry.
        receiving_[endpoint] = 0;
        whenReady([this, endpoint] { poll(endpoint); });
    }
    usbredirparser_send_interrupt_receiving_status(parser_, id, &r);
}

void UsbredirBridge::onStopReceiving(uint64_t id, uint8_t endpoint) {
    const auto it = receiving_.find(endpoint);
    if (it != receiving_.end()) {
        // A transaction already handed to the host is left to finish; its completion finds the
        // entry gone and passes nothing on.
        sched_.cancel(it->second);
        receiving_.erase(it);
    }
    usb_redir_interrupt_receiving_status_header r{usb_redir_success, endpoint};
    usbredirparser_send_interrupt_receiving_status(parser_, id, &r);
}

void UsbredirBridge::poll(uint8_t endpoint) {
    const auto it = receiving_.find(endpoint);
    if (it == receiving_.end() || !ready_) return;
    // poll is called by its timer, after a reset and after an abort. Cancelling first keeps it to
    // one timer per endpoint.
    sched_.cancel(it->second);
    uint8_t interval = 1;
    uint16_t maxPacket = 64;
    for (const Endpoint& e : endpoints_)
        if (e.address == endpoint)
            interval = std::max<uint8_t>(e.interval, 1), maxPacket = e.maxPacket;
    // The interval counts 1 ms frames, so a value of 10 polls every 10 ms. An interval of 0 is
    // raised to 1, as it would otherwise fire again at the same simulated time without end. The
    // timer is set before the inFlight_ test, so polling goes on even when a transaction outlasts
    // its interval.
    it->second = sched_.after(ms(interval), [this, endpoint] { poll(endpoint); });
    if (inFlight_.count(endpoint)) return;
    inFlight_.insert(endpoint);
    const uint64_t gen = generation_;
    UsbHost::Transaction t;
    t.token = UsbToken::In;
    t.address = kAddress;
    t.endpoint = endpoint & 0x0F;
    // A single transaction returns a NAK at once. An interrupt transfer would be retried until its
    // time-out and, as the host runs one job at a time, hold up everything queued behind it.
    host_.transaction(std::move(t), [this, gen, endpoint, maxPacket](const UsbLogEntry& e) {
        if (gen != generation_) return;
        inFlight_.erase(endpoint);
        if (!receiving_.count(endpoint)) return;
        usb_redir_interrupt_packet_header h{endpoint, usb_redir_success, 0};
        // Reports and stalls found by polling use id 0, as they answer no particular request from
        // the peer.
        if (e.handshake == UsbHandshake::Stall) {
            h.status = usb_redir_stall;
            usbredirparser_send_interrupt_packet(parser_, 0, &h, nullptr, 0);
            return;
        }
        // A NAK or a missing handshake means there is nothing to pass on, and the next timer asks
        // again.
        if (e.handshake != UsbHandshake::Ack) return;
        // If the device misses the host's acknowledge, it sends the same packet with the same
        // toggle. Starting at DATA0, the first DATA0 packet is passed on and DATA1 is expected; a
        // second DATA0 is then dropped.
        bool& expected = inToggle_[endpoint];
        if (e.data1 != expected) return;  // a repeat of a packet already passed on
        expected = !expected;
        std::vector<uint8_t> data = e.data;
        if (data.size() > maxPacket) data.resize(maxPacket);
        h.length = uint16_t(data.size());
        log(format("interrupt IN from 0x%02x: %zu bytes", endpoint, data.size()));
        usbredirparser_send_interrupt_packet(parser_, 0, &h, data.data(), int(data.size()));
    });
}

void UsbredirBridge::onInterruptOut(uint64_t id, uint8_t endpoint, std::vector<uint8_t> data) {
    usb_redir_interrupt_packet_header h{endpoint, usb_redir_success, uint16_t(data.size())};
    if (endpoint & 0x80) {
        // IN endpoints are served by interrupt receiving, not by packets from the host.
        h.status = usb_redir_inval;
        h.length = 0;
        usbredirparser_send_interrupt_packet(parser_, id, &h, nullptr, 0);
        return;
    }
    log(format("interrupt OUT %llu to 0x%02x: %zu bytes", (unsigned long long)id, endpoint,
               data.size()));
    // The peer has completed the transfer to its guest already; the reply only reports.
    usbredirparser_send_interrupt_packet(parser_, id, &h, nullptr, 0);
    // The reply above has already gone out, so what happens to the report from here on shows only
    // in the log. Reports for different endpoints share this queue and leave in the order they
    // came.
    outQueue_.emplace_back(endpoint, std::move(data));
    whenReady([this] { sendOut(); });
}

void UsbredirBridge::sendOut() {
    // One OUT transaction at a time, between the IN polls: a report the device NAKs waits for
    // the next frame, and the polls go on meanwhile.
    if (outRunning_ || outQueue_.empty() || !ready_) return;
    outRunning_ = true;
    const uint64_t gen = generation_;
    UsbHost::Transaction t;
    t.token = UsbToken::Out;
    t.address = kAddress;
    t.endpoint = outQueue_.front().first & 0x0F;
    // The toggle changes only after an ACK, so a repeated report carries the same one, and a
    // device that had taken it but whose ACK was lost can recognise the repeat.
    t.data1 = outToggle_[outQueue_.front().first];
    // The data is copied and the entry stays at the front of the queue until it is taken or given
    // up, so a NAK leads to the same bytes being sent again.
    t.data = outQueue_.front().second;
    host_.transaction(std::move(t), [this, gen](const UsbLogEntry& e) {
        outRunning_ = false;
        if (gen != generation_ || outQueue_.empty()) return;
        const uint8_t ep = outQueue_.front().first;
        switch (e.handshake) {
            case UsbHandshake::Ack:
                outToggle_[ep] = !outToggle_[ep];
                log(format("interrupt OUT to 0x%02x: %zu bytes taken after %u NAKs", ep,
                           outQueue_.front().second.size(), outNaks_));
                outNaks_ = outErrors_ = 0;
                outQueue_.pop_front();
                return sendOut();
            case UsbHandshake::Nak:
                ++outNaks_;
                break;
            case UsbHandshake::Stall:
            case UsbHandshake::None:
                // A missing handshake is tried again twice: counts 1 and 2 leave here, and the
                // third falls through to the loss. A STALL gives the report up at once.
                if (e.handshake == UsbHandshake::None && ++outErrors_ < 3) break;
                // The report is lost, as on a real bus.
                log(format("interrupt OUT to 0x%02x lost (%s)", ep, toString(e.handshake)));
                outNaks_ = outErrors_ = 0;
                outQueue_.pop_front();
                break;
        }
        // Reached after a NAK, a missing handshake or a loss. An accepted report has returned
        // above, going straight on to the next one.
        sched_.after(ms(1), [this, gen] {
            if (gen == generation_) sendOut();
        });
    });
}

void UsbredirBridge::onCancel(uint64_t id) {
    // The mark must be in place before cancelTransfers below, because the aborted transfer's
    // completion looks for it to answer as cancelled.
    cancelled_.insert(id);
    if (controlRunning_ && activeControl_ == id) {
        log(format("the host cancels control transfer %llu", (unsigned long long)id));
        controlRunning_ = false;
        inFlight_.clear();
        ++generation_;  // polls and OUT transfers cut short by the abort start over
        const uint64_t gen = generation_;
        // This ends everything the host has queued, not just the control transfer, so the polls
        // and the OUT queue have to be started again below.
        host_.cancelTransfers(kUsbEnoent);
        // If the generation moved on during the call, a reset or connect change has taken over and
        // restarts the traffic itself.
        if (gen == generation_) {
            outRunning_ = false;
            for (auto& [ep, event] : receiving_) poll(ep);
            sendOut();
        }
    } else if (!ready_) {
        // Still waiting for the reset to end: answered when its turn comes.
    } else {
        // A mark left behind would make a later transfer with the same id come back as cancelled.
        cancelled_.erase(id);  // already answered
    }
}

}  // namespace zsim

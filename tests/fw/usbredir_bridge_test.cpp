// The badge behind zorvik-sim's usbredir bridge, with a scripted peer in the place of QEMU's
// usb-redir device: the guest side of the protocol on the other end of a socket pair. The peer
// sees the badge announced, resets it, reads its device descriptor, configures it, sends a date
// report and cancels a request the badge is slow to finish.
#include <sys/socket.h>
#include <usbredirparser.h>

#include <cstring>
#include <map>
#include <optional>

#include "board/usbredir_bridge.hpp"
#include "fw_support.hpp"

namespace tag7test {
namespace {

using Bytes = std::vector<uint8_t>;

// The guest side: what the bridge sent, in order.
struct Peer {
    usbredirparser* p = nullptr;
    int fd = -1;
    std::optional<usb_redir_device_connect_header> connected;
    usb_redir_ep_info_header eps{};
    bool disconnected = false;
    std::map<uint64_t, std::pair<uint8_t, Bytes>> controls;  // id -> status, data
    std::map<uint64_t, usb_redir_configuration_status_header> configurations;

    static Peer& of(void* priv) { return *static_cast<Peer*>(priv); }
    explicit Peer(int socket) : fd(socket) {
        p = usbredirparser_create();
        p->priv = this;
        p->log_func = [](void*, int, const char*) {};
        p->hello_func = [](void*, usb_redir_hello_header*) {};
        p->interface_info_func = [](void*, usb_redir_interface_info_header*) {};
        p->interrupt_receiving_status_func = [](void*, uint64_t,
                                                usb_redir_interrupt_receiving_status_header*) {};
        p->interrupt_packet_func = [](void* priv, uint64_t, usb_redir_interrupt_packet_header*,
                                      uint8_t* data, int) {
            if (data) usbredirparser_free_packet_data(of(priv).p, data);
        };
        p->read_func = [](void* priv, uint8_t* d, int n) {
            const ssize_t r = ::recv(of(priv).fd, d, size_t(n), MSG_DONTWAIT);
            return r > 0 ? int(r) : 0;
        };
        p->write_func = [](void* priv, uint8_t* d, int n) {
            return int(::send(of(priv).fd, d, size_t(n), MSG_DONTWAIT));
        };
        p->device_connect_func = [](void* priv, usb_redir_device_connect_header* h) {
            of(priv).connected = *h;
        };
        p->device_disconnect_func = [](void* priv) { of(priv).disconnected = true; };
        p->ep_info_func = [](void* priv, usb_redir_ep_info_header* h) { of(priv).eps = *h; };
        p->control_packet_func = [](void* priv, uint64_t id, usb_redir_control_packet_header* h,
                                    uint8_t* data, int len) {
            of(priv).controls[id] = {h->status, Bytes(data, data + (data ? len : 0))};
            if (data) usbredirparser_free_packet_data(of(priv).p, data);
        };
        p->configuration_status_func = [](void* priv, uint64_t id,
                                          usb_redir_configuration_status_header* h) {
            of(priv).configurations[id] = *h;
        };
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (const int cap :
             {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
              usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(caps, cap);
        usbredirparser_init(p, "scripted peer", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~Peer() {
        usbredirparser_destroy(p);
        ::close(fd);
    }
    void pump() {
        usbredirparser_do_write(p);
        usbredirparser_do_read(p);
    }
};

class UsbredirBridgeTest : public BadgeTest {
protected:
    void SetUp() override {
        BadgeTest::SetUp();
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        badge().plugUsb(true);
        bridge_.emplace(badge().machine().scheduler(), badge().usbHost(), sv[0]);
        peer_.emplace(sv[1]);
    }
    void TearDown() override {
        bridge_.reset();
        peer_.reset();
        BadgeTest::TearDown();
    }
    // Badge time in 1 ms steps, the socket served in between; true when `done` came true.
    template <typename F>
    bool runUntil(F done, SimTime limit) {
        for (SimTime end = badge().now() + limit; badge().now() < end;) {
            if (peer_) peer_->pump();
            if (!bridge_->service(0)) return false;
            if (peer_) peer_->pump();
            if (done()) return true;
            badge().runFor(ms(1));
        }
        return done();
    }
    Bytes control(uint64_t id, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                  uint16_t length, uint8_t wantStatus = usb_redir_success) {
        usb_redir_control_packet_header h{
            uint8_t(type & 0x80), request, type, 0, value, index, length};
        usbredirparser_send_control_packet(peer_->p, id, &h, nullptr, 0);
        EXPECT_TRUE(runUntil([&] { return peer_->controls.count(id) > 0; }, ms(5000)));
        EXPECT_EQ(peer_->controls[id].first, wantStatus);
        return peer_->controls[id].second;
    }
    std::optional<zsim::UsbredirBridge> bridge_;
    std::optional<Peer> peer_;
};

TEST_P(UsbredirBridgeTest, PeerConfiguresTheBadgeAndSetsItsClockByADateReport) {
    ASSERT_TRUE(runUntil([&] { return peer_->connected.has_value(); }, ms(3000)))
        << bridge_->take();
    EXPECT_EQ(peer_->connected->vendor_id, 0x1209);
    EXPECT_EQ(peer_->connected->product_id, 0x0001);
    EXPECT_EQ(peer_->connected->speed, usb_redir_speed_full);
    // The HID interface's endpoints: interrupt IN 0x81 and OUT 0x01, 64 bytes, every frame.
    EXPECT_EQ(peer_->eps.type[16 | 1], usb_redir_type_interrupt);
    EXPECT_EQ(peer_->eps.type[1], usb_redir_type_interrupt);
    EXPECT_EQ(peer_->eps.max_packet_size[16 | 1], 64);
    EXPECT_EQ(peer_->eps.type[2], usb_redir_type_invalid);

    // The peer resets the device and answers SET_ADDRESS itself: the bridge must address it.
    usbredirparser_send_reset(peer_->p);
    const Bytes device = control(1, 0x80, 6, 0x0100, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[0], 18);
    EXPECT_EQ(device[1], 1);
    // A request the badge does not know: a STALL on the wire, "stall" to the peer.
    control(2, 0x80, 6, 0x0600, 0, 10, usb_redir_stall);

    usb_redir_set_configuration_header cfg{1};
    usbredirparser_send_set_configuration(peer_->p, 3, &cfg);
    ASSERT_TRUE(runUntil([&] { return peer_->configurations.count(3) > 0; }, ms(2000)));
    EXPECT_EQ(peer_->configurations[3].status, usb_redir_success);
    EXPECT_EQ(peer_->configurations[3].configuration, 1);
    usbredirparser_send_get_configuration(peer_->p, 4);
    ASSERT_TRUE(runUntil([&] { return peer_->configurations.count(4) > 0; }, ms(2000)));
    EXPECT_EQ(peer_->configurations[4].configuration, 1);

    Bytes report(64, 0);
    std::memcpy(report.data(), "Mar 14 2031", 11);
    std::memcpy(report.data() + 16, "09:26:53", 8);
    usb_redir_interrupt_packet_header out{0x01, 0, 64};
    usbredirparser_send_interrupt_packet(peer_->p, 5, &out, report.data(), 64);
    ASSERT_TRUE(runUntil(
        [&] {
            const auto t = badge().clockChip().time();
            return t.year == 2031 && t.month == 3 && t.day == 14;
        },
        ms(2000)))
        << bridge_->take();
    const auto t = badge().clockChip().time();
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 26);
    EXPECT_TRUE(bridge_->error().empty()) << bridge_->error();
}

TEST_P(UsbredirBridgeTest, ARequestCancelledBeforeItRanIsAnsweredCancelledAndTheNextOneWorks) {
    ASSERT_TRUE(runUntil([&] { return peer_->connected.has_value(); }, ms(3000)));
    // Sent with the reset, cancelled while the bus is still in reset: the guest's URB timed out.
    usbredirparser_send_reset(peer_->p);
    usb_redir_control_packet_header h{0x80, 6, 0x80, 0, 0x0100, 0, 18};
    usbredirparser_send_control_packet(peer_->p, 7, &h, nullptr, 0);
    usbredirparser_send_cancel_data_packet(peer_->p, 7);
    ASSERT_TRUE(runUntil([&] { return peer_->controls.count(7) > 0; }, ms(1000)));
    EXPECT_EQ(peer_->controls[7].first, usb_redir_cancelled);
    EXPECT_TRUE(peer_->controls[7].second.empty());
    EXPECT_EQ(control(8, 0x80, 6, 0x0100, 0, 18).size(), 18u);
}

TEST_P(UsbredirBridgeTest, PullUpOffIsADisconnectAndAClosedPeerEndsTheBridge) {
    ASSERT_TRUE(runUntil([&] { return peer_->connected.has_value(); }, ms(3000)));
    badge().plugUsb(false);  // VBUS gone: the firmware detaches
    EXPECT_TRUE(runUntil([&] { return peer_->disconnected; }, ms(1000))) << bridge_->take();
    peer_.reset();  // the peer closes its end
    EXPECT_FALSE(runUntil([] { return false; }, ms(5)));
    EXPECT_TRUE(bridge_->closed());
}

INSTANTIATE_TEST_SUITE_P(Images, UsbredirBridgeTest, ::testing::Values("debug"));

}  // namespace
}  // namespace tag7test

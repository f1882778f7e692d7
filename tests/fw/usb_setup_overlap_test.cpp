// A host that gives a control request up at once: the next SETUP follows the first one's
// acknowledge on the same frame, while the badge is still working out its answer to the first.
// The new request is the one the badge must answer: the first request's data, its status
// packet or its STALL must not reach the host in the new request's stages.
#include "fw_support.hpp"

namespace tag7test {
namespace {

using zsim::UsbHandshake;
using zsim::UsbSetup;
using zsim::UsbToken;
using T = zsim::UsbHost::Transaction;
using Bytes = std::vector<uint8_t>;

class UsbSetupOverlap : public BadgeTest {
protected:
    zsim::UsbLogEntry transaction(T t) {
        std::optional<zsim::UsbLogEntry> r;
        usbHost().transaction(std::move(t), [&r](const zsim::UsbLogEntry& e) { r = e; });
        badge().machine().runUntilCondition([&r] { return r.has_value(); }, ms(20));
        EXPECT_TRUE(r.has_value()) << usbHost().logText();
        return r.value_or(zsim::UsbLogEntry{});
    }
    static T setup(uint8_t address, const UsbSetup& s) {
        const auto b = s.bytes();
        return T{UsbToken::Setup, address, 0, false, Bytes(b.begin(), b.end())};
    }
    // The host's IN tokens of a device descriptor read, NAKed until the badge has its answer
    // ready: the first that is not NAKed.
    zsim::UsbLogEntry firstAnswerIn(uint8_t address) {
        zsim::UsbLogEntry in;
        for (int i = 0; i < 50; ++i) {
            in = transaction(T{UsbToken::In, address, 0, true, {}});
            if (in.handshake != UsbHandshake::Nak) break;
            badge().runFor(us(50));
        }
        return in;
    }
    static bool isDeviceDescriptor(const zsim::UsbLogEntry& in) {
        return in.handshake == UsbHandshake::Ack && in.data.size() == 18 && in.data[1] == 1;
    }
};

TEST_P(UsbSetupOverlap, TheNewRequestIsAnsweredNotTheOneGivenUp) {
    struct Case {
        const char* what;
        UsbSetup first;
    };
    const Case cases[] = {
        {"a string descriptor (data)", {0x80, 6, 0x0301, 0x0409, 64}},
        {"SET_FEATURE(ENDPOINT_HALT) of 0x01 (status packet)", {0x02, 3, 0, 0x01, 0}},
        {"an unknown descriptor type (STALL)", {0x80, 6, 0x06FF, 0, 9}},
        {"SET_IDLE (status packet from the application)", {0x21, 10, 0, 0, 0}},
    };
    plugAndEnumerate();
    const uint8_t address = usbEnumerator().address();
    const UsbSetup device{0x80, 6, 0x0100, 0, 18};
    // The second SETUP at several moments of the badge's work on the first; what the host
    // got in the new request's data stage when it was not the device descriptor.
    std::string wrong;
    for (const Case& c : cases)
        for (int gap = 0; gap <= 24; gap += 2) {
            ASSERT_EQ(transaction(setup(address, c.first)).handshake, UsbHandshake::Ack);
            badge().runFor(us(gap));
            ASSERT_EQ(transaction(setup(address, device)).handshake, UsbHandshake::Ack);
            const zsim::UsbLogEntry in = firstAnswerIn(address);
            if (!isDeviceDescriptor(in))
                wrong += std::string("\n  after ") + c.what + ", " + std::to_string(gap) +
                         " us later: " + in.text();
            transaction(T{UsbToken::Out, address, 0, true, {}});
            // And it goes on answering as before.
            ASSERT_EQ(usbControl(address, device).data.size(), 18u) << usbHost().logText();
        }
    EXPECT_EQ(wrong, "") << "the new request's IN data:";
    EXPECT_TRUE(badge().problems().empty()) << badge().describeProblems();
}

// A string descriptor read the host gives up at once, with the status OUT straight after the
// SETUP (no IN data stage), and the next SETUP a moment later, while the badge is still copying
// the string's first packet into the IN bank: the host's first IN of the new request, about
// 14 us after its SETUP, must get the device descriptor or a NAK, never the string. The next
// SETUP is swept in steps of 0.1 us: the first IN must land in the few cycles between the
// arm of the bank and the look at the setup flag after it to be answered wrongly.
TEST_P(UsbSetupOverlap, AnAnswerCopiedWhileTheNextSetupComesInNeverGoesOut) {
    plugAndEnumerate();
    const uint8_t address = usbEnumerator().address();
    const UsbSetup string{0x80, 6, 0x0301, 0x0409, 255};
    const UsbSetup device{0x80, 6, 0x0100, 0, 18};
    std::string wrong;
    for (unsigned tenths = 0; tenths <= 200; ++tenths) {
        badge().runFor(ms(1));  // the badge idle, as between a host's requests
        ASSERT_EQ(transaction(setup(address, string)).handshake, UsbHandshake::Ack);
        ASSERT_EQ(transaction(T{UsbToken::Out, address, 0, true, {}}).handshake, UsbHandshake::Ack);
        badge().runFor(tenths * zsim::kTicksPerUs / 10);
        ASSERT_EQ(transaction(setup(address, device)).handshake, UsbHandshake::Ack);
        const zsim::UsbLogEntry in = firstAnswerIn(address);
        if (!isDeviceDescriptor(in))
            wrong += "\n  next SETUP " + std::to_string(tenths / 10) + "." +
                     std::to_string(tenths % 10) + " us after the status OUT: " + in.text();
        transaction(T{UsbToken::Out, address, 0, true, {}});
        ASSERT_EQ(usbControl(address, device).data.size(), 18u) << usbHost().logText();
    }
    EXPECT_TRUE(wrong.empty()) << "the device descriptor request's first IN got instead:" << wrong;
    EXPECT_TRUE(badge().problems().empty()) << badge().describeProblems();
}

TAG7_BOTH_IMAGES(UsbSetupOverlap);

}  // namespace
}  // namespace tag7test

// The usbmon capture of the host's transfers: the file's layout record by record, and (where
// tshark is installed) that a packet analyser decodes every record without a malformed one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/usb_pcap.hpp"
#include "command_output.hpp"
#include "usb_rig.hpp"

namespace zsim::usbtest {
namespace {

using Reply = Responder::Reply;

// One record of the file, its usbmon header decoded.
struct Record {
    uint32_t sec, usec, caplen;
    uint64_t id;
    char type;
    uint8_t xferType, epnum, devnum;
    uint16_t busnum;
    uint8_t flagSetup, flagData;
    int32_t status;
    // length is the transfer's size, lenCap the number of data bytes stored in this record. They
    // differ for a read's submission, which asks for 64 bytes but carries none.
    uint32_t length, lenCap;
    std::vector<uint8_t> setup, data;
    uint32_t interval;
};

// Reads a little-endian unsigned value whatever the byte order of the machine running the test;
// the bytes D4 C3 B2 A1 give 0xA1B2C3D4. The checked at() throws if the field runs past the end of
// the data.
template <class T>
T le(const std::vector<uint8_t>& b, size_t at) {
    T v = 0;
    // The byte is widened to T before the shift, because a 64-bit field needs shifts up to 56, too
    // many for an int.
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(T(b.at(at + i)) << (8 * i));
    return v;
}

// Checks the 24-byte pcap file header, then walks the records, each a 16-byte pcap header followed
// by a 64-byte usbmon header and the captured data. The checks are EXPECTs because ASSERT cannot
// be used in a function that returns a value.
std::vector<Record> readCapture(const std::string& path, uint32_t& linkType) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    EXPECT_GE(b.size(), 24u);
    EXPECT_EQ(le<uint32_t>(b, 0), 0xA1B2C3D4u);
    EXPECT_EQ(le<uint16_t>(b, 4), 2u);
    EXPECT_EQ(le<uint16_t>(b, 6), 4u);
    linkType = le<uint32_t>(b, 20);
    std::vector<Record> out;
    for (size_t at = 24; at + 16 <= b.size();) {
        Record r{};
        r.sec = le<uint32_t>(b, at);
        r.usec = le<uint32_t>(b, at + 4);
        r.caplen = le<uint32_t>(b, at + 8);
        // Captured and original length are equal, so no record was truncated.
        EXPECT_EQ(le<uint32_t>(b, at + 12), r.caplen);
        const size_t h = at + 16;
        r.id = le<uint64_t>(b, h);
        r.type = char(b[h + 8]);
        r.xferType = b[h + 9];
        r.epnum = b[h + 10];
        r.devnum = b[h + 11];
        r.busnum = le<uint16_t>(b, h + 12);
        r.flagSetup = b[h + 14];
        r.flagData = b[h + 15];
        // The usbmon header repeats the time of the pcap header, with the seconds widened to 64
        // bits.
        EXPECT_EQ(le<uint64_t>(b, h + 16), r.sec);
        EXPECT_EQ(le<uint32_t>(b, h + 24), r.usec);
        r.status = int32_t(le<uint32_t>(b, h + 28));
        r.length = le<uint32_t>(b, h + 32);
        r.lenCap = le<uint32_t>(b, h + 36);
        r.setup.assign(b.begin() + long(h + 40), b.begin() + long(h + 48));
        r.interval = le<uint32_t>(b, h + 48);
        // A submitted 64-byte report therefore has a caplen of 128, and the next record starts 128
        // bytes after h.
        EXPECT_EQ(r.caplen, 64 + r.lenCap);
        r.data.assign(b.begin() + long(h + 64), b.begin() + long(h + 64 + r.lenCap));
        out.push_back(r);
        at = h + r.caplen;
    }
    return out;
}

using tag7tests::commandOutput;

TEST(UsbCapture, OneSubmissionAndOneCompletionPerTransferInUsbmonFormat) {
    UsbHostOptions o = quietHost();
    // Bounds the last transfer, which gets no answer, and is the source of the 30 ms checked at
    // the end.
    o.controlTimeout = ms(30);
    Rig r(o);
    r.attached();
    r.enableEp1();
    Responder fw(r);
    fw.start();
    const std::vector<uint8_t> descriptor = bytes(18, 0x40);
    // The request number picks the outcome: 6 returns data, 1 stalls, 2 stays unanswered, and the
    // rest, such as the write with 9, succeed without IN data.
    fw.answer = [&](const std::vector<uint8_t>& s) {
        if (s[1] == 6) return Responder::Answer{Reply::Data, descriptor};
        if (s[1] == 1) return Responder::Answer{Reply::Stall, {}};
        if (s[1] == 2) return Responder::Answer{Reply::Nothing, {}};
        return Responder::Answer{Reply::NoData, {}};
    };
    const std::string path = ::testing::TempDir() + "usb_capture_test.pcap";
    {
        // The enclosing block destroys the writer before the file is read back.
        UsbPcapWriter w(path);
        ASSERT_TRUE(w.good());
        w.attach(r.host);
        // One transfer after the other (each submitted once the one before has completed).
        const std::function<void(UsbHost&)> transfers[] = {
            [](UsbHost& h) {
                h.control(0, {0x80, 6, 0x0100, 0, 64});
            },  // 18 bytes
            [](UsbHost& h) {
                h.control(0, {0x00, 1, 0, 0, 0});
            },  // stalled
            [](UsbHost& h) {
                h.control(0, {0x21, 9, 0x0200, 0, 4}, {1, 2, 3, 4});
            },                                                       // write
            [](UsbHost& h) { h.interruptOut(0, 1, bytes(64, 7)); },  // report
            [](UsbHost& h) {
                h.control(9, {0x80, 6, 0x0100, 0, 64});
            },  // nobody at 9
            [](UsbHost& h) {
                h.control(0, {0x80, 2, 0, 0, 2});
            },  // never answered
        };
        // Waiting for idle keeps each completion directly behind its submission, which the pairing
        // of records by index relies on. The 100 ms limit leaves room for the 30 ms time-out.
        for (const auto& t : transfers) {
            t(r.host);
            for (int i = 0; i < 100 && !r.host.idle(); ++i) r.runFor(ms(1));
        }
        EXPECT_TRUE(r.host.idle());
        // Six transfers with two records each, the failed ones included.
        EXPECT_EQ(w.records(), 12u);
        EXPECT_TRUE(w.good());
    }
    uint32_t linkType = 0;
    const auto recs = readCapture(path, linkType);
    EXPECT_EQ(linkType, 220u);
    // Stops here on a different count, since the loop below uses the record index on the expected
    // table too.
    ASSERT_EQ(recs.size(), 12u);

    struct Expect {
        char type;
        uint8_t xfer, ep, dev;
        // Negative Linux error numbers: -115 (EINPROGRESS) marks a submission; completions have 0,
        // -32 (EPIPE) for a stall, -71 (EPROTO) for no device and -2 (ENOENT) for the time-out.
        int status;
        uint32_t length;
        std::vector<uint8_t> data;
    };
    // Transfer type 2 is control and 1 is interrupt; bit 7 of the endpoint marks IN. Length is the
    // size asked for on submission and the size moved on completion, so the first read goes from
    // 64 to 18. Data sits where it becomes known: OUT data in the submission, IN data in the
    // completion.
    const Expect expected[] = {
        {'S', 2, 0x80, 0, -115, 64, {}},
        {'C', 2, 0x80, 0, 0, 18, descriptor},
        {'S', 2, 0x00, 0, -115, 0, {}},
        {'C', 2, 0x00, 0, -32, 0, {}},
        {'S', 2, 0x00, 0, -115, 4, {1, 2, 3, 4}},
        {'C', 2, 0x00, 0, 0, 4, {}},
        {'S', 1, 0x01, 0, -115, 64, bytes(64, 7)},
        {'C', 1, 0x01, 0, 0, 64, {}},
        {'S', 2, 0x80, 9, -115, 64, {}},
        {'C', 2, 0x80, 9, -71, 0, {}},
        {'S', 2, 0x80, 0, -115, 2, {}},
        {'C', 2, 0x80, 0, -2, 0, {}},
    };
    for (size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const Record& g = recs[i];
        const Expect& e = expected[i];
        EXPECT_EQ(g.type, e.type);
        EXPECT_EQ(g.xferType, e.xfer);
        EXPECT_EQ(g.epnum, e.ep);
        EXPECT_EQ(g.devnum, e.dev);
        EXPECT_EQ(g.busnum, 1u);
        EXPECT_EQ(g.status, e.status);
        EXPECT_EQ(g.length, e.length);
        EXPECT_EQ(g.data, e.data);
        // i - i % 2 is the submission of the pair: records 6 and 7 are both compared with record
        // 6.
        EXPECT_EQ(g.id, recs[i - i % 2].id) << "submission and completion share the id";
        const bool controlSubmit = e.type == 'S' && e.xfer == 2;
        // Zero says the setup bytes are valid, which holds for control submissions alone; other
        // records carry '-'.
        EXPECT_EQ(g.flagSetup, controlSubmit ? 0 : '-');
        const bool in = e.ep & 0x80;
        // Zero also stands for captured data. Without data, '<' marks an IN submission and '>' an
        // OUT completion; a failed read's completion, such as record 9, still has 0.
        EXPECT_EQ(g.flagData, !e.data.empty()        ? 0
                              : e.type == 'S' && in  ? '<'
                              : e.type == 'C' && !in ? '>'
                                                     : 0);
        EXPECT_EQ(g.interval, e.xfer == 1 ? 1u : 0u);
    }
    // The 16-bit fields are little-endian on the wire: value 0x0100 becomes 0, 1 and length 64
    // becomes 64, 0.
    EXPECT_EQ(recs[0].setup, (std::vector<uint8_t>{0x80, 6, 0, 1, 0, 0, 64, 0}));
    EXPECT_NE(recs[0].id, recs[2].id);
    // Seconds and microseconds are joined first, so the difference holds across a change of
    // second.
    const uint64_t t0 = uint64_t(recs[0].sec) * 1'000'000 + recs[0].usec;
    const uint64_t t11 = uint64_t(recs[11].sec) * 1'000'000 + recs[11].usec;
    EXPECT_GE(t11 - t0, 30'000u) << "the last transfer timed out after 30 ms";

    // A packet analyser reads it without a malformed record.
    if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
    const std::string fields =
        commandOutput("/usr/bin/tshark -r '" + path +
                      "' -T fields -e usb.urb_type -e usb.urb_status "
                      "-e usb.transfer_type -e usb.endpoint_address 2>/dev/null");
    // tshark prints one line per packet, so twelve lines mean that every record was read.
    EXPECT_EQ(std::count(fields.begin(), fields.end(), '\n'), 12) << fields;
    EXPECT_NE(fields.find("-32"), std::string::npos) << fields;
    EXPECT_NE(fields.find("-71"), std::string::npos) << fields;
    // Error output is merged in here, so the messages of tshark itself show up in a failure text.
    const std::string verbose = commandOutput("/usr/bin/tshark -r '" + path + "' -V 2>&1");
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("GET DESCRIPTOR"), std::string::npos) << verbose;
    // Setting KEEP in the environment leaves the capture in place for inspection.
    if (!getenv("KEEP")) std::filesystem::remove(path);
}

}  // namespace
}  // namespace zsim::usbtest

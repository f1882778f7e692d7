#!/usr/bin/env python3
"""Runs `zorvik-sim IMAGE --usb-host --usb-pcap` and has tshark decode the capture: no malformed
packet, and every field of the device, configuration, interface, HID, endpoint, string and
report descriptors as the badge gives them. Two requests of --usb-control ride along: their
outcomes as zorvik-sim prints them and as the capture shows them.

usage: usb_pcap_check.py ZORVIK_SIM IMAGE FW_BUILD_DIR PCAP
"""
import json
import subprocess
import sys


def build_settings(fw_dir):
    """The badge's USB identity from the firmware build's cache (the defaults otherwise)."""
    s = {"TAG7_USB_VENDOR_ID": "0x1209", "TAG7_USB_PRODUCT_ID": "0x0001",
         "TAG7_USB_PRODUCT": "ZORVIK-TAG7 HID Device"}
    try:
        for line in open(fw_dir + "/CMakeCache.txt", encoding="utf-8"):
            name = line.split(":", 1)[0]
            if name in s and "=" in line:
                s[name] = line.split("=", 1)[1].rstrip("\n")
    except OSError:
        pass
    return s


def fields(node, out):
    """The descriptor fields of a decoded packet, in order (tshark's JSON keeps duplicates)."""
    for key, value in node:
        if isinstance(value, list):
            if not key.startswith(("frame", "usb.transfer_flags", "usb.endpoint_address_tree")):
                fields(value, out)
        elif key.startswith(("usb.b", "usb.w", "usb.i", "usb.configuration.", "usbhid.")) \
                and key not in ("usb.bus_id", "usb.interval", "usb.iso.numdesc"):
            out.append((key, value))


def main():
    sim, image, fw_dir, pcap = sys.argv[1:5]
    run = subprocess.run([sim, image, "--usb-host", "--usb-pcap", pcap, "--ms", "1000",
                          "--usb-control", "800:8000000000000200",  # GET_STATUS(device)
                          "--usb-control", "900:C001000000000400"],  # a vendor request
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("zorvik-sim failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
    for line in ("usb-control 80 00 00 00 00 00 02 00 at ", ": 2 bytes: 01 00\n",
                 "usb-control C0 01 00 00 00 00 04 00 at ", ": STALL\n",
                 "Device Status:     0x0001\n  Self Powered\n"):
        if line not in run.stdout:
            sys.exit("zorvik-sim output lacks %r:\n%s" % (line, run.stdout))
    outcomes = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "usb.urb_status",
                               "-e", "usb.bmRequestType", "-e", "usb.data_len"],
                              capture_output=True, text=True).stdout.split("\n")
    # The last two transfers: submission and completion each.
    if [o.split("\t") for o in outcomes[-5:-1]] != [["-115", "0x80", "0"], ["0", "", "2"],
                                                    ["-115", "0xc0", "0"], ["-32", "", "0"]]:
        sys.exit("capture of the two requests: %s" % outcomes[-5:-1])
    bad = subprocess.run(["tshark", "-r", pcap, "-Y", "_ws.malformed || _ws.expert.severity == error"],
                         capture_output=True, text=True)
    if bad.returncode != 0 or bad.stdout.strip():
        sys.exit("tshark: malformed packets or errors:\n" + bad.stdout + bad.stderr)
    decoded = subprocess.run(["tshark", "-r", pcap, "-T", "json"], capture_output=True, text=True)
    frames = json.loads(decoded.stdout, object_pairs_hook=lambda p: p)

    st = build_settings(fw_dir)
    product = st["TAG7_USB_PRODUCT"]
    vid = "0x%04x" % int(st["TAG7_USB_VENDOR_ID"], 16)
    pid = "0x%04x" % int(st["TAG7_USB_PRODUCT_ID"], 16)
    device = [("usb.bLength", "18"), ("usb.bDescriptorType", "0x01"), ("usb.bcdUSB", "0x0200"),
              ("usb.bDeviceClass", "0x00"), ("usb.bDeviceSubClass", "0"),
              ("usb.bDeviceProtocol", "0"), ("usb.bMaxPacketSize0", "64"),
              ("usb.idVendor", vid), ("usb.idProduct", pid), ("usb.bcdDevice", "0x0100"),
              ("usb.iManufacturer", "1"), ("usb.iProduct", "2"), ("usb.iSerialNumber", "0"),
              ("usb.bNumConfigurations", "1")]
    config_head = [("usb.bLength", "9"), ("usb.bDescriptorType", "0x02"),
                   ("usb.wTotalLength", "41"), ("usb.bNumInterfaces", "1"),
                   ("usb.bConfigurationValue", "1"), ("usb.iConfiguration", "0"),
                   ("usb.configuration.bmAttributes", "0xc0"),
                   ("usb.configuration.legacy10buspowered", "1"),
                   ("usb.configuration.selfpowered", "1"),
                   ("usb.configuration.remotewakeup", "0"), ("usb.bMaxPower", "50")]

    def endpoint(address, direction):
        return [("usb.bLength", "7"), ("usb.bDescriptorType", "0x05"),
                ("usb.bEndpointAddress", address), ("usb.bEndpointAddress.direction", direction),
                ("usb.bEndpointAddress.number", "0x01"), ("usb.bmAttributes", "0x03"),
                ("usb.bmAttributes.transfer", "0x03"), ("usb.wMaxPacketSize", "64"),
                ("usb.wMaxPacketSize.slots", "0"), ("usb.wMaxPacketSize.size", "64"),
                ("usb.bInterval", "1")]
    config = config_head + [
        ("usb.bLength", "9"), ("usb.bDescriptorType", "0x04"), ("usb.bInterfaceNumber", "0"),
        ("usb.bAlternateSetting", "0"), ("usb.bNumEndpoints", "2"),
        ("usb.bInterfaceClass", "0x03"), ("usb.bInterfaceSubClass", "0x00"),
        ("usb.bInterfaceProtocol", "0x00"), ("usb.iInterface", "0"),
        ("usb.bLength", "9"), ("usb.bDescriptorType", "0x21"),
        ("usbhid.descriptor.hid.bcdHID", "0x0111"), ("usbhid.descriptor.hid.bCountryCode", "0x00"),
        ("usbhid.descriptor.hid.bNumDescriptors", "1"),
        ("usbhid.descriptor.hid.bDescriptorType", "0x22"),
        ("usbhid.descriptor.hid.wDescriptorLength", "28")] + \
        endpoint("0x81", "1") + endpoint("0x01", "0")
    strings = {
        "languages": [("usb.bLength", "4"), ("usb.bDescriptorType", "0x03"),
                      ("usb.wLANGID", "0x0409")],
        "manufacturer": [("usb.bLength", "52"), ("usb.bDescriptorType", "0x03"),
                         ("usb.bString", "Velmarion Technology Inc.")],
        "product": [("usb.bLength", str(2 + 2 * len(product))), ("usb.bDescriptorType", "0x03"),
                    ("usb.bString", product)],
    }
    # The report descriptor item by item: size, type, tag (and the value where tshark names it).
    report_items = [(2, 1, 0x00), (1, 2, 0x00), (1, 0, 0x0A), (1, 2, 0x01), (1, 2, 0x02),
                    (1, 1, 0x01), (1, 1, 0x02), (1, 1, 0x07), (1, 1, 0x09), (1, 0, 0x08),
                    (1, 2, 0x01), (1, 2, 0x02), (1, 0, 0x09), (0, 0, 0x0C)]
    report_values = [("usbhid.item.local.usage", "0x01"), ("usbhid.item.main.colltype", "0x01"),
                     ("usbhid.item.local.usage_min", "0x01"),
                     ("usbhid.item.local.usage_max", "0x40"),
                     ("usbhid.item.global.log_min", "1"), ("usbhid.item.global.log_max", "64"),
                     ("usbhid.item.global.report_size", "8"),
                     ("usbhid.item.global.report_count", "64"),
                     ("usbhid.item.local.usage_min", "0x01"),
                     ("usbhid.item.local.usage_max", "0x40")]

    seen = {}
    problems = []
    for f in frames:
        layers = dict(dict(f)["_source"])["layers"]
        names = [k for k, _ in layers]
        if "usb" not in names:
            continue
        usb = dict(layers[names.index("usb")][1])
        if usb.get("usb.endpoint_address") != "0x80" or usb.get("usb.src") == "host":
            continue
        got = []
        for k, v in layers:
            if k != "frame" and isinstance(v, list):
                fields(v, got)
        # tshark notes the class it assumes for an answer that is not a descriptor.
        if not got or [k for k, _ in got] == ["usb.bInterfaceClass"]:
            continue
        if got[:2] == device[:2]:
            kind, want = "device", device
        elif got[:2] == config_head[:2]:
            kind, want = ("configuration", config) if len(got) > len(config_head) \
                else ("configuration header", config_head)
        elif got[:2] == [("usb.bLength", "4"), ("usb.bDescriptorType", "0x03")]:
            kind, want = "languages", strings["languages"]
        elif got[:1] == [("usb.bLength", "52")]:
            kind, want = "manufacturer", strings["manufacturer"]
        elif got[1:2] == [("usb.bDescriptorType", "0x03")]:
            kind, want = "product", strings["product"]
        elif any(k == "usbhid.item.bSize" for k, _ in got):
            kind = "report"
            items = []
            for i, (k, v) in enumerate(got):
                if k == "usbhid.item.bSize":
                    items.append((int(got[i][1]), int(got[i + 1][1]), int(got[i + 2][1], 16)))
            values = [(k, v) for k, v in got if k in dict(report_values)]
            if items != report_items or values != report_values:
                problems.append("report descriptor: items %s, values %s" % (items, values))
            seen[kind] = seen.get(kind, 0) + 1
            continue
        else:
            problems.append("unexpected descriptor: %s" % got)
            continue
        seen[kind] = seen.get(kind, 0) + 1
        if got != want:
            problems.append("%s descriptor:\n  got  %s\n  want %s" % (kind, got, want))
    for kind in ("device", "configuration header", "configuration", "languages", "manufacturer",
                 "product", "report"):
        if kind not in seen:
            problems.append("no %s descriptor in the capture" % kind)
    if problems:
        sys.exit("\n".join(problems))
    print("descriptors decoded as expected:", seen)


if __name__ == "__main__":
    main()

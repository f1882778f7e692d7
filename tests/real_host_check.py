#!/usr/bin/env python3
"""The badge on a Linux guest's own USB stack: QEMU's usb-redir device in front of zorvik-sim
--usbredir (tools/real_host/run.sh). The guest's kernel must bind the badge to its HID driver
without an error line, and its date and name reports must reach the clock chip and the EEPROM and
show on the clock screen. Exits 77 (skipped) where qemu-system-x86_64 cannot run.

Usage: real_host_check.py ZORVIK_SIM IMAGE OUTDIR
"""
import os
import re
import subprocess
import sys

SKIP = 77
DATE, TIME, NAME = "Mar 14 2031", "09:26:53", "LINUX GUEST"


def main():
    sim, image, out = sys.argv[1:4]
    here = os.path.dirname(os.path.abspath(__file__))
    run = os.path.join(here, "..", "tools", "real_host", "run.sh")
    env = dict(os.environ, BADGE_DATE=DATE.replace(" ", "_"), BADGE_TIME=TIME,
               BADGE_NAME=NAME.replace(" ", "_"))
    r = subprocess.run([run, sim, image, out], env=env, capture_output=True, text=True)
    print(r.stdout, end="")
    print(r.stderr, end="", file=sys.stderr)
    if r.returncode == SKIP:
        print("SKIPPED: qemu-system-x86_64 cannot run here")
        return SKIP
    failures = []
    if r.returncode != 0:
        failures.append(f"run.sh exited {r.returncode}")

    guest = open(os.path.join(out, "guest.txt")).read().splitlines()
    for want in ["GUEST device idVendor = 1209", "GUEST device idProduct = 0001",
                 "GUEST device product = ZORVIK-TAG7 HID Device",
                 "GUEST interface bInterfaceClass = 03", "GUEST interface driver = usbhid",
                 "GUEST hid driver = hid-generic", "GUEST END OK"]:
        if want not in guest:
            failures.append(f"guest did not say {want!r}")
    if not any(re.fullmatch(r"GUEST hidraw = /dev/hidraw\d+", l) for l in guest):
        failures.append("guest found no hidraw node")
    if not any("hid-generic" in l and "hidraw" in l and "USB HID" in l for l in guest):
        failures.append("the kernel did not log the HID binding")
    errors = [l for l in guest if re.search(r"error|fail|unable|ERROR", l)]
    failures += [f"guest error line: {l}" for l in errors]

    # The clock chip and the EEPROM as the run left them.
    state = {}
    for line in open(os.path.join(out, "board.state")):
        if "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            state[k.strip()] = v.split()
    regs = [int(b, 16) for b in state["clock.registers"]]
    bcd = lambda b: (b >> 4) * 10 + (b & 15)
    sec, minute, hour = bcd(regs[0] & 0x7F), bcd(regs[1] & 0x7F), bcd(regs[2] & 0x3F)
    day, month, year = bcd(regs[4] & 0x3F), bcd(regs[5] & 0x1F), bcd(regs[6])
    print(f"clock chip: 20{year:02d}-{month:02d}-{day:02d} {hour:02d}:{minute:02d}:{sec:02d}")
    if (year, month, day) != (31, 3, 14):
        failures.append(f"clock chip date 20{year:02d}-{month:02d}-{day:02d}, not 2031-03-14")
    elapsed = (hour * 3600 + minute * 60 + sec) - (9 * 3600 + 26 * 60 + 53)
    if not 0 <= elapsed <= 30:  # the run ends a few seconds after the report
        failures.append(f"clock chip time {hour:02d}:{minute:02d}:{sec:02d}, not just after {TIME}")
    eeprom = bytes(int(b, 16) for b in state["clock.eeprom.00"])
    want_name = NAME.encode() + bytes(15 - len(NAME))
    print(f"EEPROM: {eeprom[:15]!r}")
    if eeprom[:15] != want_name:
        failures.append(f"EEPROM holds {eeprom[:15]!r}, not {want_name!r}")

    # The clock screen from that chip: the same picture as from a chip set to the host's date
    # with the host's name in its EEPROM.
    clock = f"2031-03-14 {hour:02d}:{minute:02d}:{sec:02d}"
    shots = []
    for tag, args in [("from-host", ["--board-state", os.path.join(out, "board.state")]),
                      ("expected", ["--eeprom", want_name.hex()])]:
        png = os.path.join(out, f"clock-{tag}.png")
        subprocess.run([sim, image, "--ms", "3600", "--rtc-time", clock, "--screenshot",
                        f"3500:{png}"] + args, check=True, capture_output=True)
        shots.append(open(png, "rb").read())
    blank = os.path.join(out, "clock-no-name.png")
    subprocess.run([sim, image, "--ms", "3600", "--rtc-time", clock, "--screenshot",
                    f"3500:{blank}"], check=True, capture_output=True)
    if shots[0] != shots[1]:
        failures.append("the clock screen does not show the host's date and name")
    if shots[0] == open(blank, "rb").read():
        failures.append("the clock screen looks the same without the host's name")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

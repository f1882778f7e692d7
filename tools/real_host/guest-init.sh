#!/bin/busybox sh
# /init of the guest: loads the USB host and HID drivers, waits for the badge, prints what sysfs
# says about it, sends a date report and a name report through hidraw, prints the kernel's USB
# and HID lines and powers off. Every line for the host starts with "GUEST ".
# Kernel command line: badge.vid=1209 badge.pid=0001 (as in sysfs), badge.date="Mar 14 2031",
# badge.time=09:26:53 (with _ for spaces), badge.name=NAME.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "GUEST $*"; }
echo  # the BIOS leaves the console in the middle of a line
finish() { say "END $1"; poweroff -f; }

VID=1209 PID=0001 DATE=Mar_14_2031 TIME=09:26:53 NAME=LINUX_GUEST
for a in $(cat /proc/cmdline); do
    case "$a" in
        badge.vid=*) VID=${a#*=} ;;
        badge.pid=*) PID=${a#*=} ;;
        badge.date=*) DATE=${a#*=} ;;
        badge.time=*) TIME=${a#*=} ;;
        badge.name=*) NAME=${a#*=} ;;
    esac
done
DATE=$(echo "$DATE" | tr _ ' ')
NAME=$(echo "$NAME" | tr _ ' ')
for m in $(cat /lib/modules/order); do insmod /lib/modules/$m.ko || say "insmod $m failed"; done

DEV=""
n=0
while [ -z "$DEV" ]; do
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/idVendor" ] && [ "$(cat $d/idVendor)" = "$VID" ] && [ "$(cat $d/idProduct)" = "$PID" ] && DEV=$d
    done
    [ -n "$DEV" ] && break
    n=$((n + 1)); [ $n -gt 300 ] && finish "FAIL no USB device $VID:$PID within 30 s"
    usleep 100000
done
IF=$DEV/$(basename $DEV):1.0
HR=""
n=0
while [ -z "$HR" ] || [ ! -c /dev/$HR ]; do
    HR=$(ls $IF/*/hidraw 2>/dev/null | grep hidraw | head -n1)
    n=$((n + 1)); [ $n -gt 100 ] && finish "FAIL no hidraw node for $IF"
    usleep 100000
done
for f in idVendor idProduct manufacturer product bConfigurationValue speed; do
    say "device $f = $(cat $DEV/$f)"
done
say "configuration = $(cat $DEV/configuration 2>/dev/null)"
for f in bInterfaceClass bInterfaceSubClass bInterfaceProtocol; do say "interface $f = $(cat $IF/$f)"; done
say "interface driver = $(basename $(readlink $IF/driver))"
HID=$(readlink -f /sys/class/hidraw/$HR/device)
say "hid driver = $(basename $(readlink $HID/driver))"
say "hidraw = /dev/$HR"

# 65 bytes each: the report-ID byte (0, the badge has no report IDs) and the 64-byte report.
# Date report: the date at 0, the time at 16, no name (32..47 zero).
report() { # TEXT OFFSET, ... -> /tmp/r.bin of 65 bytes
    dd if=/dev/zero of=/tmp/r.bin bs=65 count=1 2>/dev/null
    while [ $# -gt 0 ]; do
        printf '%s' "$1" | dd of=/tmp/r.bin bs=1 seek=$((1 + $2)) conv=notrunc 2>/dev/null
        shift 2
    done
}
# Held open, hidraw has usbhid poll the interrupt IN endpoint: the badge's answers are taken.
exec 3< /dev/$HR
report "$DATE" 0 "$TIME" 16
dd if=/tmp/r.bin of=/dev/$HR bs=65 count=1 2>/tmp/err && say "date report written: $DATE $TIME" || say "ERROR date report: $(cat /tmp/err)"
usleep 300000
exec 3<&-
# The badge takes one report per configuration: configure it again (SET_CONFIGURATION 0, then 1),
# as a host tool does, and wait for the HID driver to come back.
echo 0 > $DEV/bConfigurationValue
echo 1 > $DEV/bConfigurationValue
HR=""
n=0
while [ -z "$HR" ] || [ ! -c /dev/$HR ]; do
    HR=$(ls $IF/*/hidraw 2>/dev/null | grep hidraw | head -n1)
    n=$((n + 1)); [ $n -gt 100 ] && finish "FAIL no hidraw node after configuring again"
    usleep 100000
done
say "configured again: hidraw = /dev/$HR"
exec 3< /dev/$HR
report "##$NAME" 0
dd if=/tmp/r.bin of=/dev/$HR bs=65 count=1 2>/tmp/err && say "name report written: $NAME" || say "ERROR name report: $(cat /tmp/err)"
usleep 500000
exec 3<&-
dmesg | grep -iE 'usb|hid' | while read l; do say "dmesg $l"; done
finish OK

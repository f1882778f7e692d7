#!/bin/bash
# Boots a Linux guest in QEMU (TCG) with a qemu-xhci controller whose usb-redir device connects to
# the simulated badge (zorvik-sim --usbredir), and reports what both sides did.
# Usage: run.sh SIM IMAGE OUTDIR [zorvik-sim options...]
# Exit status: 0 all went well; 77 qemu-system-x86_64 cannot run here; 1 anything failed.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
SIM=$1 IMAGE=$2 OUT=$3
shift 3
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
QEMU=${QEMU:-qemu-system-x86_64}
say() { echo "[real-host] $*"; }

if ! "$QEMU" -version >/dev/null 2>&1 || ! "$QEMU" -device help 2>/dev/null | grep -q '"usb-redir"'; then
    say "SKIP: $QEMU cannot run here, or has no usb-redir device"
    exit 77
fi
"$HERE/build-initramfs.sh" "$OUT" || { say "FAIL: the initramfs could not be built"; exit 1; }

DATE=${BADGE_DATE:-Mar_14_2031} TIME=${BADGE_TIME:-09:26:53} NAME=${BADGE_NAME:-LINUX_GUEST}
rm -f "$OUT/board.state"
T0=$(date +%s.%N)
PORT=$((20000 + RANDOM % 20000))
"$SIM" "$IMAGE" --usbredir "$PORT" --ms 90000 --board-state "$OUT/board.state" "$@" \
    > "$OUT/sim.log" 2> "$OUT/sim.err" &
SPID=$!
for _ in $(seq 100); do grep -q listening "$OUT/sim.err" 2>/dev/null && break; sleep 0.05; done
timeout 120 "$QEMU" -accel tcg -m 256M -smp 1 -nographic -no-reboot \
    -kernel "$(cat "$OUT/kernel-path")" -initrd "$OUT/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=1 badge.date=$DATE badge.time=$TIME badge.name=$NAME" \
    -device qemu-xhci,id=usb \
    -chardev socket,id=usbredir0,host=127.0.0.1,port=$PORT,nodelay=on \
    -device usb-redir,chardev=usbredir0,id=redir0,bus=usb.0 \
    < /dev/null > "$OUT/console.log" 2>&1
QRC=$?
wait $SPID
SRC=$?
T1=$(date +%s.%N)
# The BIOS's last words ("Booting from ROM..") and its terminal escapes (screen clear) end in
# no line break, so the guest's first line follows them on the same line.
tr -d '\r' < "$OUT/console.log" | sed -E $'s/\e(\\[[0-9;?]*[A-Za-z]|c)//g' | grep -o 'GUEST .*' |
    tee "$OUT/guest.txt"
say "qemu exit $QRC, zorvik-sim exit $SRC, $(echo "$T1 - $T0" | bc 2>/dev/null || awk "BEGIN{print $T1 - $T0}") s"
sed 's/^/[real-host] sim: /' "$OUT/sim.err"
grep '^usbredir' "$OUT/sim.log" | sed 's/^/[real-host] /'
say "the badge after the reports:"
sed 's/^/[real-host]   /' "$OUT/board.state" 2>/dev/null
ok=1
[ "$QRC" = 0 ] || ok=0
[ "$SRC" = 0 ] || ok=0
grep -q '^GUEST END OK' "$OUT/guest.txt" || ok=0
if grep -qiE '^GUEST (ERROR|dmesg .*(error|fail|unable))' "$OUT/guest.txt"; then ok=0; fi
[ $ok = 1 ] && { say "OK"; exit 0; }
say "FAIL"
exit 1

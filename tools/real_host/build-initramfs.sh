#!/bin/sh
# Builds OUT/initramfs.cpio.gz: Debian's busybox-static, the USB host and HID modules of Debian's
# stock kernel package (downloaded with apt-get download and unpacked with dpkg-deb into OUT, not
# installed) and guest-init.sh as /init. Writes OUT/kernel-path (the kernel to boot).
# Usage: build-initramfs.sh OUT
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$1
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
KROOT=$OUT/kernel
if [ ! -f "$OUT/kernel-path" ] || [ ! -f "$(cat "$OUT/kernel-path")" ]; then
    PKG=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n1)
    [ -n "$PKG" ] || { echo "no kernel package behind linux-image-amd64" >&2; exit 1; }
    rm -rf "$KROOT" "$OUT"/linux-image-*.deb
    ( cd "$OUT" && apt-get download -q "$PKG" >/dev/null )
    dpkg-deb -x "$OUT"/linux-image-*.deb "$KROOT"
    KV=${PKG#linux-image-}
    depmod -b "$KROOT" "$KV"
    echo "$KROOT/boot/vmlinuz-$KV" > "$OUT/kernel-path"
fi
KV=$(basename "$(cat "$OUT/kernel-path")" | sed 's/^vmlinuz-//')

ROOT=$OUT/initramfs
rm -rf "$ROOT"
mkdir -p "$ROOT/bin" "$ROOT/lib/modules" "$ROOT/proc" "$ROOT/sys" "$ROOT/dev" "$ROOT/tmp"
cp /bin/busybox "$ROOT/bin/busybox"

# Load order: dependencies first.
ORDER=""
add() {
    local m d
    m=$(echo "$1" | tr _ -)
    case " $ORDER " in *" $m "*) return 0 ;; esac
    for d in $(modinfo -b "$KROOT" -k "$KV" -F depends "$m" | tr ',' ' '); do add "$d"; done
    ORDER="$ORDER $m"
}
for m in usb-common usbcore xhci-hcd xhci-pci hid hid-generic usbhid; do
    modinfo -b "$KROOT" -k "$KV" -n "$m" >/dev/null 2>&1 && add "$m"
done
for m in $ORDER; do
    f=$(modinfo -b "$KROOT" -k "$KV" -n "$m")
    case "$f" in
        *.ko) cp "$f" "$ROOT/lib/modules/$m.ko" ;;
        *.ko.xz) xz -dc "$f" > "$ROOT/lib/modules/$m.ko" ;;
        *.ko.zst) zstd -dcq "$f" > "$ROOT/lib/modules/$m.ko" ;;
        *) echo "cannot load $f" >&2; exit 1 ;;
    esac
done
echo $ORDER > "$ROOT/lib/modules/order"
cp "$HERE/guest-init.sh" "$ROOT/init"
chmod 755 "$ROOT/init"
( cd "$ROOT" && find . | sort | cpio -o -H newc --quiet --owner=0:0 ) | gzip -6 > "$OUT/initramfs.cpio.gz"

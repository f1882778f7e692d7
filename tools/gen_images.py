#!/usr/bin/env python3
"""Turns the badge's PNG pictures into the firmware's stored images.

usage: gen_images.py OUT.inc PICTURE.png...

For each PNG, named after its picture (assets/images/page_1.png is the picture page_1), OUT.inc
gets the definition of the array __image_<picture> in the stored format:

    byte 0      0x00
    byte 1      0x10: 16 bits per pixel
    bytes 2-3   height in pixels, little-endian
    bytes 4-5   width in pixels, little-endian
    bytes 6...  the pixels row by row from the top, each row from left to right, each pixel an
                RGB 5-6-5 value stored low byte first

Each channel is rounded to its 5- or 6-bit level. The PNGs must be 8-bit RGB or RGBA and not
interlaced; an RGBA pixel is laid over black. Only the standard library is used, so the build
needs no extra package.
"""
import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOUR_RGB, COLOUR_RGBA = 2, 6


class PngError(Exception):
    pass


def read_chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        raise PngError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        if pos + 12 > len(data):
            raise PngError("truncated chunk")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length or pos + 12 + length > len(data):
            raise PngError(f"truncated {kind!r} chunk")
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise PngError(f"bad checksum in {kind!r} chunk")
        yield kind, body
        pos += 12 + length
        if kind == b"IEND":
            return
    raise PngError("no IEND chunk")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    """The image rows with the PNG scanline filters undone."""
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise PngError(f"image data holds {len(raw)} bytes, expected {height * (stride + 1)}")
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind = raw[base]
        line = bytearray(raw[base + 1:base + 1 + stride])
        if kind == 0:
            pass
        elif kind == 1:  # Sub
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:  # Up
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:  # Average
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:  # Paeth
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, prev[i], upleft)) & 0xFF
        else:
            raise PngError(f"row {y} has unknown filter type {kind}")
        rows.append(line)
        prev = line
    return rows


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    header, idat = None, []
    for kind, body in read_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, compression, filtering, interlace = header
    if depth != 8 or colour not in (COLOUR_RGB, COLOUR_RGBA):
        raise PngError(f"bit depth {depth}, colour type {colour}: only 8-bit RGB or RGBA is read")
    if compression != 0 or filtering != 0 or interlace != 0:
        raise PngError("only non-interlaced PNGs with the standard compression are read")
    if not 0 < width <= 0xFFFF or not 0 < height <= 0xFFFF:
        raise PngError(f"size {width} x {height} does not fit the stored header")
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise PngError(f"image data: {e}") from None
    bpp = 3 if colour == COLOUR_RGB else 4
    pixels = []
    for line in unfilter(raw, width, height, bpp):
        row = []
        for x in range(width):
            r, g, b = line[x * bpp:x * bpp + 3]
            if bpp == 4:
                a = line[x * bpp + 3]
                r, g, b = ((v * a + 127) // 255 for v in (r, g, b))
            row.append((r, g, b))
        pixels.append(row)
    return width, height, pixels


def to_rgb565(r, g, b):
    """RGB 5-6-5 value of an 8-bit colour, each channel rounded to its nearest level."""
    red, green, blue = (r * 31 + 127) // 255, (g * 63 + 127) // 255, (b * 31 + 127) // 255
    return (red << 11) | (green << 5) | blue


def stored_image(width, height, pixels):
    out = bytearray((0x00, 0x10))
    out += struct.pack("<HH", height, width)
    for row in pixels:
        for r, g, b in row:
            out += struct.pack("<H", to_rgb565(r, g, b))
    return out


def array_definition(name, data, per_line=16):
    lines = [f"const unsigned char __image_{name}[{len(data)}] = {{"]
    for i in range(0, len(data), per_line):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: gen_images.py OUT.inc PICTURE.png...")
    out_path, sources = sys.argv[1], sys.argv[2:]
    parts = ["/* Generated by tools/gen_images.py from the pictures in assets/images. */"]
    names = set()
    for path in sources:
        name = os.path.splitext(os.path.basename(path))[0]
        if not name.replace("_", "").isalnum():
            sys.exit(f"{path}: '{name}' cannot name an array")
        if name in names:
            sys.exit(f"{path}: picture '{name}' given twice")
        names.add(name)
        try:
            width, height, pixels = read_png(path)
        except (OSError, PngError) as e:
            sys.exit(f"{path}: {e}")
        parts.append(f"/* {name}: {width} x {height} */")
        parts.append(array_definition(name, stored_image(width, height, pixels)))
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="ascii") as out:
        out.write("\n".join(parts) + "\n")
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
